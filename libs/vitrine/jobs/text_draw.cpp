/*
 * Measures, shortens and paints single lines of text and icon glyphs for the job views. text and
 * glyph_and_text cut a string with elided, reserve its space with a Dummy, paint over that space
 * and report what is shown. Sizes come in as points and are multiplied by the UI scale in both
 * text_size and paint_text, so measuring and painting agree.
 */
#include "vitrine/jobs/text_draw.hpp"

#include <algorithm>
#include <cfloat>

#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::jobs {

namespace {

ImFont* font(bool icons) { return icons ? host::fonts().icon_fill : host::fonts()[TextStyle::Body]; }

}  // namespace

ImVec2 text_size(std::string_view text, float points, bool icons) {
    // No width limit and no wrapping, so the result is the size of the text as given.
    return font(icons)->CalcTextSizeA(points * host::ui_scale(), FLT_MAX, 0, text.data(), text.data() + text.size());
}

void paint_text(ImDrawList& painter, ImVec2 at, std::string_view text, float points, Color colour, bool icons) {
    painter.AddText(font(icons), points * host::ui_scale(), at, colour.packed(), text.data(),
                    text.data() + text.size());
}

std::string elided(std::string_view text, float points, float max_width) {
    // A limit of zero or less means no limit.
    if (max_width <= 0 || text_size(text, points, false).x <= max_width) return std::string(text);
    constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    float room = max_width - text_size(ellipsis, points, false).x;
    size_t end = text.size();
    // Drops characters from the end until the rest fits beside the ellipsis. If none fits, the
    // ellipsis stands alone, even where it is wider than the limit.
    while (end > 0) {
        do --end;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);  // not inside a character
        if (text_size(text.substr(0, end), points, false).x <= room) break;
    }
    return std::string(text.substr(0, end)) + std::string(ellipsis);
}

void text(std::string_view shown_text, float points, Color colour, float max_width) {
    std::string shown = elided(shown_text, points, max_width);
    // Read before the Dummy, which moves the cursor on.
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImVec2 size = text_size(shown, points, false);
    ImGui::Dummy(ImVec2(size.x, std::max(size.y, 1.0f)));
    paint_text(*ImGui::GetWindowDrawList(), at, shown, points, colour, false);
    if (!shown.empty()) widgets::report_item(widgets::ItemKind::Text, shown);
}

void glyph_and_text(const char* glyph, float glyph_points, std::string_view shown_text, float text_points, Color colour,
                    float gap, float max_width) {
    const float s = host::ui_scale();
    ImVec2 glyph_size = text_size(glyph, glyph_points, true);
    // Kept at 1 or more when a limit is given, because elided would take 0 as no limit and let the
    // text overflow.
    float room = max_width > 0 ? std::max(max_width - glyph_size.x - gap * s, 1.0f) : 0;
    std::string shown = elided(shown_text, text_points, room);
    ImVec2 size = text_size(shown, text_points, false);
    ImVec2 at = ImGui::GetCursorScreenPos();
    float height = std::max(glyph_size.y, size.y);
    ImGui::Dummy(ImVec2(glyph_size.x + gap * s + size.x, height));
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    // Glyph and text are each centred on the taller of the two: heights of 20 and 14 put the text
    // 3 lower.
    paint_text(painter, ImVec2(at.x, at.y + (height - glyph_size.y) / 2), glyph, glyph_points, colour, true);
    paint_text(painter, ImVec2(at.x + glyph_size.x + gap * s, at.y + (height - size.y) / 2), shown, text_points, colour,
               false);
    if (!shown.empty()) widgets::report_item(widgets::ItemKind::Text, shown);
}

}  // namespace vitrine::jobs
