/*
 * Draws the About box with ImGui: logo, centred text lines and a row of clickable links. Layout
 * widths are kept in unscaled units and multiplied by the UI scale when the cursor is placed.
 * about_window measures the links first, as the content width that centres the other parts depends
 * on them.
 */
#include "vitrine/about.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include <spdlog/spdlog.h>

#include "osbridge/desktop.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/logo.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine {

namespace {

// Reserved names until the project's pages exist.
constexpr std::array<AboutLink, 3> links = {{
    {"Project page", "https://zarnik.example/"},
    {"Terms of use", "https://zarnik.example/terms"},
    {"Privacy policy", "https://zarnik.example/privacy"},
}};

// Unscaled, like the link widths passed to the functions below.
constexpr float link_gap = 16;
constexpr const char* external_link_glyph = "\xee\x97\x9e";  // U+E5DE arrow-square-out

// Takes content_width unscaled but measures text in pixels with the current font, so a font must
// be pushed before the call. Text wider than the content starts at the left edge.
void centred_text(const std::string& text, float content_width, float s) {
    float width = ImGui::CalcTextSize(text.c_str()).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (content_width * s - width) / 2));
    ImGui::TextUnformatted(text.c_str());
    widgets::report_item(widgets::ItemKind::Text, text);
}

// Used for both measuring and drawing, so the two widths agree.
std::string link_text(const AboutLink& link) { return std::string(link.label) + " " + external_link_glyph; }

}  // namespace

std::span<const AboutLink> about_links() { return links; }

float about_links_row_width(std::span<const float> link_widths) {
    float sum = std::accumulate(link_widths.begin(), link_widths.end(), 0.0f);
    // The test for empty keeps size() - 1 from wrapping around.
    return sum + link_gap * float(link_widths.empty() ? 0 : link_widths.size() - 1);
}

float about_content_width(std::span<const float> link_widths) {
    // The 32 equals the two gaps between three links. Widths 100, 90 and 110 give 332; three of 60
    // give 212, raised to 280, and the row is then indented by 34.
    return std::max(std::accumulate(link_widths.begin(), link_widths.end(), 0.0f) + 32, 280.0f);
}

void about_window(host::Host& host) {
    const float s = host::ui_scale();
    std::array<float, links.size()> widths{};
    for (size_t i = 0; i < links.size(); ++i) widths[i] = ImGui::CalcTextSize(link_text(links[i]).c_str()).x / s;
    const float content = about_content_width(widths);
    const float start_x = ImGui::GetCursorPosX();

    ImGui::SetCursorPosX(start_x + (content - 64) / 2 * s);
    draw_logo(host, 64);
    ImGui::PushFont(host::fonts()[TextStyle::Heading]);
    centred_text("Zarnik", content, s);
    ImGui::PopFont();
    // centred_text adds to the current position, so the cursor goes back to the left edge first.
    ImGui::SetCursorPosX(start_x);
    centred_text("Version 0.1.2", content, s);
    ImGui::SetCursorPosX(start_x);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    centred_text("Velmora", content, s);
    ImGui::PopStyleColor();
    // Claims the full content width, which the centred lines alone might not reach.
    ImGui::Dummy(ImVec2(content * s, 8 * s));

    ImGui::SetCursorPosX(start_x + (content - about_links_row_width(widths)) / 2 * s);
    for (size_t i = 0; i < links.size(); ++i) {
        // Replaces ImGui's default spacing, so the drawn row matches about_links_row_width.
        if (i > 0) ImGui::SameLine(0, link_gap * s);
        std::string text = link_text(links[i]);
        ImGui::PushStyleColor(ImGuiCol_Text, theme_visuals(host::dark()).hyperlink.vec());
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
        widgets::report_item(widgets::ItemKind::Link, links[i].label);
        // This and the click test refer to the last submitted item, so no other item may come
        // between the text and them.
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::IsItemClicked()) {
            osbridge::open_with_default_app(std::string(links[i].address),
                                            [](std::expected<void, osbridge::Error> done) {
                                                if (!done)
                                                    spdlog::warn("cannot open the link: {}", done.error().message);
                                            });
        }
    }
}

}  // namespace vitrine
