/*
 * Turns the state of a window into a row of enabled or disabled command buttons, and clicks into
 * actions. The panel function opens a child region across the window and has the row drawn inside
 * it. The row first reduces the window's state to a few flags, which decide what the buttons and
 * the extract drop-down allow. Clicks are gathered in a local list and moved to the end of the
 * caller's pending list after the last button, so no command is carried out while drawing. ImGui's
 * cursor and style stacks are shared by all steps, so each push is matched by a pop.
 */
#include "vitrine/menu/toolbar.hpp"

#include <imgui.h>

#include <fmt/format.h>
#include <algorithm>
#include <cfloat>

#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/toolbar_button.hpp"

namespace vitrine::menu {

namespace {

using viewer::ExtractMode;
using widgets::ItemKind;

// These code points lie in Unicode's private use area, so they show as icons only in a font that
// supplies glyphs for them.
constexpr const char* icon_stack_plus = "\uEDF6";
constexpr const char* icon_file_archive = "\uEB2A";
constexpr const char* icon_caret_down = "\uE136";
constexpr const char* icon_test_tube = "\uE7A0";
constexpr const char* icon_tree_view = "\uEE48";
constexpr const char* icon_trash = "\uE4A6";
constexpr const char* icon_magnifying_glass = "\uE30C";
constexpr const char* icon_magic_wand = "\uE6B6";
constexpr const char* icon_info = "\uE2CE";
constexpr const char* icon_wrench = "\uE5D4";
constexpr const char* icon_arrow_line_down = "\uE05C";
constexpr const char* icon_folder_plus = "\uE258";
constexpr const char* icon_list_checks = "\uEADC";
constexpr const char* icon_selection_background = "\uEAF8";

// OpenPopup and BeginPopup must be given the same string at the same ID level, or the popup would
// never appear.
constexpr const char* extract_popup = "##extract_options";

}  // namespace

// One open level without a known format, and two or more levels, both keep the default of false
// for can_modify. For example, an archive opened inside another gives archive_open and has_targets
// true but can_modify false, which disables Add and Delete.
ToolbarFacts toolbar_facts(const WindowFacts& window) {
    ToolbarFacts facts;
    facts.archive_open = window.open_levels > 0;
    facts.selection = !window.selection.empty();
    if (window.open_levels == 0) facts.can_modify = true;
    else if (window.open_levels == 1 && window.single_format)
        facts.can_modify = (arkiv::capabilities(*window.single_format) & arkiv::Capabilities::Modify) != 0;
    facts.has_targets = facts.archive_open || window.has_archive_targets;
    facts.shrink_possible = window.selection_is_archives;
    facts.folder_name = window.extract_folder_label;
    return facts;
}

// A folder name of photos gives the label Extract to "photos/", quotes and slash included. The two
// shrink entries stay in the list when impossible and are only disabled, so the positions of the
// entries do not shift.
std::vector<ExtractOption> extract_options(const std::string& folder_name, bool shrink_possible) {
    std::string quoted = fmt::format("\"{}/\"", folder_name);
    return {
        {icon_file_archive, "Extract…", ExtractMode::Dialog, true},
        {icon_arrow_line_down, "Extract here", ExtractMode::Here, true},
        {icon_folder_plus, "Extract to " + quoted, ExtractMode::ToFolder, true},
        {icon_list_checks, "Extract selected only…", ExtractMode::SelectedOnlyDialog, true},
        {icon_selection_background, "Shrink-extract here", ExtractMode::ShrinkHere, shrink_possible},
        {icon_selection_background, "Shrink-extract to " + quoted, ExtractMode::ShrinkToFolder, shrink_possible},
    };
}

void extract_options_menu(const std::string& folder_name, bool shrink_possible, std::vector<Action>& clicked) {
    for (const ExtractOption& option : extract_options(folder_name, shrink_possible)) {
        std::string text = fmt::format("{}  {}", option.icon, option.label);
        bool chosen = ImGui::MenuItem(text.c_str(), nullptr, false, option.enabled);
        // The report gets the label without the icon glyph, although the drawn text has both.
        widgets::report_item(ItemKind::MenuItem, option.label);
        if (chosen && option.enabled) clicked.push_back(Action::Extract{option.mode});
    }
}

namespace {

// The caret beside "Extract To" that opens the further extract commands.
void extract_drop_down(const ToolbarFacts& facts, std::vector<Action>& clicked) {
    float scale = host::ui_scale();
    const WindowPalette& palette = window_palette(host::dark());
    ImFont* font = widgets::toolbar_font();
    float caret_pixels = 12 * scale;
    ImVec2 caret = font->CalcTextSizeA(caret_pixels, FLT_MAX, 0, icon_caret_down);
    // The width grows with the glyph but has a floor: at scale 1 a caret 10 wide gives 16, and one
    // 14 wide gives 18.
    ImVec2 size(std::max(16 * scale, caret.x + 4 * scale), 50 * scale);

    // The button is 50 points high, so 4 above and 4 below make up the 58. The caller's row helper
    // has to undo this shift for the next button.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4 * scale);  // centred on the 58-point buttons
    // Taken before the button is submitted, because that moves the cursor; the hover fill, the
    // caret and the popup are all placed from this corner.
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::BeginDisabled(!facts.has_targets);
    bool opened = ImGui::InvisibleButton("##more_extract", size);
    ImGui::EndDisabled();
    widgets::report_item(ItemKind::Button, "More extract options");
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    // An invisible button draws nothing, so the disabled look has to be made by hand, by fading
    // the caret.
    Color color = palette[8].faded(facts.has_targets ? 1.0f : widgets::toolbar_disabled_strength);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    if (facts.has_targets && hovered)
        painter->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), palette[2].packed(), 6 * scale);
    painter->AddText(font, caret_pixels, ImVec2(min.x + (size.x - caret.x) / 2, min.y + (size.y - caret.y) / 2),
                     color.packed(), icon_caret_down);
    if (facts.has_targets && hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("More extract options");
    }
    if (opened && facts.has_targets) ImGui::OpenPopup(extract_popup);

