// The window's event pump: once per frame, before the window draws, it takes in what the window's
// workers and jobs sent and applies it.
#pragma once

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

}  // namespace vitrine::viewer
