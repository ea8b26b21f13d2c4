// The window's event pump: once per frame, before the window draws, it takes in what the window's
// workers and jobs sent and applies it.
#pragma once

#include <filesystem>

namespace vitrine::host {
class Host;
}
namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::viewer {

// Thumbnail results, then window events, then this window's job events, each until empty; then the
// watched files and the loading display ask for their repaints.
void pump_events(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared);

// Opens the path with its default application without waiting; a failure comes back to the window
// as an EntryReady carrying the error text, which the pump shows as a notice.
void open_in_background(window::ArchiveWindow& window, const std::filesystem::path& file);

}  // namespace vitrine::viewer
