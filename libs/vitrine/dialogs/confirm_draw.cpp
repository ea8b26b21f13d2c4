// Drawing the window's confirmation: the archive deletion, the disk deletion and the shrink-extract
// dialogs, each a modal over the window.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "vitrine/dialogs/confirm.hpp"
#include "vitrine/dialogs/modal.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::dialogs {

namespace {

namespace fs = std::filesystem;

// Both glyphs lie in Unicode's private-use area, so only the font that draws them gives them a
// shape; after a change of that font these bytes need checking again.
constexpr const char* warning_glyph = "\xEE\x93\xA0";  // U+E4E0
constexpr const char* trash_glyph = "\xEE\x92\xA6";    // U+E4A6

// Draws body text and then reports the same string. Wrapping is the default; pass false when the
// line shares its row with another item, as the checking line does beside the spinner.
void text(const std::string& line, Color color, bool wrap = true) {
    widgets::sized_text(line.c_str(), text_style_points(TextStyle::Body), color, wrap);
    widgets::report_item(widgets::ItemKind::Text, line);
}

// The font and the text colour are both popped before the return, so the caller's ImGui stacks
// come back as they were. An early return added in between would have to pop them too.
void heading(const char* title, const WindowPalette& palette) {
    ImGui::PushFont(host::fonts()[TextStyle::Heading]);
    ImGui::PushStyleColor(ImGuiCol_Text, palette[7].vec());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    widgets::report_item(widgets::ItemKind::Text, title);
}

// One line cut short with an ellipsis when it does not fit the width left.
void one_line(const std::string& line, Color color) {
    // Up to the wrap position when one is set (inside a box, its inner edge).
    float width = ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), ImGui::GetCurrentWindow()->DC.TextWrapPos);
    // CalcWrapWidthForPos returns 0 when no wrap position is set; the rest of the content region
    // is then the limit.
    if (width <= 0) width = ImGui::GetContentRegionAvail().x;
    ImFont* font = host::fonts()[TextStyle::Body];
    float pixels = text_style_points(TextStyle::Body) * host::ui_scale();
    std::string shown = line;
    if (font->CalcTextSizeA(pixels, FLT_MAX, 0, shown.c_str()).x > width) {
        const std::string ellipsis = "\xE2\x80\xA6";
        // The ellipsis is measured together with the text on each round, so the two fit as a pair.
        // When even the ellipsis alone is too wide, the loop ends on an empty string and the
        // ellipsis stands by itself.
        while (!shown.empty() && font->CalcTextSizeA(pixels, FLT_MAX, 0, (shown + ellipsis).c_str()).x > width) {
            shown.pop_back();
            // Never cut inside a UTF-8 sequence.
            while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
            // Once the continuation bytes are gone, their lead byte may be left alone. For "é" (C3
            // A9) the first pop takes A9 and this one takes C3; without it a broken sequence would
            // stand before the ellipsis.
            if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
        }
        shown += ellipsis;
    }
    widgets::sized_text(shown.c_str(), text_style_points(TextStyle::Body), color);
    // The report carries the whole line, even when the drawn one was cut.
    widgets::report_item(widgets::ItemKind::Text, line);
}

// The glyph at 24 points and the title in the heading style, in one row.
void title_row(const char* glyph, Color glyph_color, const char* title, const WindowPalette& palette) {
    widgets::sized_text(glyph, 24, glyph_color, false, true);
    ImGui::SameLine(0, 8 * host::ui_scale());
    heading(title, palette);
}

// The box of names: inner margin 8, rounding 12, card fill and a 1-point border.
template <class Body>
void name_box(const WindowPalette& palette, Body&& body) {
    begin_box(BoxStyle{palette[1], palette[4], 12, 8});
    body();
    end_box();
}

