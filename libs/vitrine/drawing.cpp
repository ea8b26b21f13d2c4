/*
 * Paints the badge and the progress ring straight into ImGui draw lists, scaling their fixed sizes
 * by the interface scale. The ring's arc is computed apart from its painting, so its points can be
 * had without a draw list.
 */
#include "vitrine/drawing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vitrine/host/context.hpp"

namespace vitrine {

namespace {
constexpr float ring_stroke = 2.5f;
}

bool badge(const char* text, Color color) {
    float scale = host::ui_scale();
    ImFont* font = host::fonts()[TextStyle::Small];
    float size = 11.0f * host::ui_scale();
    ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0, text);
    ImVec2 box(text_size.x + 14 * scale, text_size.y + 6 * scale);
    ImVec2 min = ImGui::GetCursorScreenPos();
    // Reserves the badge's box and becomes the item that IsItemHovered asks about at the end. The
    // cursor is read before it, since Dummy moves the cursor.
    ImGui::Dummy(box);
    ImVec2 max(min.x + box.x, min.y + box.y);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(min, max, color.faded(0.14f).packed(), 6 * scale);
    painter->AddText(font, size, ImVec2(min.x + (box.x - text_size.x) / 2, min.y + (box.y - text_size.y) / 2),
                     color.packed(), text);
    return ImGui::IsItemHovered();
}

std::vector<ImVec2> progress_ring_arc(bool determinate, ImVec2 centre, float radius, float fraction, double time) {
    constexpr double two_pi = 2 * std::numbers::pi;
    double start = 0, sweep = 0;
    if (determinate) {
        sweep = std::clamp(fraction, 0.0f, 1.0f) * two_pi;
        // A fraction below about 0.0016 gives no arc, and the ring shows its bare track.
        if (sweep <= 0.01) return {};
        start = -std::numbers::pi / 2;
    } else {
        // Turns 4 radians a second, a full turn in about 1.6 seconds; the fraction plays no part
        // here.
        start = time * 4.0;
        sweep = 1.7592919;
    }
    // 48 segments make a full turn: a fraction of 0.5 gives 24 segments and 25 points.
    int segments = std::max(static_cast<int>(std::ceil(sweep / two_pi * 48)), 2);
    std::vector<ImVec2> points;
    points.reserve(static_cast<size_t>(segments) + 1);
    for (int i = 0; i <= segments; ++i) {
        double angle = start + sweep * i / segments;
        points.emplace_back(centre.x + radius * static_cast<float>(std::cos(angle)),
                            centre.y + radius * static_cast<float>(std::sin(angle)));
    }
    return points;
}

void progress_ring(ImDrawList& painter, bool determinate, Color arc, Color track, ImVec2 centre, float radius,
                   float fraction, double time) {
    float stroke = ring_stroke * host::ui_scale();
    painter.AddCircle(centre, radius, track.packed(), 48, stroke);
    std::vector<ImVec2> points = progress_ring_arc(determinate, centre, radius, fraction, time);
    if (!points.empty())
        painter.AddPolyline(points.data(), static_cast<int>(points.size()), arc.packed(), ImDrawFlags_None, stroke);
}

}  // namespace vitrine
