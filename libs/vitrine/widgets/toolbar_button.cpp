/*
 * Draws a toolbar button and collects clicks instead of acting on them: the action of a pressed,
 * enabled button is appended to the caller's list. The highlight's strength is kept per item in
 * ImGui's state storage and moved a step each frame, with repaints requested until it settles.
 */
#include "vitrine/widgets/toolbar_button.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "vitrine/host/context.hpp"
#include "vitrine/host/native_window.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::widgets {

ImFont* toolbar_font() {
    // The host's fonts are asked for only while a window is being drawn; otherwise, or when the
    // host has no such font, ImGui's current font is used.
    ImFont* font = host::window_being_drawn() != nullptr ? host::fonts()[TextStyle::Body] : nullptr;
    return font != nullptr ? font : ImGui::GetFont();
}

float step_fade(float value, bool on, float delta_seconds) {
    // A 0.03 s frame is a quarter of the 0.12 s fade, so 0.9 going up is capped at 1 and 0.9 going
    // down becomes 0.65.
    float step = delta_seconds / toolbar_fade_seconds;
    return on ? std::min(1.0f, value + step) : std::max(0.0f, value - step);
}

void toolbar_button(std::vector<viewer::Action>& clicked, const char* icon, const char* label, Color color,
                    bool enabled, viewer::Action action) {
    float scale = host::ui_scale();
    const WindowPalette& palette = window_palette(host::dark());
    ImGui::PushID(label);
    ImVec2 size(70 * scale, 58 * scale);
    ImVec2 min = ImGui::GetCursorScreenPos();
    // A disabled button still takes the pointer's hover, so it shows nothing under it.
    bool pressed = ImGui::InvisibleButton("##toolbar", size);
    report_item(ItemKind::Button, label);
    bool hovered = ImGui::IsItemHovered();
    // The mouse test leaves out a press from the keyboard, which also makes the item active.
    bool held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    bool focused = ImGui::IsItemFocused();

    float* fade = ImGui::GetStateStorage()->GetFloatRef(ImGui::GetItemID(), 0.0f);
    // A button that becomes disabled while highlighted gets the target 0 and fades out instead of
    // going dark at once.
    float target = enabled && (hovered || focused) ? 1.0f : 0.0f;
    if (*fade != target) {
        *fade = step_fade(*fade, target > 0, ImGui::GetIO().DeltaTime);
        host::request_repaint_after(0);
    }

    if (ImGui::IsItemVisible()) {
        ImDrawList* painter = ImGui::GetWindowDrawList();
        ImVec2 max(min.x + size.x, min.y + size.y);
        if (*fade > 0) {
            Color fill = held ? palette[3] : palette[2];
            painter->AddRectFilled(ImVec2(min.x + 2 * scale, min.y + 2 * scale),
                                   ImVec2(max.x - 2 * scale, max.y - 2 * scale), fill.faded(*fade).packed(),
                                   10 * scale);
        }
        ImFont* font = toolbar_font();
        float strength = enabled ? 1.0f : toolbar_disabled_strength;
        float icon_pixels = 25 * scale;
        ImVec2 icon_size = font->CalcTextSizeA(icon_pixels, FLT_MAX, 0, icon);
        // The icon is centred 21 points below the top edge and the label 12 points above the
        // bottom edge, so labels line up whatever the glyph's height.
        painter->AddText(font, icon_pixels,
                         ImVec2(min.x + (size.x - icon_size.x) / 2, min.y + 21 * scale - icon_size.y / 2),
                         color.faded(strength).packed(), icon);
        float label_pixels = 12 * scale;
        ImVec2 label_size = font->CalcTextSizeA(label_pixels, FLT_MAX, 0, label);
        painter->AddText(font, label_pixels,
                         ImVec2(min.x + (size.x - label_size.x) / 2, max.y - 12 * scale - label_size.y / 2),
                         palette[7].faded(enabled ? 0.9f : toolbar_disabled_strength).packed(), label);
    }
    if (enabled && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The item still reports presses when disabled, so enabled has to be tested here as well.
    if (enabled && pressed) clicked.push_back(std::move(action));
    ImGui::PopID();
}

}  // namespace vitrine::widgets
