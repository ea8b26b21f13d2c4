// The pages of the central panel, drawn from the window's state; every command they cause is an
// Action appended to the window's pending actions.
#pragma once

#include <vector>

#include "vitrine/palette.hpp"
#include "vitrine/viewer/action.hpp"

namespace vitrine::host {
class Host;
}
namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::start {

// The logo, tag line, tiles, drop zone and recent archives in a column of the given width.
void start_page(host::Host& host, float width, const WindowPalette& palette, window::ArchiveWindow& window,
                const app::AppShared& shared, std::vector<viewer::Action>& actions);
// The spinner and "Opening {}…" of an archive being loaded.
void opening_page(const char* name, Color muted);
// The password card of a pending open, inside its child area.
void unlock_card(const WindowPalette& palette, window::ArchiveWindow& window, std::vector<viewer::Action>& actions);
// The encrypted-contents banner above the listing.
void unlock_banner(float shake, Color green, Color error, window::ArchiveWindow& window,
                   std::vector<viewer::Action>& actions);

}  // namespace vitrine::start