    // Places the popup's top left corner at the button's lower left one. Position and size limits
    // apply to the next window begun, so nothing may open a window between here and BeginPopup.
    ImGui::SetNextWindowPos(ImVec2(min.x, min.y + size.y));
    ImGui::SetNextWindowSizeConstraints(ImVec2(190 * scale, 0), ImVec2(FLT_MAX, FLT_MAX));
    // Runs every frame, not just on the click, because an open popup has to be submitted again
    // each frame to stay visible.
    if (ImGui::BeginPopup(extract_popup)) {
        widgets::ReportScope scope("More extract options");
        extract_options_menu(facts.folder_name, facts.shrink_possible, clicked);
        ImGui::EndPopup();
    }
}

// 6 points of space, a separator line, 6 points of space.
void toolbar_separator() {
    float scale = host::ui_scale();
    ImVec2 min = ImGui::GetCursorScreenPos();
    float height = 58 * scale;
    // 13 points are 6 + 1 + 6, so the line's centre falls at 6.5. It runs from 12 to 46 of the 58
    // points of height. The row's own item spacing comes on top on both sides.
    ImGui::Dummy(ImVec2(13 * scale, height));
    float x = min.x + 6.5f * scale;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, min.y + 12 * scale), ImVec2(x, min.y + height - 12 * scale),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 1.0f * scale);
}

}  // namespace

void toolbar(const WindowFacts& window, std::vector<Action>& pending) {
    ToolbarFacts facts = toolbar_facts(window);
    const WindowPalette& palette = window_palette(host::dark());
    float scale = host::ui_scale();
    std::vector<Action> clicked;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2 * scale, 0));
    float row_y = ImGui::GetCursorPosY();
    // SameLine continues at the height of the previous item, and the drop-down sits 4 points lower
    // than the buttons. Without resetting y, every button after it would be drawn too low.
    auto next = [&] {
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_y);
    };
    using widgets::toolbar_button;
    toolbar_button(clicked, icon_stack_plus, "Add", palette[12], facts.can_modify, Action::AddFiles{});
    next();
    toolbar_button(clicked, icon_file_archive, "Extract To", palette[13], facts.has_targets,
                   Action::Extract{ExtractMode::Dialog});
    next();
    extract_drop_down(facts, clicked);
    next();
    toolbar_button(clicked, icon_test_tube, "Test", palette[14], facts.has_targets, Action::Test{});
    next();
    toolbar_button(clicked, icon_tree_view, "View", palette[15], facts.selection, Action::ViewFile{});
    next();
    // Delete is the one button that needs two conditions: something selected, and a place that can
    // be modified.
    toolbar_button(clicked, icon_trash, "Delete", palette[16], facts.can_modify && facts.selection, Action::Delete{});
    next();
    toolbar_button(clicked, icon_magnifying_glass, "Find", palette[13], true, Action::FindFiles{});
    next();
    toolbar_button(clicked, icon_magic_wand, "Wizard", palette[12], true, Action::ShowWizard{});
    next();
    toolbar_button(clicked, icon_info, "Info", palette[13], facts.archive_open, Action::ShowInfo{});
    next();
    toolbar_separator();
    next();
    toolbar_button(clicked, icon_wrench, "Repair", palette[14], facts.has_targets, Action::ShowRepair{});
    ImGui::PopStyleVar();
    std::ranges::move(clicked, std::back_inserter(pending));
}

void toolbar_panel(const WindowFacts& window, std::vector<Action>& pending) {
    float scale = host::ui_scale();
    const WindowPalette& palette = window_palette(host::dark());
    // x ignores the window's padding so that the fill reaches the edge, while y is kept from the
    // cursor so that the panel follows what was drawn above it.
    ImVec2 origin(ImGui::GetWindowPos().x, ImGui::GetCursorScreenPos().y);
    float height = (58 + 4 + 4) * scale;
    ImGui::SetCursorScreenPos(origin);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[0].vec());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * scale, 4 * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0);
    // ImGui drops the padding of a child without a border unless AlwaysUseWindowPadding is set,
    // and the margins would be lost. The height of 66 points leaves exactly 58 for the buttons
    // between them.
    if (ImGui::BeginChild("##toolbar", ImVec2(ImGui::GetWindowWidth(), height), false,
                          ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse))
        toolbar(window, pending);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

}  // namespace vitrine::menu
