/*
 * Runs one frame of the listing: key presses become queued actions, then an empty notice, the grid
 * or the details table is drawn, and last the pointer's reports are applied and the marquee is
 * run. The order matters: the background button is laid before the rows so that they win the
 * pointer, and the reports are applied once the rows have filled them. Both views share the drag
 * flag in the table state, which allows one drag report per press. The details table keeps its own
 * scroll position there, while the grid scrolls through its child window.
 */
#include "vitrine/table/listing_panel.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "vitrine/host/context.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/table/columns.hpp"
#include "vitrine/table/details_table.hpp"
#include "vitrine/table/grid.hpp"
#include "vitrine/table/marquee.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::table {

namespace {

// The host feeds GLFW key codes into ImGui's key array.
constexpr std::pair<viewer::Key, int> KEYS[] = {
    {viewer::Key::Down, GLFW_KEY_DOWN},
    {viewer::Key::Up, GLFW_KEY_UP},
    {viewer::Key::Left, GLFW_KEY_LEFT},
    {viewer::Key::Right, GLFW_KEY_RIGHT},
    {viewer::Key::PageDown, GLFW_KEY_PAGE_DOWN},
    {viewer::Key::PageUp, GLFW_KEY_PAGE_UP},
    {viewer::Key::Home, GLFW_KEY_HOME},
    {viewer::Key::End, GLFW_KEY_END},
    {viewer::Key::Return, GLFW_KEY_ENTER},
    {viewer::Key::Delete, GLFW_KEY_DELETE},
    {viewer::Key::Backspace, GLFW_KEY_BACKSPACE},
    {viewer::Key::Escape, GLFW_KEY_ESCAPE},
    {viewer::Key::F2, GLFW_KEY_F2},
    {viewer::Key::F3, GLFW_KEY_F3},
    {viewer::Key::F5, GLFW_KEY_F5},
    {viewer::Key::A, GLFW_KEY_A},
    {viewer::Key::D, GLFW_KEY_D},
    {viewer::Key::E, GLFW_KEY_E},
    {viewer::Key::F, GLFW_KEY_F},
    {viewer::Key::L, GLFW_KEY_L},
    {viewer::Key::O, GLFW_KEY_O},
    {viewer::Key::P, GLFW_KEY_P},
    {viewer::Key::V, GLFW_KEY_V},
};

// Serves both the key presses and the pointer's modifiers, so shortcuts and clicks agree on the
// key: Command on Apple systems, Ctrl elsewhere.
bool command_held(const ImGuiIO& io) {
#ifdef __APPLE__
    return io.KeySuper;
#else
    return io.KeyCtrl;
#endif
}

// Gathers the presses in the order of KEYS, not in the order they were made, when several keys
// fall in one frame.
viewer::FrameKeys frame_keys(std::span<const viewer::Key> menu_taken) {
    const ImGuiIO& io = ImGui::GetIO();
    viewer::FrameKeys keys;
    keys.shift = io.KeyShift;
    keys.text_input = host::field_had_keyboard();
    for (auto [key, code] : KEYS) {
        // `true` lets key repeat through, so holding an arrow key gives further presses.
        if (!ImGui::IsKeyPressed(code, true)) continue;
        viewer::KeyPress press{key, io.KeyAlt, io.KeyShift, command_held(io)};
        // A press the menu took is still passed on, only marked. With F in `menu_taken`, Command+F
        // is consumed and a plain F is not.
        press.consumed = press.command && std::find(menu_taken.begin(), menu_taken.end(), key) != menu_taken.end();
        keys.presses.push_back(press);
    }
    return keys;
}

// Expects the cursor at the top left of the free area, and centres the glyph and the title
// separately because their widths differ.
void empty_state(const char* glyph, const char* title, const WindowPalette& palette) {
    const float scale = host::ui_scale();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float title_width = ImGui::CalcTextSize(title).x;
    // In an area of 400 x 300 at scale 1 the glyph is moved 180 right and 100 down, leaving space
    // below the middle for the title. The lower limit of 0 keeps it inside a very small area.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - 40 * scale) / 2),
                               ImGui::GetCursorPosY() + std::max(0.0f, avail.y / 2 - 50 * scale)));
    widgets::sized_text(glyph, 40, palette[8]);
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowWidth() - title_width) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, palette[8].packed());
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    widgets::report_item(widgets::ItemKind::Text, title);
}

