/*
 * Draws the sidebar's folder tree as a scrolling list and carries out what a click on it asks for.
 * `sidebar` gets the rows from the state's cached tree, `draw_tree_rows` lays out just those near
 * the visible part and hands back one RowClick. A toggle is written straight into the listing's
 * expansion sets, while a navigation is only queued as an action. Drawing never alters the rows:
 * the changed sets make the cached tree differ from what it was built from, so the next call of
 * `tree` builds it again.
 */
#include "vitrine/tree/sidebar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/viewer/listing.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/tiles.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/slots.hpp"

namespace vitrine::tree {

namespace {

// Row height before scaling. All rows share it, which lets the visible range be found by division
// instead of by measuring.
constexpr float row_points = 24;

void centred_text(ImDrawList* painter, ImFont* font, float pixels, ImVec2 centre, Color colour, const char* text) {
    ImVec2 size = font->CalcTextSizeA(pixels, FLT_MAX, 0, text);
    painter->AddText(font, pixels, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), colour.packed(), text);
}

}  // namespace

RowClick draw_tree_rows(std::span<const TreeRow> rows, size_t innermost) {
    const float s = host::ui_scale();
    const float row_h = row_points * s;
    const WindowPalette& palette = window_palette(host::dark());
    RowClick clicked;
    // Without vertical spacing the rows sit exactly `row_h` apart, as the range below and both
    // cursor jumps assume.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    ImGui::BeginChild("tree_rows", ImVec2(0, 0), false);
    const float top = ImGui::GetScrollY();
    const float bottom = top + ImGui::GetWindowHeight();
    // At scale 1, scrolled to 100 in a child 240 high, `first` is floor(100 / 24) = 4 and `last`
    // is ceil(340 / 24) + 1 = 16, so rows 4 to 15 are drawn. Clamping to the row count leaves an
    // empty range when the tree has just become shorter than the scroll position.
    const size_t first = std::min(rows.size(), size_t(std::max(0.0f, std::floor(top / row_h))));
    const size_t last = std::min(rows.size(), size_t(std::max(0.0f, std::ceil(bottom / row_h))) + 1);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::SetCursorPosY(float(first) * row_h);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    for (size_t i = first; i < last; ++i) {
        const TreeRow& row = rows[i];
        // The button label is the same for each row, so the index is what keeps their IDs apart.
        ImGui::PushID(int(i));
        ImVec2 min = ImGui::GetCursorScreenPos();
        bool hit = ImGui::InvisibleButton("##row", ImVec2(width, row_h));
        bool hovered = ImGui::IsItemHovered();
        float h = widgets::hover_amount(hovered, ImGui::GetItemID(), 0.1f);
        ImVec2 r_min(min.x + 4 * s, min.y + 1 * s), r_max(min.x + width - 4 * s, min.y + row_h - 1 * s);
        if (row.current) painter->AddRectFilled(r_min, r_max, palette[9].packed(), 6 * s);
        else if (h > 0) painter->AddRectFilled(r_min, r_max, palette[2].faded(h).packed(), 6 * s);
        // Each level moves the row 14 points right. From here the arrow is centred at 8, the glyph
        // at 24, and the label starts at 38.
        const float indent = r_min.x + 2 * s + float(row.depth) * 14 * s;
        const float mid = min.y + row_h / 2;
        ImFont* font = host::fonts()[TextStyle::Body];
        if (row.has_children)
            centred_text(painter, font, 12 * s, ImVec2(indent + 8 * s, mid), palette[8],
                         row.expanded ? GLYPH_EXPANDED : GLYPH_COLLAPSED);
        if (row.kind != RowKind::Placeholder)
            centred_text(painter, row.current ? host::fonts().icon_fill : font, 15 * s, ImVec2(indent + 24 * s, mid),
                         row.colour, row.glyph);
        Color text = row.kind == RowKind::Placeholder ? palette[8] : row.current ? palette[7] : palette[7].faded(0.88f);
        ImVec2 label_size = font->CalcTextSizeA(13 * s, FLT_MAX, 0, row.label.c_str());
        painter->PushClipRect(r_min, r_max, true);
        painter->AddText(font, 13 * s, ImVec2(indent + 38 * s, mid - label_size.y / 2), text.packed(),
                         row.label.c_str());
        painter->PopClipRect();
        widgets::report_item(widgets::ItemKind::Row, row.label);
        // The boundary at 20 lies between the arrow and the glyph; the empty indent to the left
        // counts as the arrow too.
        if (hit) clicked = click_row(row, ImGui::GetIO().MousePos.x < indent + 20 * s, innermost);
        ImGui::PopID();
    }
    // Moving to the end of the full list gives the scrollbar the height of the undrawn rows as
    // well; the empty item makes ImGui count that position.
    ImGui::SetCursorPosY(float(rows.size()) * row_h);
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndChild();
    ImGui::PopStyleVar();
    return clicked;
}

void sidebar(viewer::Listing& listing, SidebarState& state, bool show_hidden, std::vector<viewer::Action>& actions) {
    const WindowPalette& palette = window_palette(host::dark());
    const std::vector<TreeRow>& rows =
        state.tree(listing, show_hidden, host::dark(), TreeColours{palette[12], palette[13], palette[15]});
    // Three open levels give 2. With none open the 0 is a mere filler, as the index matters to
    // archive rows only.
    size_t innermost = listing.path_stack.empty() ? 0 : listing.path_stack.size() - 1;
    RowClick click = draw_tree_rows(rows, innermost);
    if (click.toggle) apply_toggle(*click.toggle, listing.expanded_disk_folders, listing.expanded_archive_folders);
    if (click.go_to) actions.push_back(viewer::Action::GoToCrumb{std::move(*click.go_to)});
}

}  // namespace vitrine::tree

namespace vitrine {

void show_sidebar(ArchiveWindow& window, app::AppShared& shared) {
    widgets::ReportScope scope("sidebar");
    tree::sidebar(window, window.sidebar, shared.settings.view.show_hidden, window.pending_actions);
}

}  // namespace vitrine