// The confirming button in strong white on the given fill, at least 120 × 30 points.
bool danger_button(const char* label, Color fill) {
    float scale = host::ui_scale();
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec());
    // The hovered and pressed fills derive from the same colour, so a caller chooses just one.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill.faded(0.9f).vec());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill.faded(0.8f).vec());
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    ImVec2 size = ImGui::CalcTextSize(label);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The minimum gives way to a long label. At scale 1 with a horizontal frame padding of 8, a
    // label 90 wide needs 106 and gets 120, while one 130 wide gets 146.
    bool clicked = ImGui::Button(label, ImVec2(std::max(120 * scale, size.x + 2 * style.FramePadding.x),
                                               std::max(30 * scale, size.y + 2 * style.FramePadding.y)));
    // The number must match the four colours pushed above, or the style leaks into later items.
    ImGui::PopStyleColor(4);
    widgets::report_item(widgets::ItemKind::Button, label);
    return clicked;
}

bool cancel_button() {
    bool clicked = ImGui::Button("Cancel");
    widgets::report_item(widgets::ItemKind::Button, "Cancel");
    return clicked;
}

// Nothing is deleted here: a click only becomes the returned answer, and None means that the
// question stays open for another frame.
ConfirmAnswer archive_delete(const viewer::DeleteFromArchive& request, const WindowPalette& palette) {
    ConfirmAnswer answer = ConfirmAnswer::None;
    heading("Delete from archive?", palette);
    text(archive_delete_text(request.selected_rows), palette[8]);
    ImGui::Dummy(ImVec2(0, 8 * host::ui_scale()));
    if (widgets::accent_button("Delete")) answer = ConfirmAnswer::Confirmed;
    ImGui::SameLine();
    if (cancel_button()) answer = ConfirmAnswer::Closed;
    return answer;
}

// One flag, permanent, selects the glyph, title, colours, extra warning and button label together,
// so the dialog cannot promise the Recycle Bin in one place and a permanent deletion in another.
ConfirmAnswer disk_delete(const viewer::DeleteFromDisk& request, const WindowPalette& palette) {
    ConfirmAnswer answer = ConfirmAnswer::None;
    float scale = host::ui_scale();
    bool permanent = request.permanent;
    title_row(permanent ? warning_glyph : trash_glyph, permanent ? palette[16] : palette[15],
              permanent ? "Delete permanently?" : "Move to Recycle Bin?", palette);
    ImGui::Dummy(ImVec2(0, 4 * scale));
    DiskDeleteText shown = disk_delete_text(request);
    // Without a name or a "more" line the box would be an empty frame, so it is left out and the
    // summary follows directly.
    if (!shown.names.empty() || shown.more)
        name_box(palette, [&] {
            for (const std::string& name : shown.names) one_line(name, palette[7]);
            if (shown.more) one_line(*shown.more, palette[8]);
        });
    text(shown.summary, palette[8]);
    if (permanent) text("This cannot be undone.", palette[16]);
    ImGui::Dummy(ImVec2(0, 8 * scale));
    const char* label = permanent ? "Delete permanently" : "Move to Recycle Bin";
    if (danger_button(label, permanent ? palette[16] : palette[10])) answer = ConfirmAnswer::Confirmed;
    ImGui::SameLine();
    if (cancel_button()) answer = ConfirmAnswer::Closed;
    return answer;
}

// Draws one frame of a turning arc and reserves its square in the layout, so that SameLine can put
// text beside it.
void spinner(Color color) {
    float scale = host::ui_scale();
    float radius = 7 * scale;
    // The position is read before Dummy, which moves the cursor on past the reserved square.
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(2 * radius, 2 * radius));
    ImVec2 centre(at.x + radius, at.y + radius);
    // The angle comes from the clock, not from a frame counter, so the speed does not depend on
    // the frame rate: 6 radians a second is about one turn a second. The arc spans 4.2 radians,
    // roughly 240 degrees, and the gap makes the turning visible.
    float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PathArcTo(centre, radius - 1.5f * scale, start, start + 4.2f, 24);
    painter->PathStroke(color.packed(), 0, 2 * scale);
    // The spinner turns while the check runs.
    host::request_repaint_after(1.0 / 30);
}

