// The slots as they stand: each draws nothing until the part of the interface it belongs to fills it.
#include "vitrine/window/slots.hpp"

#include <imgui.h>

#include <string>

#include "vitrine/jobs/draw.hpp"
#include "vitrine/table/listing_panel.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine {

bool window::own_drag_in_progress() { return false; }

void viewer::path_bar(bool, ArchiveWindow&, host::Host&, app::AppShared&) {}
// Of the status bar, the tasks button is drawn until the bar itself is.
void show_status_bar(ArchiveWindow& window, app::AppShared& shared, const std::vector<conveyor::JobSnapshot>& jobs) {
    jobs::tasks_button(window, shared, jobs);
}
void show_sidebar(ArchiveWindow&, app::AppShared&) {}
bool preview::run_preview_loader(ArchiveWindow&, host::Host&, app::AppShared&) { return false; }
void preview::preview_pane(ArchiveWindow&, host::Host&, app::AppShared&) {}
// Until the start page and the details table fill it, the central area names what the window shows
// above the listing; of the listing's commands it carries out opening a row until the dispatcher
// takes them all.
void start::central_panel(ArchiveWindow& window, host::Host&, app::AppShared& shared) {
    std::string shown = window.path_stack.empty() ? window.current_folder.string() : window.path_stack.back().name;
    ImGui::TextUnformatted(shown.c_str());
    widgets::report_item(widgets::ItemKind::Text, shown);
    std::vector<viewer::ListingCommand> commands;
    table::listing_panel(window, {}, commands);
    for (const viewer::ListingCommand& command : commands)
        if (command.kind == viewer::ListingCommand::Kind::ActivateRow) viewer::activate_row(window, shared, command.row);
}

}  // namespace vitrine
