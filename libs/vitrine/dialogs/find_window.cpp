/*
 * Draws the find window's body anew each frame in Dear ImGui: the search form or the results
 * table, then the bottom bar. The widgets edit the FindWindow state in place, and show_results
 * picks which of the two upper parts is drawn. No search runs here: a click or key that needs work
 * outside the window is put in one optional FindAction, passed by reference through the drawing
 * functions and returned to the caller. A later widget overwrites an earlier one's action, so a
 * frame yields at most one. Sizes are written for scale 1 and multiplied by host::ui_scale().
 */
#include "vitrine/dialogs/find_window.hpp"

#include <imgui.h>

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "vitrine/host/context.hpp"
#include "vitrine/icons/glyphs.hpp"
#include "vitrine/table/grid.hpp"
#include "vitrine/text.hpp"
#include "vitrine/theme.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::dialogs {

namespace {

using find::FindAction;
using widgets::ItemKind;
using Kind = find::SearchIn::Kind;

// These code points lie in Unicode's private use area, so they show as icons only when the current
// font carries glyphs for them.
constexpr const char* folder_glyph = "\uE24A";
constexpr const char* go_to_glyph = "\uE06C";
constexpr const char* view_glyph = "\uE220";
constexpr const char* copy_glyph = "\uE1CA";
constexpr const char* stop_glyph = "\uE46C";

// A cell's text cut in the middle with "…" where it is wider than its column, as the grid's
// captions are: a path keeps its start and its last folder.
void cell_text(std::string_view text) {
    // Measures with the font current at the call, which is also the one the text is drawn in.
    // Passing both ends means the piece needs no terminating zero.
    auto width_of = [](std::string_view piece) {
        return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
    };
    // The limit is the width still free in the cell, so in the Name column the file's glyph, drawn
    // first, is already taken off.
    std::string shown = table::fit_name(text, ImGui::GetContentRegionAvail().x, width_of).first;
    ImGui::TextUnformatted(shown.c_str());
}

// A single-line field over a string; true when Enter was pressed in it.
bool text_field(const char* id, const char* hint, std::string& text, float width, const char* report_label) {
    ImGui::SetNextItemWidth(width);
    // InputText edits the string's own buffer, and the size + 1 counts its terminating zero. The
    // resize callback gets &text as its user data so that the string can grow; without it typing
    // would stop at the present length. EnterReturnsTrue makes the result mean Enter, not merely
    // that the text changed.
    bool enter = ImGui::InputTextWithHint(id, hint, text.data(), text.size() + 1,
                                          ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue,
                                          widgets::resize_string, &text);
    widgets::report_item(ItemKind::Field, report_label);
    return enter;
}

// Starts a table row, writes the label in column 0 and leaves the cursor in column 1, so whatever
// the caller draws next becomes the row's field. It needs an open table of at least two columns.
void label_cell(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // Lowers the text by the frame padding so that it lines up with the framed field beside it.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    widgets::report_item(ItemKind::Text, label);
    ImGui::TableSetColumnIndex(1);
}

// Draws one option box that writes straight into the window state. A disabled box keeps its value
// and still shows it; a null hover text means no tooltip.
void check(const char* label, bool& value, bool enabled, const char* hover = nullptr) {
    ImGui::BeginDisabled(!enabled);
    ImGui::Checkbox(label, &value);
    widgets::report_item(ItemKind::Check, label);
    // ImGui reports a disabled item as not hovered unless this flag is given, so the tooltip can
    // explain a greyed box too. The "%s" keeps percent signs in the text from being read as a
    // format.
    if (hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
    ImGui::EndDisabled();
}

// Lays out the labelled fields in one table and the option boxes in a second. Which controls are
// enabled is worked out once at the top, so a change made by a widget this frame greys or frees
// the others on the next.
void draw_form(find::FindWindow& w, const FindWindowFacts& facts, const WindowPalette& palette,
               std::optional<FindAction>& action) {
    float scale = host::ui_scale();
    find::FormEnabled enabled = find::form_enabled(w);
    // Takes the 110 label column and 12 of cell padding off the free width, with a floor of 120.
    // At scale 1, 500 gives 378, while 200 would give 78 and so becomes 120.
    float field = std::max(ImGui::GetContentRegionAvail().x - (110 + 12) * scale, 120 * scale);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6 * scale, 4 * scale));
    if (ImGui::BeginTable("find_fields", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 110 * scale);
        ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthStretch);
        label_cell("File names");
        // The focus is asked for once and the flag set, as asking each frame would pull the
        // keyboard back from every other field.
        if (!w.names_focused) {
            widgets::focus_field_here();
            w.names_focused = true;
        }
        if (text_field("##names", "*.txt; report*", w.names, field, "File names"))
            action = FindAction{FindAction::Kind::Find};

