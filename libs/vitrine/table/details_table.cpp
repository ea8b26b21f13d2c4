/*
 * Draws the header and rows of the details table and records what the pointer did to them.
 * header_row and draw_row use a column's position in ALL_COLUMNS as its table column index, so the
 * caller must set up the ImGui table in that order and call them while it is open. draw_row lays
 * one item under the whole row, draws the cells over it, then turns input into queued actions or
 * fields of the shared reports. The table state's drag flag is common to the rows, so one drag is
 * reported once.
 */
#include "vitrine/table/details_table.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "vitrine/host/context.hpp"
#include "vitrine/icons/glyphs.hpp"
#include "vitrine/table/cells.hpp"
#include "vitrine/table/columns.hpp"
#include "vitrine/table/context_menu.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::table {

namespace {

// InputText edits the string's own storage. When the text needs another size, ImGui calls this to
// resize the string, and Buf must be set again because resizing may move the characters.
int resize_text(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(size_t(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// The false argument ignores key repeat, so holding Enter down counts as one press.
bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

void rename_field(RenameEdit& rename, std::vector<viewer::Action>& pending) {
    // Focus is requested once per edit; requesting it each frame would keep pulling the keyboard
    // back to the field.
    if (rename.focus_pending) {
        widgets::focus_field_here();
        rename.focus_pending = false;
    }
    // Enter ends a single-line field in the frame it is pressed, so this value tells a rename from
    // the other ways the edit can end.
    const bool enter = enter_pressed();
    // The capacity given is the current length plus the terminator std::string keeps, so longer
    // text has to go through resize_text.
    ImGui::InputText("##rename", rename.text.data(), rename.text.size() + 1, ImGuiInputTextFlags_CallbackResize,
                     resize_text, &rename.text);
    widgets::report_item(widgets::ItemKind::Field, "Rename");
    // Enter, Escape and a click elsewhere all end the edit; only Enter renames.
    if (ImGui::IsItemDeactivated()) pending.push_back(viewer::Action::CommitRename{rename.text, rename.row, enter});
}

bool shown(ListingColumn column, bool show_packed, bool show_details) {
    return column_shown(column, show_packed, show_details);
}

// The label in `avail` points of width, its end cut with "…" when it does not fit.
void elided_label(ImU32 color, std::string_view text, float avail) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // A narrow column can make avail negative once the caller has taken off the lock's room, hence
    // the floor of 0. Text 200 wide with 120 available takes 120; text 80 wide takes 80.
    const float width = std::max(0.0f, std::min(size.x, avail));
    // RenderTextEllipsis only draws. The Dummy reserves the space and becomes the last item, which
    // the hover test below and draw_row's name rectangle rely on.
    ImGui::Dummy(ImVec2(width, size.y));
    const ImVec2 end(at.x + std::max(avail, 0.0f), at.y + size.y);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, end, end.x, end.x, text.data(), text.data() + text.size(),
                              &size);
    ImGui::PopStyleColor();
    if (size.x > avail && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::EndTooltip();
    }
}

}  // namespace

void cell_label(Color color, std::string_view text) {
    elided_label(color.packed(), text, ImGui::GetContentRegionAvail().x);
}

void header_row(const viewer::Listing& listing, bool show_packed, bool show_details, const WindowPalette& palette,
                std::vector<viewer::Action>& pending) {
    const float scale = host::ui_scale();
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, HEADER_HEIGHT * scale);
    // Colour 0 is fully transparent, so a button shows a background only while hovered or pressed.
    ImGui::PushStyleColor(ImGuiCol_Button, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette[2].packed());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette[3].packed());
    ImGui::PushStyleColor(ImGuiCol_Text, palette[8].packed());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    for (size_t c = 0; c < ALL_COLUMNS.size(); ++c) {
        const ListingColumn column = ALL_COLUMNS[c];
        // TableSetColumnIndex returns false for a column that is not visible, which saves building
        // its label. The index c does not shift when other columns are hidden.
        if (!shown(column, show_packed, show_details) || !ImGui::TableSetColumnIndex(int(c))) continue;
        const std::string label = header_label(column, listing.sort_column, listing.sort_ascending);
        // The buttons all end in the same "###sort" id, so the pushed column index is what keeps
        // them apart.
        ImGui::PushID(int(c));
        ImGui::SetWindowFontScale(12.5f / 13.5f);
        const bool clicked = ImGui::Button((label + "###sort").c_str());  // one id whichever way it sorts
        // The scale belongs to the window and not to the button, so it must be put back before
        // anything else is drawn.
        ImGui::SetWindowFontScale(1);
        widgets::report_item(widgets::ItemKind::Button, label);
        ImGui::PopID();
        if (clicked) pending.push_back(viewer::Action::SortBy{column});
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
}

