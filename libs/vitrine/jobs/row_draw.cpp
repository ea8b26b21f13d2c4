// The progress bar, the job buttons, the large progress row and the progress panel.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "vitrine/host/context.hpp"
#include "vitrine/jobs/draw.hpp"
#include "vitrine/jobs/text_draw.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::jobs {

namespace {

constexpr float panel_width = 440;  // points

// Turns growing time into a repeating ramp from 0 up to 1: 2.75 gives 0.75. The subtraction is
// done in double, so a long uptime does not coarsen the phase before it is narrowed to float.
float fractional(double value) { return static_cast<float>(value - std::floor(value)); }

}  // namespace

// The bar takes its width from the current item width, so callers set that first. The Dummy
// reserves the space in the layout and everything else is painted over it: the track, then a
// filled part from the left for a known fraction, or a travelling segment for an unknown one.
void progress_bar(bool determinate, Color colour, Color track, bool animate, float fraction) {
    const float s = host::ui_scale();
    const float width = std::max(ImGui::CalcItemWidth(), 1.0f), height = 8 * s;
    const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + width, min.y + height);
    ImGui::Dummy(ImVec2(width, height));
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(min, max, track.packed(), 4 * s);
    const double t = ImGui::GetTime();
    float fill_left = min.x, fill_right = min.x;
    if (determinate) {
        // NaN is replaced before the clamp, which would pass it on because every ordered
        // comparison with NaN is false.
        float f = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f);
        // Progress above zero shows at least 8 scaled units: at scale 1, 0.01 of a 400 wide bar
        // would be 4 and is drawn as 8. The outer min keeps this within a bar narrower than that.
        if (f > 0) fill_right = min.x + std::min(std::max(width * f, 8 * s), width);
    } else {
        float segment = width * 0.32f;
        // The segment enters from beyond the left edge and leaves past the right one. With a width
        // of 100 it is 32 long and its left runs from -32 to 100, once in about 1.4 seconds.
        float left = min.x + fractional(0.7 * t) * (width + segment) - segment;
        // Both ends are cut to the track; at the very start of a pass nothing is left, and the
        // test below skips the painting.
        fill_left = std::max(left, min.x);
        fill_right = std::min(left + segment, max.x);
    }
    if (fill_right > fill_left) {
        // A faint halo, 2 units larger on each side, goes under the solid fill.
        painter.AddRectFilled(ImVec2(fill_left - 2 * s, min.y - 2 * s), ImVec2(fill_right + 2 * s, max.y + 2 * s),
                              colour.faded(0.12f).packed(), 6 * s);
        painter.AddRectFilled(ImVec2(fill_left, min.y), ImVec2(fill_right, max.y), colour.packed(), 4 * s);
        float fill_width = fill_right - fill_left;
        // A pale band sweeps over the fill while the job runs. It starts one band left of the fill
        // and ends at its right edge: a fill of 100 gives a band of 50 moving from -50 to 100.
        // Fills of 24 units or less get none.
        if (determinate && animate && fill_width > 24 * s) {
            float band = std::min(fill_width * 0.5f, 60 * s);
            float left = fill_left + fractional(0.6 * t) * (fill_width + band) - band;
            // The band overhangs the fill at both ends of its sweep, so it is clipped to the
            // filled part.
            painter.PushClipRect(ImVec2(fill_left, min.y), ImVec2(fill_right, max.y), true);
            painter.AddRectFilled(ImVec2(left, min.y), ImVec2(left + band, max.y), IM_COL32(255, 255, 255, 46), 4 * s);
            painter.PopClipRect();
        }
    }
    // The motion is computed from the clock and shows only when frames are drawn, so a moving bar
    // asks for the next one in 33 ms, about 30 a second. A still bar asks for none.
    if (!determinate || animate) host::request_repaint_after(0.033);
}