        label_cell("String");
        // The Hexadecimal box is drawn further down, so the flag cannot change between this push
        // and its matching pop. The font stack stays balanced, and a click on the box changes the
        // font from the next frame.
        if (w.hexadecimal) ImGui::PushFont(host::fonts()[TextStyle::Monospace]);
        bool enter = text_field("##text", w.hexadecimal ? "DE AD BE EF" : "Text inside files (optional)", w.text, field,
                                "String");
        if (w.hexadecimal) ImGui::PopFont();
        if (enter) action = FindAction{FindAction::Kind::Find};

        label_cell("Search in");
        ImGui::SetNextItemWidth(field);
        std::string current = find::search_in_label(w.search_in, facts.current_folder, facts.drives);
        if (ImGui::BeginCombo("##search_in", current.c_str())) {
            for (const find::SearchIn& choice : facts.choices) {
                const char* glyph = choice.kind == Kind::ThisArchive ? "\uEB2A"
                                    : choice.kind == Kind::Drive     ? "\uE29E"
                                                                     : folder_glyph;
                std::string row =
                    fmt::format("{}  {}", glyph, find::search_in_label(choice, facts.current_folder, facts.drives));
                // Picking a row copies the choice into the window state, so the state does not
                // depend on the span that facts holds for this frame.
                if (ImGui::Selectable(row.c_str(), choice == w.search_in)) w.search_in = choice;
                widgets::report_item(ItemKind::MenuItem, row);
            }
            ImGui::EndCombo();
        }
        widgets::report_item(ItemKind::Button, "Search in");

        // Tested after the combo has been handled, so the row appears in the same frame in which
        // the choice is made.
        if (w.search_in.kind == Kind::AnotherFolder) {
            label_cell("Folder");
            // Leaves room for the 36 wide button and the gap before it, so the pair ends level
            // with the other fields: with a field of 378 and a spacing of 8, 334 + 8 + 36 is 378
            // again. Enter is ignored here and in Archive types; it starts a search from the first
            // two fields.
            text_field("##folder", "", w.folder, field - (36 * scale + ImGui::GetStyle().ItemSpacing.x), "Folder");
            ImGui::SameLine();
            // The part after "##" goes into the widget's ID but is not shown, so the button bears
            // the glyph alone and the tooltip names it.
            std::string browse = fmt::format("{}##browse", folder_glyph);
            if (ImGui::Button(browse.c_str(), ImVec2(36 * scale, 0))) action = FindAction{FindAction::Kind::Browse};
            widgets::report_item(ItemKind::Button, "Browse");
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Browse");
        }