// Collects what the mouse did this frame in the form the selection and the marquee take. Positions
// are in screen coordinates, like the grid origin the cells report.
PointerFacts pointer_facts(bool background_clicked, bool background_drag) {
    const ImGuiIO& io = ImGui::GetIO();
    PointerFacts pointer;
    // ImGui keeps the place of the last press while the pointer moves on, so this is where a drag
    // began. Without a valid position the field stays empty.
    if (ImGui::IsMousePosValid(&io.MouseClickedPos[0]))
        pointer.press_origin = Point{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
    if (ImGui::IsMousePosValid()) pointer.position = Point{io.MousePos.x, io.MousePos.y};
    pointer.primary_down = io.MouseDown[0];
    pointer.background_clicked = background_clicked;
    pointer.background_drag_started = background_drag;
    pointer.modifiers = {io.KeyShift, command_held(io)};
    return pointer;
}

// Must run between BeginTable and the first row, because the table fixes its layout from these
// widths when that row begins.
void setup_columns(bool show_packed, bool show_details, float width) {
    const float scale = host::ui_scale();
    for (ListingColumn column : ALL_COLUMNS) {
        // Every column is declared each frame, hidden ones disabled, so that the widths the user
        // dragged stay with the table's id whichever are shown.
        ImGuiTableColumnFlags flags =
            column_shown(column, show_packed, show_details) ? 0 : ImGuiTableColumnFlags_Disabled;
        // The name stretches over whatever the fixed columns leave, so it has no width of its own
        // to drag.
        if (column == ListingColumn::Name)
            ImGui::TableSetupColumn("Name", flags | ImGuiTableColumnFlags_WidthStretch |
                                                ImGuiTableColumnFlags_NoResize | ImGuiTableColumnFlags_NoSort);
        else
            ImGui::TableSetupColumn(header_text(column).data(),
                                    flags | ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoSort,
                                    100 * scale);
    }
    // The toolkit has one minimum width for every column: the others' 56 points are kept here, and
    // in a narrow window they give up width, down to those 56, before the name goes below 220.
    ImGuiTable* table = ImGui::GetCurrentTable();
    float others = 0;
    int shown = 0;
    // Column 0 is skipped here and in the loop below, so the name must stay first in ALL_COLUMNS.
    for (int c = 1; c < table->ColumnsCount; ++c) {
        if (!column_shown(ALL_COLUMNS[size_t(c)], show_packed, show_details)) continue;
        ImGuiTableColumn& column = table->Columns[c];
        // A column dragged narrower than 56 points is widened again before the sum is taken.
        column.WidthRequest = std::max(column.WidthRequest, 56 * scale);
        others += column.WidthRequest;
        ++shown;
    }
    // Each shown column and the name also cost their padding and a border. With a width of 600,
    // three columns and a padding of 4, the room is 600 - 220 - 4 * 9 = 344.
    const float room = width - 220 * scale - float(shown + 1) * (2 * table->CellPaddingX + 1);
    // The second test covers the case of no other column being shown, where the division below
    // would be by zero.
    if (others <= room || others <= 0) return;
    // If the columns want 430 and the room is 344, the factor is 0.8: a column of 100 shrinks to
    // 80, while one of 60 stops at 56 instead of 48. Such stops can still leave the name less than
    // 220.
    const float factor = std::max(room, 0.0f) / others;
    for (int c = 1; c < table->ColumnsCount; ++c)
        if (column_shown(ALL_COLUMNS[size_t(c)], show_packed, show_details))
            table->Columns[c].WidthRequest = std::max(56 * scale, table->Columns[c].WidthRequest * factor);
}

// The live marquee's band, clipped to the listing, over everything the listing drew.
void paint_band(ImDrawList* draw, const std::optional<Band>& band, const ImRect& area, const WindowPalette& palette) {
    if (!band) return;
    const float scale = host::ui_scale();
    // Cutting the band to the area turns its corners round when it lies wholly outside, and the
    // test below then paints nothing.
    const ImVec2 min(float(std::max(band->min.x, double(area.Min.x))),
                     float(std::max(band->min.y, double(area.Min.y))));
    const ImVec2 max(float(std::min(band->max.x, double(area.Max.x))),
                     float(std::min(band->max.y, double(area.Max.y))));
    if (min.x <= max.x && min.y <= max.y) {
        draw->AddRectFilled(min, max, palette[12].faded(0.12f).packed(), 2 * scale);
        draw->AddRect(min, max, palette[12].packed(), 2 * scale, 0, 1 * scale);
    }
    // Asked for even when the band is out of view, so that a live marquee goes on being evaluated
    // and can scroll while the pointer rests.
    host::request_repaint();
}

}  // namespace