// ImGui supplies only the hit area and the click; the look is painted by hand over the same
// rectangle. Returns true in the frame of the click.
bool icon_button(const char* glyph, const char* label, Color colour, const WindowPalette& palette, bool enabled) {
    const float s = host::ui_scale();
    ImVec2 glyph_size = text_size(glyph, 14, true), label_size = text_size(label, 13, false);
    float gap = 6 * s;
    // Sized to its content with 24 units of padding, but at least 104 wide: a glyph of 14 and a
    // label of 80 give 14 + 6 + 80 + 24 = 124 at scale 1.
    ImVec2 size(std::max(104 * s, glyph_size.x + gap + label_size.x + 24 * s), 32 * s);
    ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + size.x, min.y + size.y);
    ImGui::BeginDisabled(!enabled);
    // The label doubles as the ImGui id, so two buttons with the same label need different id
    // scopes around them.
    bool clicked = ImGui::InvisibleButton(label, size) && enabled;
    bool hovered = ImGui::IsItemHovered();
    ImGui::EndDisabled();
    widgets::report_item(widgets::ItemKind::Button, label);
    // The danger look is chosen by comparing colours, so passing the palette's danger colour is
    // enough to get the tinted fill and border.
    bool danger = colour == palette[tone::danger];
    Color fill = danger ? colour.faded(0.12f) : palette[tone::control_fill];
    Color stroke = danger ? colour.faded(0.35f) : palette[tone::border];
    if (hovered && enabled) fill = danger ? colour.faded(0.2f) : palette[3];
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(min, max, fill.packed(), 8 * s);
    painter.AddRect(min, max, stroke.packed(), 8 * s, 0, 1.0f);
    Color ink = enabled ? colour : colour.faded(0.45f);
    // Glyph, gap and label are centred as one block.
    float left = min.x + (size.x - glyph_size.x - gap - label_size.x) / 2;
    paint_text(painter, ImVec2(left, min.y + (size.y - glyph_size.y) / 2), glyph, 14, ink, true);
    paint_text(painter, ImVec2(left + glyph_size.x + gap, min.y + (size.y - label_size.y) / 2), label, 13, ink, false);
    if (hovered && enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return clicked;
}