        label_cell("Archive types");
        ImGui::BeginDisabled(!enabled.archive_types);
        text_field("##archive_types", "*.rar; *.zip", w.archive_types, field, "Archive types");
        ImGui::EndDisabled();
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, 8 * scale));

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6 * scale, 3 * scale));
    // Two equal columns, filled row by row: how text is matched on the left, where to look on the
    // right.
    if (ImGui::BeginTable("find_options", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        check("Match case", w.match_case, enabled.text_options);
        ImGui::TableSetColumnIndex(1);
        check("Search subfolders", w.subfolders, true);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        check("Whole words", w.whole_words, enabled.text_options);
        ImGui::TableSetColumnIndex(1);
        check("Search in archives", w.search_archives, enabled.archive_options);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        check("All code pages", w.all_code_pages, enabled.text_options, "Also match UTF-16 and ANSI/OEM code pages");
        ImGui::TableSetColumnIndex(1);
        check("Search file contents", w.search_files, enabled.archive_options);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        // Stays enabled whatever the text options' state, so hexadecimal input can be switched off
        // again at any time.
        check("Hexadecimal", w.hexadecimal, true);
        ImGui::TableSetColumnIndex(1);
        check("Skip encrypted archives", w.skip_encrypted, true);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    (void)palette;
}

// Gives an empty string for a hit without a time, which leaves its cell blank. The seconds are
// counted from the system clock's epoch, so 0 is the start of 1970 in UTC.
std::string modified_text(const std::optional<arkiv::Timestamp>& modified) {
    if (!modified) return {};
    return format_local_time(std::chrono::system_clock::time_point(std::chrono::seconds(modified->seconds)));
}

// Name and Match give up width to Location when the window is too narrow for all three.
void share_width(float width, bool match_column) {
    // Writes to ImGui's internal table data, so it must run after the columns are set up and
    // before the first row, when ImGui fixes the layout. WidthRequest holds the set-up width at
    // first and later the width the user dragged to.
    const float scale = host::ui_scale();
    ImGuiTable* table = ImGui::GetCurrentTable();
    // The indexes follow the set-up order in draw_results: Name is 0, Location 1 and, when
    // present, Match 2. Moving a column there means changing them here.
    ImGuiTableColumn& name = table->Columns[0];
    ImGuiTableColumn* match = match_column ? &table->Columns[2] : nullptr;
    // Size and Modified take 80 and 130; each column adds its padding on both sides and 1 for a
    // border, with one column's worth to spare. At scale 1 with five columns and a padding of 4
    // that is 210 + 6 * 9 = 264.
    const float fixed = (80 + 130) * scale + float(table->ColumnsCount + 1) * (2 * table->CellPaddingX + 1);
    // The sharing is computed in unscaled units, hence the divisions here and the multiplications
    // below. A missing Match column is passed as width 0.
    const find::ResultWidths shared = find::result_widths(
        (width - fixed) / scale, {name.WidthRequest / scale, match ? match->WidthRequest / scale : 0}, match_column);
    name.WidthRequest = shared.name * scale;
    if (match) match->WidthRequest = shared.match * scale;
}

// Without hits it draws a framed message and returns; otherwise a scrolling table. A click on a
// row stores its index in w.selected, which the bottom bar reads later in the same frame.
void draw_results(find::FindWindow& w, const WindowPalette& palette, std::optional<FindAction>& action) {
    float scale = host::ui_scale();
    if (w.results.empty()) {
        ImVec2 size = ImGui::GetContentRegionAvail();
        size.y = std::max(size.y, 80 * scale);
        ImVec2 min = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRect(min, ImVec2(min.x + size.x, min.y + size.y), palette[4].packed(),
                                            8 * scale);
        auto [title, hint] = find::empty_state(w);
        float top = std::max(size.y / 2 - 30 * scale, 8 * scale);
        // Measures the text at the size it will be drawn, without wrapping, and starts it half the
        // leftover width in from the left. The copy supplies the terminating zero that a
        // string_view need not have.
        auto centred = [&](std::string_view text, float points, Color color, float y) {
            ImFont* font = host::fonts()[TextStyle::Body];
            float width = font->CalcTextSizeA(points * scale, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
            ImGui::SetCursorScreenPos(ImVec2(min.x + (size.x - width) / 2, y));
            std::string owned(text);
            widgets::sized_text(owned.c_str(), points, color);
            widgets::report_item(ItemKind::Text, owned);
        };
        centred(title, 15, palette[7], min.y + top);
        if (!hint.empty()) centred(hint, 12.5f, palette[8], min.y + top + 24 * scale);
        // The frame went straight to the draw list, which takes no layout space, and the texts
        // moved the cursor. Going back and placing a Dummy makes the layout count the whole box.
        ImGui::SetCursorScreenPos(min);
        ImGui::Dummy(size);
        return;
    }
    bool match_column = find::has_match_column(w);
    ImGuiTableFlags flags =
        ImGuiTableFlags_ScrollY | ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_RowBg;
    // Taken before BeginTable, since afterwards the free region is that of the scrolling table
    // rather than of the area around it.
    const float width = ImGui::GetContentRegionAvail().x;
    // EndTable may be called only when BeginTable returned true, so this exit must not reach it.
    if (!ImGui::BeginTable("find_results", match_column ? 5 : 4, flags)) return;
    // Freezes no columns and one row, which keeps the headings in view while the hits scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed, 220 * scale);
    ImGui::TableSetupColumn("Location", ImGuiTableColumnFlags_WidthStretch);
    if (match_column) ImGui::TableSetupColumn("Match", ImGuiTableColumnFlags_WidthFixed, 180 * scale);
    ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 80 * scale);
    ImGui::TableSetupColumn("Modified", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 130 * scale);
    share_width(width, match_column);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 24 * scale);
    for (int column = 0; column < ImGui::TableGetColumnCount(); ++column) {
        ImGui::TableSetColumnIndex(column);
        const char* name = ImGui::TableGetColumnName(column);
        // The last two columns are Size and Modified with or without Match: 3 and 4 of five, 2 and
        // 3 of four. Their headings are set right, like the values below them.
        bool right = column >= ImGui::TableGetColumnCount() - 2;
        if (right) {
            float width = ImGui::CalcTextSize(name).x;
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width);
        }
        widgets::sized_text(name, 12.5f, palette[8]);
        widgets::report_item(ItemKind::Text, name);
    }
    // Only the rows in view are submitted, so a long list costs little per frame. The clipper
    // turns scroll position into row numbers by the fixed height given here, so every row must
    // really be 26 high: a view of 520 shows about 20 rows.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(w.results.size()), 26 * scale);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const find::FindHit& hit = w.results[static_cast<size_t>(i)];
            ImGui::TableNextRow(0, 26 * scale);
            ImGui::TableSetColumnIndex(0);
            // Every row uses the same "##row" label, so the index is what gives each its own ID.
            ImGui::PushID(i);
            // An empty selection compares unequal to every index, so no row is highlighted then.
            bool selected = w.selected == static_cast<size_t>(i);
            // An invisible-label item across all columns, drawn first so that the cells' contents
            // land on top of it. Its height leaves out the cell padding that the table adds again:
            // with a padding of 2, 22 + 4 makes 26.
            if (ImGui::Selectable("##row", selected,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                      ImGuiSelectableFlags_AllowItemOverlap,
                                  ImVec2(0, 26 * scale - ImGui::GetStyle().CellPadding.y * 2))) {
                w.selected = static_cast<size_t>(i);
                // The flag above lets the second click of a pair through as well, so this test
                // tells going to the hit from merely selecting it.
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                    action = FindAction{FindAction::Kind::GoTo, w.selected.value()};
            }
            widgets::report_item(ItemKind::Row, hit.name);
            ImGui::SameLine(0, 0);
            icons::Glyph glyph = icons::glyph_for_name(hit.name, hit.is_folder, palette);
            ImGui::PushStyleColor(ImGuiCol_Text, glyph.color.vec());
            ImGui::TextUnformatted(glyph.text.c_str());
            ImGui::PopStyleColor();
            ImGui::SameLine();
            cell_text(hit.name);
            ImGui::TableNextColumn();
            cell_text(hit.location);
            if (match_column) {
                ImGui::TableNextColumn();
                cell_text(hit.match.value_or(""));
            }
            ImGui::TableNextColumn();
            // A hit without a size gets a blank cell, which keeps it apart from a size of 0.
            std::string size = hit.size ? format_size(*hit.size) : std::string();
            // Moves right by the free width less the text's: with 80 free and a text of 50, by 30.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x -
                                 ImGui::CalcTextSize(size.c_str()).x);
            ImGui::TextUnformatted(size.c_str());
            ImGui::TableNextColumn();
            std::string modified = modified_text(hit.modified);
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x -
                                 ImGui::CalcTextSize(modified.c_str()).x);
            ImGui::TextUnformatted(modified.c_str());
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

