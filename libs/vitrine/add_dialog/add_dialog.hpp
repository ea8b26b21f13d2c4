// The add dialog of a window: which items go into which new archive, and how.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "arkiv/format.hpp"

namespace vitrine::host {
class Host;
}
namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::add_dialog {

struct AddDialog {
    std::vector<std::filesystem::path> paths;
    std::optional<arkiv::Format> format;  // absent: the settings' default
    std::optional<std::filesystem::path> output;

    static AddDialog create(std::vector<std::filesystem::path> paths, std::optional<arkiv::Format> format,
                            std::optional<std::filesystem::path> output);
};

// Draws the window's add dialog when it has one.
void show(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared);

}  // namespace vitrine::add_dialog
