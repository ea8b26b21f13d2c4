// Empty slots: each draws nothing until the part of the interface it belongs to fills it.
#include "vitrine/window/slots.hpp"

namespace vitrine {

bool window::own_drag_in_progress() { return false; }

void menu::menu_bar(ArchiveWindow&, host::Host&, app::AppShared&) {}
void menu::toolbar(ArchiveWindow&, host::Host&, app::AppShared&) {}
void viewer::path_bar(bool, ArchiveWindow&, host::Host&, app::AppShared&) {}
void viewer::dispatch(ArchiveWindow&, host::Host&, app::AppShared&) {}
void show_status_bar(ArchiveWindow&, app::AppShared&, const std::vector<conveyor::JobSnapshot>&) {}
void show_sidebar(ArchiveWindow&, app::AppShared&) {}
bool preview::run_preview_loader(ArchiveWindow&, host::Host&, app::AppShared&) { return false; }
void preview::preview_pane(ArchiveWindow&, host::Host&, app::AppShared&) {}
void start::central_panel(ArchiveWindow&, host::Host&, app::AppShared&) {}
void extract::extract_sheet(ArchiveWindow&, host::Host&, app::AppShared&) {}
void jobs::progress_dialog(ArchiveWindow&, host::Host&, app::AppShared&, const std::vector<conveyor::JobSnapshot>&) {}
void jobs::task_window(ArchiveWindow&, host::Host&, app::AppShared&) {}

}  // namespace vitrine
