// The preview pane's drawing: header, content frame and properties of the selected row. Everything it
// shows comes from the window's PreviewContent; it decides nothing but the Hex/Auto choice.
#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "vitrine/drawing.hpp"
#include "vitrine/fonts.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/icons/glyphs.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/preview/hex_row.hpp"
#include "vitrine/preview/properties.hpp"
#include "vitrine/preview/refresh.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"
#include "vitrine/window/slots.hpp"

namespace vitrine::preview {

namespace {

using widgets::ItemKind;

// These are private-use code points written as UTF-8 bytes, so they need a font that carries
// matching glyphs; empty_state draws them with the Body font.
constexpr const char* GLYPH_EYE = "\xee\x88\xa0";             // U+E220
constexpr const char* GLYPH_FOLDER_OPEN = "\xee\x89\x96";     // U+E256
constexpr const char* GLYPH_FILE_DASHED = "\xee\x9c\x84";     // U+E704
constexpr const char* GLYPH_LOCK = "\xee\x8c\x88";            // U+E308
constexpr const char* GLYPH_WARNING_CIRCLE = "\xee\x93\xa2";  // U+E4E2

// A glyph, a title and an optional subtitle, centred as one block in the space left.
void empty_state(const char* glyph, const std::string& title, const std::string& subtitle,
                 const WindowPalette& palette) {
    const float s = host::ui_scale();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImFont* body = host::fonts()[TextStyle::Body];
    const float body_px = text_style_points(TextStyle::Body) * s;
    // The block's height is needed before drawing to find its top. At scale 1 with a 14-pixel body
    // font, a title alone gives 40 + 8 + 14 = 62, and a subtitle adds 4 + 14 to make 80. Each text
    // counts as one line here, but y advances by measured heights, so wrapped text still stacks
    // without overlap.
    const float block = 40 * s + 8 * s + body_px + (subtitle.empty() ? 0 : 4 * s + body_px);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    float y = top.y + std::max(0.0f, (avail.y - block) / 2);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    auto centred = [&](const std::string& text, ImFont* font, float px, Color color, ItemKind kind) {
        // The wrap width stays at 1 or more because ImGui takes 0 as no wrapping. Drawing uses the
        // same width as measuring, so that the reported rectangle matches the text.
        ImVec2 size = font->CalcTextSizeA(px, FLT_MAX, std::max(avail.x, 1.0f), text.c_str());
        ImVec2 at(top.x + std::max(0.0f, (avail.x - size.x) / 2), y);
        painter->AddText(font, px, at, color.packed(), text.c_str(), nullptr, std::max(avail.x, 1.0f));
        widgets::report_rect(kind, text, at, ImVec2(at.x + size.x, at.y + size.y));
        y += size.y;
    };
    centred(glyph, body, 40 * s, palette[8], ItemKind::Text);
    y += 8 * s;
    centred(title, body, body_px, palette[7], ItemKind::Text);
    if (!subtitle.empty()) {
        y += 4 * s;
        centred(subtitle, body, body_px, palette[8], ItemKind::Text);
    }
    // Draw-list calls do not move ImGui's cursor, so this item claims the space drawn on. The
    // password view relies on it to place its button below the block.
    ImGui::Dummy(ImVec2(avail.x, std::max(y - top.y, 1.0f)));
}

void spinner(const WindowPalette& palette) {
    const float s = host::ui_scale();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 centre(at.x + avail.x / 2, at.y + avail.y / 2);
    // The angle comes from the clock, so no state is kept between frames: 6 radians a second is
    // nearly one turn, and the 4.5-radian arc leaves a gap of about 1.8.
    const float radius = 10 * s, start = float(ImGui::GetTime()) * 6.0f;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PathArcTo(centre, radius, start, start + 4.5f, 24);
    painter->PathStroke(palette[8].packed(), 0, 2.5f * s);
    // The animation has to ask for its own next frame, here after a thirtieth of a second, as it
    // would otherwise stand still until something else caused a repaint.
    host::request_repaint_after(1.0 / 30);
}

void small_text(const std::string& text, Color color) {
    widgets::sized_text(text.c_str(), text_style_points(TextStyle::Small), color);
    widgets::report_item(ItemKind::Text, text);
}

// A virtual list: only the lines in view are laid out.
template <class DrawLine>
void virtual_lines(const char* id, size_t count, DrawLine draw_line) {
    ImGui::BeginChild(id, ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushFont(host::fonts()[TextStyle::Monospace]);
    // Must equal the height draw_line really advances by, or the rows would drift from the scroll
    // position. It is measured after the font push because it depends on that font.
    const float row = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    const float top = ImGui::GetScrollY(), bottom = top + ImGui::GetWindowHeight();
    const size_t first = std::min(count, size_t(std::floor(top / row)));
    // With rows 20 high, a scroll of 100 and a window of 200, first is 5 and last is 15 + 1 = 16,
    // so indices 5 to 15 are drawn. Clamping to count keeps the loop in range when the list is
    // shorter than the view.
    const size_t last = std::min(count, size_t(std::ceil(bottom / row)) + 1);
    ImGui::SetCursorPosY(float(first) * row);
    for (size_t i = first; i < last; ++i) draw_line(i);
    // Moving to the full height and placing an empty item there makes ImGui count the undrawn
    // lines into the content size, so the scrollbar spans the whole list.
    ImGui::SetCursorPosY(float(count) * row);
    ImGui::Dummy(ImVec2(1, 0));
    ImGui::PopFont();
    ImGui::EndChild();
}

// The text view; true when "Hex" was clicked.
bool text_view(const Text& text, const WindowPalette& palette) {
    small_text(lines_header(text.lines->size()), palette[8]);
    if (text.truncated) {
        ImGui::SameLine();
        badge("first 256 KB", palette[15]);
    }
    ImGui::SameLine();
    bool hex = ImGui::SmallButton("Hex");
    widgets::report_item(ItemKind::Button, "Hex");
    const std::vector<std::string>& lines = *text.lines;
    virtual_lines("##preview_text", lines.size(), [&](size_t i) {
        const float s = host::ui_scale();
        // Changes the horizontal gap between number and text alone. The vertical spacing must stay
        // as it is, because virtual_lines has already used it for its row height.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, ImGui::GetStyle().ItemSpacing.y));
        std::string number = fmt::format("{:>4}", i + 1);
        ImGui::TextColored(palette[8].faded(0.6f).vec(), "%s", number.c_str());
        ImGui::SameLine();
        ImGui::TextUnformatted(lines[i].data(), lines[i].data() + lines[i].size());
        // The test is on the line's index, not its place on screen: lines after the first 64 are
        // not reported, however far the view is scrolled.
        if (i < 64) widgets::report_item(ItemKind::Text, number + " " + lines[i]);
        ImGui::PopStyleVar();
    });
    return hex;
}

// The hex view; true when "Auto" was clicked.
bool hex_view(const Hex& hex, bool forced, const WindowPalette& palette) {
    small_text(hex_header(hex.bytes->size(), hex.size), palette[8]);
    bool automatic = false;
    // Offered only when hex was asked for. A dump the loader chose by itself, say because of a
    // zero byte, has no other view to go back to.
    if (forced) {
        ImGui::SameLine();
        automatic = ImGui::SmallButton("Auto");
        widgets::report_item(ItemKind::Button, "Auto");
    }
    virtual_lines("##preview_hex", size_t(hex_row_count(hex.bytes->size())), [&](size_t i) {
        // The base is 0 because the held bytes start at the item's first byte; row 2 is thus
        // labelled 00000020.
        std::string line = hex_row(*hex.bytes, i, 0);
        ImGui::TextUnformatted(line.c_str());
        if (i < 64) widgets::report_item(ItemKind::Text, line);
    });
    return automatic;
}

void header(const viewer::Row& row, const WindowPalette& palette) {
    const float s = host::ui_scale();
    icons::Glyph glyph = icons::glyph_for_name(row.name, row.is_folder, palette);
    widgets::sized_text(glyph.text.c_str(), 26, glyph.color, false, true);
    ImGui::SameLine();
    ImGui::BeginGroup();
    const std::string name(row.name);
    const float room = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImFont* heading = host::fonts()[TextStyle::Heading];
    const float px = 14 * s;
    std::string shown = name;
    bool cut = false;
    while (shown.size() > 1 && heading->CalcTextSizeA(px, FLT_MAX, 0, (shown + "\u2026").c_str()).x > room &&
           heading->CalcTextSizeA(px, FLT_MAX, 0, shown.c_str()).x > room) {
        // Cut at a character boundary.
        do shown.pop_back();
        while (!shown.empty() && (uint8_t(shown.back()) & 0xc0) == 0x80);
        if (!shown.empty()) shown.pop_back();
        cut = true;
    }
    if (cut) shown += "\u2026";
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = heading->CalcTextSizeA(px, FLT_MAX, 0, shown.c_str());
    ImGui::GetWindowDrawList()->AddText(heading, px, at, palette[7].packed(), shown.c_str());
    // The name was painted straight onto the draw list; this item of the same size gives it a
    // place in the layout and gives the hover test below something to hit.
    ImGui::Dummy(size);
    widgets::report_item(ItemKind::Text, shown);
    if (cut && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", name.c_str());
    std::string detail = size_and_type(row);
    widgets::sized_text(detail.c_str(), 12, palette[8]);
    widgets::report_item(ItemKind::Text, detail);
    ImGui::EndGroup();
}

// The content frame's body; true when the Hex/Auto choice was flipped.
bool body(ArchiveWindow& window, const viewer::Row& row, const WindowPalette& palette) {
    PreviewState& preview = window.preview;
    // Decided from the row before the content is looked at, so a folder shows the same view
    // whatever preview.content holds.
    if (row.is_folder) {
        empty_state(GLYPH_FOLDER_OPEN, "Folder", "", palette);
        return false;
    }
    // The text and hex views hand back their button's click; the other states, including Empty,
    // which draws nothing, end at the final return false.
    return std::visit(
        [&](const auto& content) {
            using C = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<C, Loading>) {
                spinner(palette);
            } else if constexpr (std::is_same_v<C, Image>) {
                const ImVec2 avail = ImGui::GetContentRegionAvail();
                auto [w, h] = fitted_picture(float(content.width), float(content.height), avail.x, avail.y);
                const ImVec2 at = ImGui::GetCursorScreenPos();
                const ImVec2 min(std::round(at.x + (avail.x - w) / 2), std::round(at.y + (avail.y - h) / 2));
                ImGui::GetWindowDrawList()->AddImage(ImTextureID(uintptr_t(content.texture)), min,
                                                     ImVec2(min.x + w, min.y + h));
                widgets::report_rect(ItemKind::Text, "preview image", min, ImVec2(min.x + w, min.y + h));
            } else if constexpr (std::is_same_v<C, Text>) {
                return text_view(content, palette);
            } else if constexpr (std::is_same_v<C, Hex>) {
                return hex_view(content, preview.hex, palette);
            } else if constexpr (std::is_same_v<C, Message>) {
                empty_state(GLYPH_FILE_DASHED, content.text, "", palette);
            } else if constexpr (std::is_same_v<C, PasswordRequired>) {
                empty_state(GLYPH_LOCK, "Password required", "", palette);
                const float w = ImGui::CalcTextSize("Enter password").x + 2 * ImGui::GetStyle().FramePadding.x;
                // Centres the button in the width left: in 300 pixels, a 120-pixel button moves
                // right by (300 - 120) / 2 = 90. One wider than the area stays at the left edge.
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                                     std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) / 2));
                if (widgets::accent_button("Enter password")) window.unlock_dismissed = false;
                widgets::report_item(ItemKind::Button, "Enter password");
            } else if constexpr (std::is_same_v<C, Failed>) {
                empty_state(GLYPH_WARNING_CIRCLE, "Cannot preview", content.text, palette);
            }
            return false;
        },
        preview.content);
}

