// The parts of a window's frame that other parts of the interface draw, one function per slot, in
// the order the frame calls them. Each draws inside the panel or layer the frame prepared for it.
#pragma once

#include <vector>

#include "conveyor/job.hpp"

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
using window::ArchiveWindow;

namespace menu {
// The window's menu bar: queued menu commands applied, the model built and handed to the bar; the
// height it took at the top of the window (the menu strip on Linux), screen units.
float menu_bar(ArchiveWindow& window, host::Host& host, app::AppShared& shared);
void toolbar(ArchiveWindow& window, host::Host& host, app::AppShared& shared);
}  // namespace menu

namespace viewer {
void path_bar(bool listing_shown, ArchiveWindow& window, host::Host& host, app::AppShared& shared);
// Carries out the actions the frame's panels and menus produced, in order.
void dispatch(ArchiveWindow& window, host::Host& host, app::AppShared& shared);
}  // namespace viewer

void show_status_bar(ArchiveWindow& window, app::AppShared& shared, const std::vector<conveyor::JobSnapshot>& jobs);
void show_sidebar(ArchiveWindow& window, app::AppShared& shared);

namespace preview {
// The window's side of the preview loader: starts a load when the selected item changed and takes
// in the results; true when the preview asks for a password.
bool run_preview_loader(ArchiveWindow& window, host::Host& host, app::AppShared& shared);
void preview_pane(ArchiveWindow& window, host::Host& host, app::AppShared& shared);
}  // namespace preview

namespace start {
void central_panel(ArchiveWindow& window, host::Host& host, app::AppShared& shared);
}  // namespace start

namespace dialogs {
void show(ArchiveWindow& window, host::Host& host, app::AppShared& shared);
}  // namespace dialogs

}  // namespace vitrine
