// The slots as they stand: each draws nothing until the part of the interface it belongs to fills it.
#include "vitrine/window/slots.hpp"

#include <imgui.h>

#include <string>

#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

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
// Until the start page and the listing fill it, the central area names what the window shows.
void start::central_panel(ArchiveWindow& window, host::Host&, app::AppShared&) {
    std::string shown = window.path_stack.empty() ? window.current_dir.string() : window.path_stack.back().name;
    ImGui::TextUnformatted(shown.c_str());
    widgets::report_item(widgets::ItemKind::Text, shown);
}
void dialogs::show(ArchiveWindow&, host::Host&, app::AppShared&) {}

}  // namespace vitrine
