// The path bar and the top panel above the listing, drawn from the window's state.
#pragma once

#include <vector>

#include "vitrine/palette.hpp"
#include "vitrine/viewer/action.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::viewer {

void path_bar_row(window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette,
                  std::vector<Action>& actions);
// The crumbs, or the address while it is edited, in a box `width` points wide.
void breadcrumbs(float width, window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette,
                 std::vector<Action>& actions);
void filter_box(Color muted, window::ArchiveWindow& window);

// The top panel: the path bar when asked, then the edited-file banners and the interrupted
// shrink-extract banner; the banners' clicks are carried out after the last banner.
void top_bar(bool show_path_bar, window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette,
             std::vector<Action>& actions);

}  // namespace vitrine::viewer
