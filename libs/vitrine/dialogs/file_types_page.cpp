// The File types page: the kinds of archive this program can be the desktop's default application
// for, in three groups, with the bar that ticks them in bulk and applies them.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "vitrine/dialogs/settings_controls.hpp"
#include "vitrine/dialogs/settings_window.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::dialogs {

namespace {

// A box over a set of extensions: ticked when all are, mixed when some are; a click gives them all
// the box's new value.
void extensions_box(FileTypesState& state, std::span<const std::string_view> extensions, const char* label) {
    Ticks ticks = ticks_of(state, extensions);
    bool value = ticks.all;
    if (reported_checkbox(value, ticks.some, label)) set_ticks(state, extensions, value);
    if (keeps_unticked_default(state, extensions)) hover(KEPT_DEFAULT_HOVER);
}

void kind_cell(FileTypesState& state, const FileKind& kind) {
    float scale = host::ui_scale();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6 * scale, ImGui::GetStyle().ItemSpacing.y));
    std::string label(kind.label);
    extensions_box(state, kind.extensions, label.c_str());
    ImGui::SameLine();
    // Level with the box's label, whose line is one control high.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ImGui::GetFrameHeight() - 11.5f * scale) / 2);
    palette_text(extensions_text(kind.extensions), 8, 11.5f);
    if (auto all = extensions_hover(kind.extensions)) hover(*all);
    ImGui::PopStyleVar();
}

void group_card(FileTypesState& state, const FileTypeGroup& group, size_t index) {
    float scale = host::ui_scale();
    std::string card_id = "file_types_card_" + std::to_string(index);
    widgets::begin_card(card_id.c_str());
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0));
    std::vector<std::string_view> extensions = group_extensions(group);
    std::string title(group.title);
    // The group's title in strong text and the group title colour.
    ImGui::PushStyleColor(ImGuiCol_Text, widgets::current_palette()[7].vec());
    extensions_box(state, extensions, title.c_str());
    ImGui::PopStyleColor();
    ImGui::Separator();

    std::string grid_id = "file_types_grid_" + std::to_string(index);
    float column = std::max(120.0f, ImGui::GetContentRegionAvail().x / scale / 2 - 12) * scale;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6 * scale, 3 * scale));  // 12 x 6 between cells
    if (ImGui::BeginTable(grid_id.c_str(), 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("left", ImGuiTableColumnFlags_WidthFixed, column);
        ImGui::TableSetupColumn("right", ImGuiTableColumnFlags_WidthFixed, column);
        for (size_t i = 0; i < group.kinds.size(); ++i) {
            if (i % 2 == 0) ImGui::TableNextRow();
            ImGui::TableNextColumn();
            kind_cell(state, group.kinds[i]);
        }
        if (group.kinds.size() % 2 == 1) {
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("");
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    widgets::end_card();
}

}  // namespace

void file_types_page(FileTypesState& state, osbridge::default_apps::Store& store) {
    float scale = host::ui_scale();
    ensure_read(state, store);
    size_t pending = pending_changes(state);

    // The bar: the bulk buttons on the left, Apply on the right.
    bool common = ImGui::Button("Common");
    widgets::report_item(widgets::ItemKind::Button, "Common");
    ImGui::SameLine();
    bool all = ImGui::Button("All");
    widgets::report_item(widgets::ItemKind::Button, "All");
    ImGui::SameLine();
    bool none = ImGui::Button("None");
    widgets::report_item(widgets::ItemKind::Button, "None");
    const char* apply_label = "Apply";
    float apply_width = std::max(80 * scale, ImGui::CalcTextSize(apply_label).x + 2 * ImGui::GetStyle().FramePadding.x);
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - apply_width));
    bool apply = widgets::primary_button(apply_label, pending > 0);
    widgets::report_item(widgets::ItemKind::Button, apply_label);
    if (common) tick_common(state);
    if (all) tick_all(state);
    if (none) tick_none(state);
    if (apply) apply_file_types(state, store);

    if (state.message) palette_text(*state.message, 16);
    ImGui::Dummy(ImVec2(0, 4 * scale));

    ImGui::BeginChild("file_types_scroll", ImVec2(0, 0), false, 0);
    {
        PageFrame frame;
        for (size_t i = 0; i < FILE_TYPE_GROUPS.size(); ++i) {
            group_card(state, FILE_TYPE_GROUPS[i], i);
            ImGui::Dummy(ImVec2(0, 6 * scale));
        }
    }
    ImGui::EndChild();
}

}  // namespace vitrine::dialogs
