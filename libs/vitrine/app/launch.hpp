// Applying one launch request to a window: browse or open, show the start page, add, extract, test.
#pragma once

#include <filesystem>
#include <optional>

#include "vitrine/launch_request.hpp"

namespace vitrine::host {
class Host;
}
namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine {

void handle_launch_request(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared,
                           LaunchRequest request);

// The proposed archive name when nothing is there (a dangling link counts as something), else the
// first free "{stem} (2).{extension}", "(3)", ... beside it; none when none of them is free.
std::optional<std::filesystem::path> free_archive_name(const std::filesystem::path& proposed,
                                                       const std::string& extension);

}  // namespace vitrine
