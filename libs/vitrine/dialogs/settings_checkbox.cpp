/*
 * Draws the toolkit's checkbox with the settings pages' rounding and border, undoing each style
 * push before it returns.
 */
#include "vitrine/dialogs/settings_checkbox.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "vitrine/host/context.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"

namespace vitrine::dialogs {

bool settings_checkbox(bool& value, bool mixed, const char* label) {
    float scale = host::ui_scale();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4 * scale);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, widgets::current_palette()[5].vec());
    // `mixed` is a copy the click cannot alter, so this push and the pop below happen together or
    // not at all.
    if (mixed) ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, true);
    bool changed = ImGui::Checkbox(label, &value);
    if (mixed) ImGui::PopItemFlag();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    return changed;
}

}  // namespace vitrine::dialogs