// Works out the switch's width before it is drawn, because the bar is laid out from its right end.
// At scale 1, labels of 40 and 70 give 6 + 56 + 86 + 2 = 150. There must be at least one option,
// as size() - 1 is unsigned. A change in segmented_track's spacing has to be followed here, or the
// gap before the main button shifts.
float segmented_width(std::span<const widgets::SegmentOption> options) {
    float scale = host::ui_scale();
    ImFont* font = host::fonts()[TextStyle::Body];
    float width = 6 * scale;
    for (const auto& option : options)
        width += font->CalcTextSizeA(12.5f * scale, FLT_MAX, 0, option.label.c_str()).x + 16 * scale;
    return width + 2 * scale * static_cast<float>(options.size() - 1);
}

// Places the row's buttons from the left, the main button and the switch from the right, and fits
// the status text into what remains between them.
void draw_bottom_bar(find::FindWindow& w, const WindowPalette& palette, std::optional<FindAction>& action) {
    float scale = host::ui_scale();
    ImVec2 button(88 * scale, 26 * scale);
    // With nothing selected the actions would carry row 0; find::can_go_to decides whether Go to
    // and Copy path can be pressed.
    size_t row = w.selected.value_or(0);
    // A button is 88 wide, or its label plus 16 if that is more: a label of 60 stays at 88, one of
    // 90 gives 106. The closing SameLine keeps the next part on the bar.
    auto bar_button = [&](const char* glyph, const char* text, bool enabled, FindAction::Kind kind) {
        std::string label = fmt::format("{}  {}", glyph, text);
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(label.c_str(),
                          ImVec2(std::max(button.x, ImGui::CalcTextSize(label.c_str()).x + 16 * scale), button.y)))
            action = FindAction{kind, row};
        widgets::report_item(ItemKind::Button, label);
        ImGui::EndDisabled();
        ImGui::SameLine();
    };
    // Every part is centred on the bar's middle line, 17 points below its top (the switch is 30 high).
    float top = ImGui::GetCursorPosY();
    float middle = top + 17 * scale;
    ImGui::SetCursorPosY(middle - button.y / 2);
    bar_button(go_to_glyph, "Go to", find::can_go_to(w), FindAction::Kind::GoTo);
    // The quick view is not there yet.
    bar_button(view_glyph, "View", false, FindAction::Kind::View);
    bar_button(copy_glyph, "Copy path", find::can_go_to(w), FindAction::Kind::CopyPath);
    // Read after the last SameLine, so it already includes the gap behind Copy path.
    float left_end = ImGui::GetCursorPosX();

    std::string main_label = w.searching ? fmt::format("{}  Stop", stop_glyph) : fmt::format("{}  Find", find_glyph);
    const ImGuiStyle& style = ImGui::GetStyle();
    float main_width = std::max(80 * scale, ImGui::CalcTextSize(main_label.c_str()).x + style.FramePadding.x * 2);
    // The count joins the label once a search has been made, which widens the switch and moves its
    // left edge, so the width is measured from these labels each frame.
    std::array<widgets::SegmentOption, 2> parts{
        {{0, "Search"},
         {1, w.searched ? fmt::format("Results  {}", format_thousands(w.results.size())) : std::string("Results")}}};
    float switch_width = segmented_width(parts);
    float right = ImGui::GetWindowContentRegionMax().x;
    // Counted back from the right edge: with an edge of 700, a main button of 80 and a switch of
    // 150, it starts at 700 - 80 - 8 - 150 = 462.
    float switch_x = right - main_width - 8 * scale - switch_width;

    std::string status;
    Color status_color = palette[8];
    switch (find::status_line(w)) {
        case find::StatusLine::None: break;
        // Reads the error without a check, so status_line must answer Error only while w.error
        // holds a value.
        case find::StatusLine::Error: status = *w.error, status_color = palette[16]; break;
        case find::StatusLine::Place: status = w.status; break;
        case find::StatusLine::Counts:
            status = fmt::format("{} found \u00B7 {} scanned", format_thousands(w.results.size()),
                                 format_thousands(w.scanned));
            break;
    }
    if (!status.empty()) {
        // The text ends 4 before the switch if it fits, else it starts at left_end and is clipped.
        // With the switch at 462 and left_end at 300 the room is 158: a text of 100 starts at 358,
        // one of 200 starts at 300 and is cut at 458. If the room is negative, the clip width
        // becomes 0 and nothing shows.
        float room = switch_x - 4 * scale - left_end;
        float width = std::min(ImGui::CalcTextSize(status.c_str()).x, room);
        ImGui::SetCursorPos(ImVec2(std::max(left_end, switch_x - 4 * scale - width), middle - 8 * scale));
        ImVec2 min = ImGui::GetCursorScreenPos();
        ImGui::PushClipRect(min, ImVec2(min.x + std::max(room, 0.0f), min.y + 40 * scale), true);
        widgets::sized_text(status.c_str(), 11.5f, status_color);
        widgets::report_item(ItemKind::Text, status);
        ImGui::PopClipRect();
        ImGui::SameLine();
    }
    ImGui::SetCursorPos(ImVec2(switch_x, middle - 15 * scale));
    // The values 0 and 1 match the options in parts. The upper part has been drawn by now, so a
    // switch shows from the next frame.
    uint8_t shown = w.show_results ? 1 : 0;
    if (widgets::segmented_track(parts, shown)) w.show_results = shown == 1;
    ImGui::SameLine();
    float main_height = std::max(min_widget_height * scale, ImGui::GetFrameHeight());
    ImGui::SetCursorPos(ImVec2(right - main_width, middle - main_height / 2));
    // Stop and Find share one place, so during a search this button can only stop it.
    if (w.searching) {
        if (ImGui::Button(main_label.c_str(), ImVec2(main_width, 26 * scale)))
            action = FindAction{FindAction::Kind::Stop};
        widgets::report_item(ItemKind::Button, main_label);
    } else if (widgets::accent_button(main_label.c_str())) {
        action = FindAction{FindAction::Kind::Find};
    }
}

}  // namespace

