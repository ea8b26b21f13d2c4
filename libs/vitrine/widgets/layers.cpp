/*
 * Raises the current ImGui window to the display front unless it is already last, and so topmost,
 * in the window list.
 */
#include "vitrine/widgets/layers.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace vitrine::widgets {

void stay_above_backdrop() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (GImGui->Windows.back() != window) ImGui::BringWindowToDisplayFront(window);
}

}  // namespace vitrine::widgets