// The title, the middle part and the buttons all follow confirm.check, which is read afresh in
// each frame, so the open dialog changes by itself when the check moves to another state.
ConfirmAnswer shrink_confirm(const shrink::ShrinkConfirm& confirm, const WindowPalette& palette) {
    ConfirmAnswer answer = ConfirmAnswer::None;
    float scale = host::ui_scale();
    title_row(warning_glyph, palette[16], shrink_title(confirm.check), palette);
    ImGui::Dummy(ImVec2(0, 4 * scale));
    std::string name = confirm.request.archive.filename().string();
    name_box(palette, [&] { one_line(name, palette[7]); });
    text("The archive is removed as files come out. This cannot be undone.", palette[16]);
    ImGui::Dummy(ImVec2(0, 4 * scale));
    // Stays false while the check runs, after it failed and when the space is too small; in those
    // states Cancel is the one button drawn.
    bool offered = false;
    std::visit(
        [&](const auto& state) {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, shrink::Checking>) {
                spinner(palette[8]);
                ImGui::SameLine();
                text("Checking space\xE2\x80\xA6", palette[8], false);
            } else if constexpr (std::is_same_v<S, shrink::CheckFailed>) {
                // The failure text takes the place of the space lines, and no confirming button
                // follows it.
                text(state.text, palette[16]);
            } else {
                // Whatever is neither Checking nor CheckFailed lands here, so a further
                // alternative of the state compiles only if shrink_ready_text accepts it.
                ShrinkReadyText ready = shrink_ready_text(state);
                one_line(ready.destination, palette[8]);
                text(ready.space, ready.fits ? palette[8] : palette[16]);
                if (ready.total) text(*ready.total, palette[8]);
                offered = ready.fits;
            }
        },
        confirm.check);
    ImGui::Dummy(ImVec2(0, 8 * scale));
    if (offered) {
        if (danger_button("Shrink-extract", palette[16])) answer = ConfirmAnswer::Confirmed;
        ImGui::SameLine();
    }
    if (cancel_button()) answer = ConfirmAnswer::Closed;
    return answer;
}

}  // namespace

// Picks the modal's id and width by the kind of request, draws the matching body between
// begin_modal and end_modal, and merges the buttons' answer with a dismissal of the modal itself.
// The shrink values are the defaults; the two deletions replace them.
ConfirmAnswer draw_confirmation(const PendingConfirm& confirm, bool topmost) {
    const WindowPalette& palette = widgets::current_palette();
    const char* id = CONFIRM_SHRINK_ID;
    float width = 400;
    if (std::holds_alternative<viewer::DeleteFromArchive>(confirm)) {
        id = CONFIRM_DELETE_ID;
        width = 340;
    } else if (std::holds_alternative<viewer::DeleteFromDisk>(confirm)) {
        id = CONFIRM_DISK_DELETE_ID;
        width = 380;
    }
    ModalFrame frame = begin_modal(id, width, topmost);
    // The width is in points and the wrap position in pixels, hence the scale: 400 points at scale
    // 1.5 wrap 600 pixels to the right of the cursor. This is also the limit one_line reads when
    // no box sets another.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width * host::ui_scale());
    ConfirmAnswer answer = std::visit(
        [&](const auto& request) {
            using R = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<R, viewer::DeleteFromArchive>) return archive_delete(request, palette);
            else if constexpr (std::is_same_v<R, viewer::DeleteFromDisk>) return disk_delete(request, palette);
            else return shrink_confirm(request, palette);
        },
        confirm);
    ImGui::PopTextWrapPos();
    end_modal();
    // A button's answer wins over a dismissal in the same frame.
    if (answer == ConfirmAnswer::None && frame.dismissed) answer = ConfirmAnswer::Closed;
    // An answer changes what the window has to show, so another frame is requested at once instead
    // of waiting for the next input.
    if (answer != ConfirmAnswer::None) host::request_repaint_after(0);
    return answer;
}

}  // namespace vitrine::dialogs