void draw_row(RowFrame& frame, size_t index) {
    const float scale = host::ui_scale();
    const viewer::Row& row = frame.listing.row(index);
    const bool selected = frame.listing.selection.contains(index);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, ROW_HEIGHT * scale);
    // Selection is painted as the row's background, which is why the Selectable below is always
    // passed false.
    if (selected) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, frame.palette[9].packed());
    ImGui::TableSetColumnIndex(0);
    // Every row uses the same "##row" and "row_menu" names; the index makes them distinct. The
    // popup must be opened and begun under this same id, so PopID comes after the menu.
    ImGui::PushID(int(index));

    // The row's response: an unlabelled item across every cell, under the cells' own items.
    const ImVec2 cell = ImGui::GetCursorPos();
    ImGui::PushStyleColor(ImGuiCol_Header, 0);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, frame.palette[3].packed());
    // A selected row keeps its selection colour under the pointer.
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, selected ? frame.palette[9].packed() : frame.palette[2].packed());
    // Allowing overlap lets items drawn later in the cells, such as the rename field, take the
    // pointer. The height leaves out the cell padding above and below, so item and padding
    // together make up ROW_HEIGHT.
    const bool clicked =
        ImGui::Selectable("##row", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0, ROW_HEIGHT * scale - 2 * ImGui::GetStyle().CellPadding.y));
    ImGui::PopStyleColor(3);
    // These calls describe the last item, so their results are saved before the cells add items of
    // their own.
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const ImRect row_rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    widgets::report_item(widgets::ItemKind::Row, row.name);
    ImGui::OpenPopupOnItemClick("row_menu", ImGuiPopupFlags_MouseButtonRight);

    // Name cell: glyph, name or rename field, lock.
    ImGui::SetCursorPos(cell);
    const icons::Glyph glyph = icons::glyph_for_name(row.name, row.is_folder, frame.palette);
    widgets::sized_text(glyph.text.c_str(), 17, glyph.color, false, row.is_folder);
    ImGui::SameLine();
    ImRect name_rect;
    // The lock's room is taken off the name's width beforehand, so a long name cannot push the
    // lock out: at scale 1, 200 available leaves 184 for the name.
    const float lock_room = row.encrypted() ? 16 * scale : 0;
    if (frame.state.rename && frame.state.rename->row == index) {
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - lock_room);
        rename_field(*frame.state.rename, frame.pending);
        name_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    } else {
        // The label's item is no wider than its text, so the empty space to its right lies outside
        // name_rect and counts as background for a drag.
        elided_label(ImGui::GetColorU32(ImGuiCol_Text), row.name, ImGui::GetContentRegionAvail().x - lock_room);
        name_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    if (row.encrypted()) {
        ImGui::SameLine();
        widgets::sized_text(icons::LOCK, 12, frame.palette[14]);
    }

    // The other cells.
    for (size_t c = 1; c < ALL_COLUMNS.size(); ++c) {
        const ListingColumn column = ALL_COLUMNS[c];
        if (!shown(column, frame.show_packed, frame.show_details) || !ImGui::TableSetColumnIndex(int(c))) continue;
        cell_label(frame.palette[8], cell_text(row, column));
    }

    // Events.
    ListingReports& reports = frame.reports;
    // The first row to get here records its index and top edge; later rows find first_row set and
    // leave both alone.
    if (!reports.first_row) {
        reports.first_row = index;
        reports.first_top = row_rect.Min.y;
    }
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !frame.state.drag_reported) {
        frame.state.drag_reported = true;
        // The press position decides what is dragged, since the pointer has already moved by the
        // time ImGui calls it a drag.
        if (name_rect.Contains(ImGui::GetIO().MouseClickedPos[0])) reports.drag_on_item = index;
        else reports.drag_on_background = true;
    }
    // Releasing the button over the row where a drag began still counts as a click for the
    // Selectable, so a reported drag suppresses it. A double press activates the row instead of
    // reporting a click.
    if (clicked && !frame.state.drag_reported) {
        if (frame.state.double_press) frame.pending.push_back(viewer::Action::ActivateRow{index});
        else reports.primary_click = index;
    }
    // This reports on the press, while ImGui opens the popup on release, so the click is known
    // before the menu appears. Right-clicking a row that is already selected reports nothing.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !selected) reports.secondary_click = index;

    if (ImGui::BeginPopup("row_menu")) {
        {
            widgets::MenuStyle style = widgets::popup_menu_style();
            widgets::ReportScope scope("row_menu");
            // The inputs are fetched only for the row whose menu is open.
            const MenuInputs& inputs = frame.state.menu_inputs.get(frame.listing);
            MenuItemFacts item{index, row.name, row.is_folder, row.on_disk, {}};
            // A slot outside the list leaves the path empty.
            if (row.on_disk && row.disk_slot < frame.listing.disk_paths.size())
                item.disk_path = frame.listing.disk_paths[row.disk_slot];
            // show_packed doubles as the menu's in_archive flag.
            MenuFlags flags{frame.show_packed, inputs.can_modify, inputs.selection_is_archives,
                            inputs.extract_folder_label};
            entry_context_menu(entry_menu(item, flags), frame.pending);
        }  // the menu's style and report scope end inside the popup
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

}  // namespace vitrine::table
