// Shrink-extract requests waiting in a window for their space check, and starting the next check.
#pragma once

#include <filesystem>

#include "arkiv/model.hpp"
#include "conveyor/spec.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::shrink {

// A queued shrink-extraction of one archive; it holds no password and no display name.
struct PendingShrink {
    arkiv::ExtractRequest request;
    std::filesystem::path archive;
    bool open_when_done = false;
    conveyor::FolderMode folder = conveyor::FolderMode::Smart;
};

// Starts the space check of the window's next queued request when none is running.
void start_next_check(window::ArchiveWindow& window, app::AppShared& shared);

}  // namespace vitrine::shrink