// Draws the upper part first and the bar second, so the bar sees the selection and text just
// changed, and its action wins if both set one.
std::optional<FindAction> find_window_body(find::FindWindow& w, const FindWindowFacts& facts,
                                           const WindowPalette& palette) {
    std::optional<FindAction> action;
    float scale = host::ui_scale();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The upper part gets what the bar and two item gaps leave, but at least 80. At scale 1, with
    // 500 free, a frame height of 20 and a spacing of 4, the bar takes 30 + 12 = 42 and the area
    // 500 - 42 - 8 = 450.
    float bar = std::max(ImGui::GetFrameHeight(), 30 * scale) + 12 * scale;
    ImVec2 area(0, std::max(ImGui::GetContentRegionAvail().y - bar - 2 * style.ItemSpacing.y, 80 * scale));
    if (!w.show_results) {
        // BeginChild reads these colours and variables, so they are pushed before it. The pops
        // below must match in number, two of each, or the styles would leak into the bar.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[1].vec());
        ImGui::PushStyleColor(ImGuiCol_Border, palette[4].vec());
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8 * scale);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * scale, 12 * scale));
        ImGui::BeginChild("find_form", area, true, ImGuiWindowFlags_AlwaysUseWindowPadding);
        draw_form(w, facts, palette, action);
        ImGui::EndChild();
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
    } else {
        ImGui::BeginChild("find_results_area", area, false);
        draw_results(w, palette, action);
        ImGui::EndChild();
    }
    ImGui::Dummy(ImVec2(0, 4 * scale));
    draw_bottom_bar(w, palette, action);
    return action;
}

}  // namespace vitrine::dialogs