// Lays the row out from top to bottom with explicit cursor positions and returns the button
// pressed in this frame, or nothing. It carries nothing out itself; the caller acts on the result.
std::optional<ProgressAction> progress_row(const JobView& view, const WindowPalette& palette, size_t waiting) {
    const float s = host::ui_scale();
    const JobStyle look = job_style(view.title);
    const Color look_colour = palette[look.colour], status = palette[status_colour(view)];
    const float width = std::max(ImGui::CalcItemWidth(), 1.0f);
    ImGui::PushID(view.title.c_str());
    // With item spacing at zero, the Dummy items below are the only vertical gaps between the
    // sections.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));

    // Header: the tile, the verb over the name, the percentage at the right.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(top, ImVec2(top.x + 42 * s, top.y + 42 * s), look_colour.faded(0.14f).packed(), 10 * s);
    ImVec2 glyph = text_size(look.glyph, 22, true);
    paint_text(painter, ImVec2(top.x + (42 * s - glyph.x) / 2, top.y + (42 * s - glyph.y) / 2), look.glyph, 22,
               look_colour, true);
    std::string percent = percent_text(view);
    // Room is set aside only when there is a percentage. In a 440 wide row at scale 1 that leaves
    // 440 - 46 - 64 = 330 for the verb and the name.
    float percent_width = percent.empty() ? 0 : 64 * s;
    ImGui::SetCursorScreenPos(ImVec2(top.x + 46 * s, top.y + 2 * s));
    ImGui::BeginGroup();
    float room = width - 46 * s - percent_width;
    text(view.verb(), 15, palette[tone::strong], room);
    text(view.name(), 12.5f, palette[tone::muted], room);
    ImGui::EndGroup();
    if (!percent.empty()) {
        ImVec2 size = text_size(percent.c_str(), 22, false);
        ImGui::SetCursorScreenPos(ImVec2(top.x + width - size.x, top.y + (42 * s - size.y) / 2));
        text(percent, 22, status);
    }
    // The percentage has moved the cursor, so it is set back to the left edge, no higher than the
    // bottom of the tile.
    ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(top.y + 42 * s, ImGui::GetCursorScreenPos().y)));

    ImGui::Dummy(ImVec2(0, 12 * s));
    bool finished = view.status == conveyor::JobStatus::Finished;
    // A finished job gets a full, still bar even if its total was never known.
    progress_bar(view.total_known || finished, status, palette[tone::control_fill],
                 view.status == conveyor::JobStatus::Running, finished ? 1.0f : view.fraction);
    ImGui::Dummy(ImVec2(0, 8 * s));

    StatusLine line = status_line(view);
    glyph_and_text(line.glyph, 13, line.text, 12.5f, palette[line.colour], 6, width);

    ImGui::Dummy(ImVec2(0, 12 * s));
    Figures shown = figures(view);
    const std::pair<const char*, const std::string*> columns[] = {{"ELAPSED", &shown.elapsed},
                                                                  {"REMAINING", &shown.remaining},
                                                                  {"SPEED", &shown.speed},
                                                                  {"PROCESSED", &shown.processed}};
    // Each column starts again at the same height and the tallest sets where the row goes on. At a
    // width of 440 a column is 110 wide and its value is cut at 106, so neighbours do not touch.
    float column_width = width / 4, columns_top = ImGui::GetCursorScreenPos().y, bottom = columns_top;
    for (size_t i = 0; i < 4; ++i) {
        ImGui::SetCursorScreenPos(ImVec2(top.x + column_width * float(i), columns_top));
        ImGui::BeginGroup();
        text(columns[i].first, 10, palette[tone::muted]);
        ImGui::Dummy(ImVec2(0, 2 * s));
        text(*columns[i].second, 12.5f, palette[tone::strong], column_width - 4 * s);
        ImGui::EndGroup();
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));

    if (waiting > 0) {
        ImGui::Dummy(ImVec2(0, 8 * s));
        glyph_and_text("\xEE\x91\xA6", 12, std::to_string(waiting) + " more waiting in the queue", 12,
                       palette[tone::muted], 6);  // U+E466
    }

    std::optional<ProgressAction> action;
    if (!view.ended()) {
        ImGui::Dummy(ImVec2(0, 14 * s));
        float row_top = ImGui::GetCursorScreenPos().y;
        if (icon_button("\xEE\x81\x9C", "Background", palette[tone::strong], palette, view.controllable))  // U+E05C
            action = ProgressAction::Background;
        bool paused = view.status == conveyor::JobStatus::Paused;
        const char* pause_glyph = paused ? "\xEE\x8F\x90" : "\xEE\x8E\x9E";  // U+E3D0, U+E39E
        const char* pause_label = paused ? "Resume" : "Pause";
        // The widths are needed before the buttons are drawn, to align them to the right. The 30
        // is icon_button's gap of 6 plus its padding of 24, so these formulas must change together
        // with its size.
        float cancel_width =
            std::max(104 * s, text_size("\xEE\x93\xB6", 14, true).x + text_size("Cancel", 13, false).x + 30 * s);
        float pause_width =
            std::max(104 * s, text_size(pause_glyph, 14, true).x + text_size(pause_label, 13, false).x + 30 * s);
        // With both buttons at their minimum in a 440 wide row, Pause starts at 440 - 104 - 8 -
        // 104 = 224 and Cancel at 336.
        ImGui::SetCursorScreenPos(ImVec2(top.x + width - cancel_width - 8 * s - pause_width, row_top));
        // A job waiting for an answer cannot be paused; its question has to be answered or the job
        // cancelled.
        bool can_pause = view.controllable && view.status != conveyor::JobStatus::WaitingForAnswer;
        if (icon_button(pause_glyph, pause_label, palette[tone::strong], palette, can_pause))
            action = paused ? ProgressAction::Resume : ProgressAction::Pause;
        ImGui::SetCursorScreenPos(ImVec2(top.x + width - cancel_width, row_top));
        if (icon_button("\xEE\x93\xB6", "Cancel", palette[tone::danger], palette))  // U+E4F6
            action = ProgressAction::Cancel;
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
    return action;
}

std::optional<ProgressAction> progress_panel(window::ArchiveWindow& window, app::AppShared& shared, const JobView* view,
                                             size_t waiting, const WindowPalette& palette) {
    const float s = host::ui_scale();
    ImGui::BeginGroup();
    // An empty item of full width keeps the group from shrinking around narrow content. The item
    // width pushed next is what progress_row and progress_bar read as their own width.
    ImGui::Dummy(ImVec2(panel_width * s, 0));
    ImGui::PushItemWidth(panel_width * s);
    show_prompt(window, shared, palette);
    std::optional<ProgressAction> action;
    // Without a job to show, the panel still gives the prompt its turn and returns no action.
    if (view != nullptr) action = progress_row(*view, palette, waiting);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    return action;
}

}  // namespace vitrine::jobs
