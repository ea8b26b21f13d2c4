/*
 * Paints a clickable tile whose background and icon follow a hover value between 0 and 1. That
 * value is kept in ImGui's state storage under the tile's id, and frames are requested until it
 * reaches its target.
 */
#include "vitrine/widgets/tiles.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::widgets {

float hover_amount(bool hovered_or_focused, ImGuiID id, float seconds) {
    // A new id starts at 0, so an item that first appears under the pointer still fades in.
    float* value = ImGui::GetStateStorage()->GetFloatRef(id, 0.0f);
    float target = hovered_or_focused ? 1.0f : 0.0f;
    if (*value != target) {
        // With 0.12 seconds, a 0.03 s frame moves the value by a quarter; clamping to the target
        // ends the repaints.
        float step = ImGui::GetIO().DeltaTime / seconds;
        *value = target > *value ? std::min(target, *value + step) : std::max(target, *value - step);
        host::request_repaint_after(0);
    }
    return *value;
}

bool action_tile(const char* glyph, const char* label, Color colour, const WindowPalette& palette) {
    const float s = host::ui_scale();
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 size(160 * s, 64 * s);
    // The button's own name is the same for all tiles, so the label tells their ids apart.
    ImGui::PushID(label);
    bool clicked = ImGui::InvisibleButton("##tile", size);
    ImGui::PopID();
    report_item(ItemKind::Button, label);
    float t = hover_amount(ImGui::IsItemHovered() || ImGui::IsItemFocused(), ImGui::GetItemID(), 0.12f);
    ImVec2 max(min.x + size.x, min.y + size.y);
    // Blends from a to b, rounding to the nearest value: 40 to 60 at t = 0.5 gives 50.
    auto mix = [t](uint8_t a, uint8_t b) { return uint8_t(std::min(255.0f, a * (1 - t) + b * t + 0.5f)); };
    Color panel = palette[1], hover = palette[2];
    Color fill{mix(panel.r, hover.r), mix(panel.g, hover.g), mix(panel.b, hover.b), 255};
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(min, max, fill.packed(), 10 * s);
    // Half a pixel inwards puts the outline on pixel centres.
    painter->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), palette[4].packed(),
                     10 * s, 0, 1 * s);
    ImFont* font = host::fonts()[TextStyle::Body];
    const float mid = min.y + size.y / 2;
    ImVec2 icon = font->CalcTextSizeA(24 * s, FLT_MAX, 0, glyph);
    // The icon is centred 26 points from the left edge and rises by up to 1.5 points as the
    // highlight grows.
    painter->AddText(font, 24 * s, ImVec2(min.x + 26 * s - icon.x / 2, mid - 1.5f * t * s - icon.y / 2),
                     colour.packed(), glyph);
    ImVec2 text = font->CalcTextSizeA(13.5f * s, FLT_MAX, 0, label);
    painter->AddText(font, 13.5f * s, ImVec2(min.x + 50 * s, mid - text.y / 2), palette[7].packed(), label);
    return clicked;
}

}  // namespace vitrine::widgets