void properties(const viewer::Row& row, const WindowPalette& palette) {
    const float s = host::ui_scale();
    auto rows = property_rows(row);
    if (rows.empty()) return;
    // Pushed before BeginTable so that it applies to the cells, and popped even when BeginTable
    // returns false. EndTable, by contrast, may only follow a true return.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6 * s, 2 * s));
    if (ImGui::BeginTable("##preview_properties", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        for (const auto& [label, value] : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            widgets::sized_text(label.c_str(), 12, palette[8]);
            widgets::report_item(ItemKind::Text, label);
            ImGui::TableNextColumn();
            widgets::sized_text(value.c_str(), 12, palette[7]);
            widgets::report_item(ItemKind::Text, value);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

void preview_pane(ArchiveWindow& window, host::Host&, app::AppShared&) {
    const WindowPalette& palette = window_palette(host::dark());
    widgets::ReportScope scope("preview");
    const viewer::Row* row = selected_row(window);
    if (!row) {
        empty_state(GLYPH_EYE, "Nothing selected", "Select a file to preview it", palette);
        return;
    }
    const float s = host::ui_scale();
    header(*row, palette);
    ImGui::Dummy(ImVec2(0, 6 * s));
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Leaves 150 scaled units for the gap and the properties, but keeps at least 120 for the
    // content: at scale 1, 600 available gives 450, while 200 gives 120 rather than 50.
    const float height = std::max(avail.y - 150 * s, 120 * s);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[0].vec());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("##preview_content", ImVec2(avail.x, height), false, ImGuiWindowFlags_NoScrollbar);
    bool flip = body(window, *row, palette);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8 * s));
    properties(*row, palette);
    // Applied last because body visits window.preview.content while drawing; a reset during that
    // visit could take away the very text or bytes being drawn.
    if (flip) {
        window.preview.hex = !window.preview.hex;
        window::reset_preview(window.preview);
    }
}

}  // namespace vitrine::preview
