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
// Until the start page and the details table fill it, the central area names what the window shows
// above the listing; of the listing's commands it carries out opening a row and deleting the
// selection until the dispatcher takes them all.
void start::central_panel(ArchiveWindow& window, host::Host&, app::AppShared& shared) {
    std::string shown = window.path_stack.empty() ? window.current_folder.string() : window.path_stack.back().name;
    ImGui::TextUnformatted(shown.c_str());
    widgets::report_item(widgets::ItemKind::Text, shown);
    std::vector<viewer::ListingCommand> commands;
    table::listing_panel(window, {}, commands);
    using Kind = viewer::ListingCommand::Kind;
    for (const viewer::ListingCommand& command : commands) {
        if (command.kind == Kind::ActivateRow) viewer::activate_row(window, shared, command.row);
        else if (command.kind == Kind::Delete || command.kind == Kind::DeletePermanently)
            viewer::delete_selection(window, shared, command.kind == Kind::DeletePermanently);
    }
}

}  // namespace vitrine
