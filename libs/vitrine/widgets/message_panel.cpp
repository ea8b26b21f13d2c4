/*
 * Stacks a glyph, a title and an optional text below a gap that grows with the view, each centred
 * by one helper.
 */
#include "vitrine/widgets/message_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "vitrine/host/context.hpp"
#include "vitrine/jobs/text_draw.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::widgets {

namespace {
// One line centred in the available width.
void centred(std::string_view text, float points, Color colour, bool icons) {
    ImVec2 size = jobs::text_size(text, points, icons);
    float room = ImGui::GetContentRegionAvail().x;
    ImVec2 at = ImGui::GetCursorScreenPos();
    // A line wider than the room starts at the left edge instead of being shifted out of it.
    at.x += std::max((room - size.x) / 2, 0.0f);
    jobs::paint_text(*ImGui::GetWindowDrawList(), at, text, points, colour, icons);
    ImGui::Dummy(ImVec2(room, size.y));
    report_item(ItemKind::Text, text);
}
}  // namespace

void message_panel(const char* glyph, std::string_view title, std::string_view text) {
    const float s = host::ui_scale();
    bool dark = host::dark();
    Color red = dark ? Color{255, 107, 107} : Color{220, 38, 38};
    // Worked out in points, so that the minimum follows the scale: 600 pixels at scale 2 are 300
    // points, giving a gap of 90 points, drawn as 180 pixels.
    float space = std::max(0.3f * ImGui::GetContentRegionAvail().y / s, 12.0f);
    ImGui::Dummy(ImVec2(0, std::round(space * 32) / 32 * s));
    centred(glyph, 40, red.faded(0.6f), true);
    centred(title, 15, window_palette(dark)[7], false);
    if (!text.empty()) centred(text, 13.5f, red, false);
}

}  // namespace vitrine::widgets