viewer::Action key_action(const viewer::ListingCommand& command) {
    using Kind = viewer::ListingCommand::Kind;
    using viewer::Action;
    // There is no default case, so the compiler can warn when a new kind is left out. `row` is
    // read only for ActivateRow and StartRename, and `mode` only for Extract.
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
    // Reached only by a value outside the enumeration; the function has to return something.
    return Action::Refresh{};
}

void listing_panel(viewer::Listing& listing, TableState& state, ListingPrefs prefs,
                   std::span<const viewer::Key> menu_taken, std::vector<viewer::Action>& pending) {
    // The panels drawn before the listing (the preview) follow the selection in the next frame: a
    // change of it asks for that frame, which otherwise waits for the next input.
    struct SelectionMark {
        size_t size;
        std::optional<size_t> anchor, cursor;
        bool operator==(const SelectionMark&) const = default;
    };
    // Taken before the keys run, so that a change made by a key counts as well as one made by the
    // pointer.
    const SelectionMark before{listing.selection.size(), listing.anchor, listing.cursor};
    struct RepaintOnChange {
        const viewer::Listing& listing;
        SelectionMark before;
        // Done in a destructor so that the early returns for an empty listing and for the grid are
        // covered too.
        ~RepaintOnChange() {
            if (SelectionMark{listing.selection.size(), listing.anchor, listing.cursor} != before)
                host::request_repaint();
        }
    } repaint_on_change{listing, before};
    viewer::FrameKeys keys = frame_keys(menu_taken);
    std::vector<viewer::ListingCommand> commands;
    // Run before anything is drawn, so that what the keys change in the listing shows in this same
    // frame.
    viewer::run_listing_keys(listing, keys, commands);
    for (const viewer::ListingCommand& command : commands) pending.push_back(key_action(command));

    const WindowPalette& palette = window_palette(host::dark());
    if (listing.row_count() == 0) {
        // The marquee functions are not reached on this path, so a marquee still live when the
        // rows vanish has to be dropped here.
        state.marquee = {};
        // An active filter decides the wording: the folder may hold items that the filter hides.
        if (!listing.filter_text.empty()) empty_state("\xee\x8c\x8c", "No matches", palette);  // U+E30C
        else empty_state("\xee\xa3\xb8", "This folder is empty", palette);                     // U+E8F8
        return;
    }
    // Needs the sources as well as the preference, since they are dereferenced below; without them
    // the details table is drawn.
    const bool grid = prefs.grid && prefs.grid_sources;
    // Only the false side is set here, as show_grid sets the flag to true itself.
    if (!grid) listing.grid_shown = false;

    const float scale = host::ui_scale();
    const bool in_archive = !listing.path_stack.empty();
    const bool show_details = in_archive && prefs.details;
    const ImGuiIO& io = ImGui::GetIO();
    // Settled when the button goes down and kept until the next press, because the rows act on the
    // release, when ImGui no longer reports the double click.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        state.double_press = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // Kept through the frame of the release, in which the buttons report their click. Cleared any
    // earlier, the end of a drag would pass for a click.
    if (!io.MouseDown[0] && !ImGui::IsMouseReleased(ImGuiMouseButton_Left)) state.drag_reported = false;

    // The window does not scroll by itself: the details table turns the wheel into rows, and the
    // grid has a scrolling child of its own.
    ImGui::BeginChild("listing", ImVec2(0, 0), false,
                      ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetCursorPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImRect area(ImGui::GetCursorScreenPos(),
                      ImVec2(ImGui::GetCursorScreenPos().x + avail.x, ImGui::GetCursorScreenPos().y + avail.y));

    // The background first, so that every row drawn over it takes the pointer before it does.
    // A press that became a drag is no click, wherever it is released.
    const bool background_clicked =
        ImGui::InvisibleButton("##background", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f))) &&
        !state.drag_reported;
    ImGui::SetItemAllowOverlap();
    bool background_drag = false;
    // Holds only while the background owns the press, so a drag that began on a row does not start
    // the marquee.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !state.drag_reported) {
        state.drag_reported = true;
        background_drag = true;
    }
    // Goes back to the start so that the view is laid over the background button and not below it.
    ImGui::SetCursorPos(origin);

    if (grid) {
        ListingReports reports;
        GridReports cells;
        show_grid(listing, state, *prefs.grid_sources, palette, pending, reports, cells);
        // The grid's child window lies over the panel's background and brings its own, so a click
        // or drag on either counts.
        const PointerFacts pointer =
            pointer_facts(background_clicked || cells.background_clicked, background_drag || cells.background_drag);
        apply_reports(listing, reports, pointer, pending);
        // Uses the column count that show_grid has just stored, and the child's draw list, so that
        // the band matches the cells of this frame and lies over them.
        paint_band(cells.painter, run_grid_marquee(state.marquee, listing, cells.origin, pointer, listing.grid_columns),
                   area, palette);
        ImGui::EndChild();
        return;
    }

    // Scrolling: by the wheel over the listing, by the marquee past its edges, to the key cursor.
    const float pitch = ROW_HEIGHT * scale;
    const float body_top = area.Min.y + HEADER_HEIGHT * scale;
    const size_t visible = rows_in_view(area.Max.y - body_top, pitch);
    const size_t rows = listing.row_count();
    // One notch of the wheel moves three rows; the sign is turned because a positive wheel value
    // means up.
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && io.MouseWheel != 0)
        state.scroll = scrolled_by(state.scroll, -double(io.MouseWheel) * 3 * pitch, pitch, rows, visible);
    const std::optional<float> pointer_y =
        ImGui::IsMousePosValid() ? std::optional<float>(io.MousePos.y) : std::nullopt;
    // The upper edge is the bottom of the header, so a marquee held over the header scrolls up as
    // well.
    if (float step = edge_autoscroll(state.marquee.active(), pointer_y, body_top, area.Max.y); step != 0) {
        state.scroll = scrolled_by(state.scroll, -double(step), pitch, rows, visible);
        host::request_repaint();
    }
    // Comes after the wheel and the marquee so that a requested row wins over both in the same
    // frame, and is then used up.
    if (listing.scroll_to) {
        state.scroll = showing(state.scroll, *listing.scroll_to, rows, visible);
        listing.scroll_to.reset();
    }
    // Repeated each frame because the rows may have become fewer, or the window taller, since the
    // position was stored.
    state.scroll = clamped(state.scroll, rows, visible);

    ListingReports reports;
    const ImGuiTableFlags table_flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg |
                                        ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
    // When the table is not drawn, `reports` stays empty and the steps after it still run.
    if (ImGui::BeginTable("details", int(ALL_COLUMNS.size()), table_flags, ImVec2(avail.x, 0))) {
        setup_columns(in_archive, show_details, avail.x);
        header_row(listing, in_archive, show_details, palette, pending);
        RowFrame frame{listing, state, palette, in_archive, show_details, pending, reports};
        // With 30 rows, 15 in view and the first at 20, the end is 30, and rows 20 to 29 are
        // drawn.
        const size_t end = std::min(rows, state.scroll.first + visible);
        for (size_t i = state.scroll.first; i < end; ++i) draw_row(frame, i);
        ImGui::EndTable();
    }

    // Applied only now, after the last row has been drawn, so that the selection does not change
    // halfway down the table.
    apply_reports(listing, reports, pointer_facts(background_clicked, background_drag), pending);
    // Painted after EndTable, which merges the table's draw channels, so that the band ends up
    // over the rows.
    paint_band(ImGui::GetWindowDrawList(),
               run_marquee(state.marquee, listing, reports, pointer_facts(background_clicked, background_drag), pitch),
               area, palette);
    ImGui::EndChild();
}

}  // namespace vitrine::table
