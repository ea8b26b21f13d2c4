// The slots as they stand: each draws nothing until the part of the interface it belongs to fills it.
#include "vitrine/window/slots.hpp"

#include <imgui.h>

#include <string>

#include "vitrine/table/listing_panel.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine {

bool window::own_drag_in_progress() { return false; }

void viewer::path_bar(bool, ArchiveWindow&, host::Host&, app::AppShared&) {}
void show_status_bar(ArchiveWindow&, app::AppShared&, const std::vector<conveyor::JobSnapshot>&) {}
void show_sidebar(ArchiveWindow&, app::AppShared&) {}
bool preview::run_preview_loader(ArchiveWindow&, host::Host&, app::AppShared&) { return false; }
void preview::preview_pane(ArchiveWindow&, host::Host&, app::AppShared&) {}
// Until the start page fills it, the central area names what the window shows above the listing.
// Of the listing's actions it carries out opening a row and sorting until the dispatcher works on
// the listing itself; the others go to the window's pending actions.
void start::central_panel(ArchiveWindow& window, host::Host&, app::AppShared& shared) {
    std::string shown = window.path_stack.empty() ? window.current_folder.string() : window.path_stack.back().name;
    ImGui::TextUnformatted(shown.c_str());
    widgets::report_item(widgets::ItemKind::Text, shown);
    std::vector<viewer::Action> actions;
    table::listing_panel(window, window.table, {shared.settings.view.grid, shared.settings.view.details}, {}, actions);
    for (viewer::Action& action : actions) {
        if (auto* open = std::get_if<viewer::Action::ActivateRow>(&action.value)) {
            viewer::activate_row(window, shared, open->row);
        } else if (auto* sort = std::get_if<viewer::Action::SortBy>(&action.value)) {
            window.sort_ascending = window.sort_column == sort->column ? !window.sort_ascending : true;
            window.sort_column = sort->column;
            viewer::filter_and_sort_rows(window);
        } else {
            window.pending_actions.push_back(std::move(action));
        }
    }
}

}  // namespace vitrine
