// The slots as they stand: each draws nothing until the part of the interface it belongs to fills it.
#include "vitrine/window/slots.hpp"

#include "vitrine/window/archive_window.hpp"

namespace vitrine {

bool window::own_drag_in_progress() { return false; }

void show_status_bar(ArchiveWindow&, app::AppShared&, const std::vector<conveyor::JobSnapshot>&) {}
bool preview::run_preview_loader(ArchiveWindow&, host::Host&, app::AppShared&) { return false; }
void preview::preview_pane(ArchiveWindow&, host::Host&, app::AppShared&) {}

}  // namespace vitrine
