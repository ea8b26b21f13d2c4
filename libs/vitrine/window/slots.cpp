// The slots as they stand: each draws nothing until the part of the interface it belongs to fills it.
#include "vitrine/window/slots.hpp"

#include <imgui.h>

#include <string>

#include "vitrine/table/listing_panel.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine {

bool window::own_drag_in_progress() { return false; }

void viewer::path_bar(bool, ArchiveWindow&, host::Host&, app::AppShared&) {}
void show_status_bar(ArchiveWindow&, app::AppShared&, const std::vector<conveyor::JobSnapshot>&) {}
void show_sidebar(ArchiveWindow&, app::AppShared&) {}
bool preview::run_preview_loader(ArchiveWindow&, host::Host&, app::AppShared&) { return false; }
void preview::preview_pane(ArchiveWindow&, host::Host&, app::AppShared&) {}
namespace {

viewer::Action listing_action(const viewer::ListingCommand& command) {
    using Kind = viewer::ListingCommand::Kind;
    using viewer::Action;
    switch (command.kind) {
        case Kind::ActivateRow: return Action::ActivateRow{command.row};
        case Kind::DeletePermanently: return Action::DeletePermanently{};
        case Kind::Delete: return Action::Delete{};
        case Kind::ViewFile: return Action::ViewFile{};
        case Kind::FindFiles: return Action::FindFiles{};
        case Kind::ShowDrives: return Action::ShowDrives{};
        case Kind::SetDefaultPassword: return Action::SetDefaultPassword{};
        case Kind::StartRename: return Action::StartRename{command.row};
        case Kind::SelectAll: return Action::SelectAll{};
        case Kind::UpOneLevel: return Action::UpOneLevel{};
        case Kind::Refresh: return Action::Refresh{};
        case Kind::OpenArchiveDialog: return Action::OpenArchiveDialog{};
        case Kind::Extract: return Action::Extract{viewer::ExtractMode(command.mode)};
    }
    return Action::Refresh{};
}

}  // namespace

// Until the start page and the details table fill it, the central area names what the window shows
// above the listing; the listing's commands go to the dispatcher.
void start::central_panel(ArchiveWindow& window, host::Host&, app::AppShared&) {
    std::string shown = window.path_stack.empty() ? window.current_folder.string() : window.path_stack.back().name;
    ImGui::TextUnformatted(shown.c_str());
    widgets::report_item(widgets::ItemKind::Text, shown);
    std::vector<viewer::ListingCommand> commands;
    table::listing_panel(window, {}, commands);
    for (const viewer::ListingCommand& command : commands) window.pending_actions.push_back(listing_action(command));
}

}  // namespace vitrine
