/*
 * Draws the body of a message modal and settles what the user's answer does to the stored notice.
 * A kind is turned into a title, glyph, palette entry and Retry flag; the dialog draws one frame
 * from such values and gathers the buttons and keys pressed in it; the answer then clears the
 * notice and may hand back a job number. Nothing is kept here between frames: the lasting state is
 * the optional that the caller passes in.
 */
#include "vitrine/dialogs/notice.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "vitrine/host/context.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::dialogs {

NoticeLook notice_look(Notice::Kind kind) {
    switch (kind) {
        case Notice::Kind::Info: return {"Information", "\xEE\x8B\x8E", 13, false};               // U+E2CE
        case Notice::Kind::Error: return {"Something went wrong", "\xEE\x93\xA2", 16, false};     // U+E4E2
        case Notice::Kind::JobFailed: return {"Something went wrong", "\xEE\x93\xA2", 16, true};  // U+E4E2
    }
    // Reached only by a value outside the enumerators, which then looks like Info.
    return {"Information", "\xEE\x8B\x8E", 13, false};
}

NoticeAnswer notice_dialog(const std::string& text, const char* title, const char* glyph, Color colour,
                           const WindowPalette& palette, bool retry_offered) {
    NoticeAnswer answer;
    float scale = host::ui_scale();
    // Measured before anything is drawn, because both the text wrap and the button row count from
    // the full width.
    float body_width = ImGui::GetContentRegionAvail().x;

    // The icon in its tinted box, then title and text stacked beside it.
    ImFont* icons = host::fonts().icon_fill;
    float glyph_pixels = 22 * scale, margin = 8 * scale;
    ImVec2 glyph_size = icons->CalcTextSizeA(glyph_pixels, FLT_MAX, 0, glyph);
    ImVec2 box_min = ImGui::GetCursorScreenPos();
    ImVec2 box(glyph_size.x + 2 * margin, glyph_size.y + 2 * margin);
    // Painting does not move the cursor, so this reserves the box's place and lets SameLine put
    // the text beside it.
    ImGui::Dummy(box);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(box_min, ImVec2(box_min.x + box.x, box_min.y + box.y), colour.faded(0.14f).packed(),
                           8 * scale);
    painter->AddText(icons, glyph_pixels, ImVec2(box_min.x + margin, box_min.y + margin), colour.packed(), glyph);
    ImGui::SameLine(0, 4 * scale);
    ImGui::BeginGroup();
    // The group starts one box width and a 4-point gap in, so taking both off ends the text at the
    // body's right edge: at scale 1, a body of 400 and a box of 40 leave 356.
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + body_width - box.x - 4 * scale);
    widgets::sized_text(title, 15, palette[7]);
    widgets::report_item(widgets::ItemKind::Text, title);
    widgets::sized_text(text.c_str(), text_style_points(TextStyle::Body), palette[8], true);
    widgets::report_item(widgets::ItemKind::Text, text);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();

    ImGui::Dummy(ImVec2(0, 10 * scale));
    // The buttons from the right: OK, and Retry left of it.
    const ImGuiStyle& style = ImGui::GetStyle();
    float ok_width = std::max(80 * scale, ImGui::CalcTextSize("OK").x + style.FramePadding.x * 2);
    float retry_width = ImGui::CalcTextSize("Retry").x + style.FramePadding.x * 2;
    float row_width = ok_width + (retry_offered ? retry_width + style.ItemSpacing.x : 0);
    // Pushes the row to the right edge: a body of 400 and a row of 138 give a shift of 262. A row
    // wider than the body starts at the left instead of moving out of it.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, body_width - row_width));
    if (retry_offered) {
        if (ImGui::Button("Retry")) answer.retry = true;
        widgets::report_item(widgets::ItemKind::Button, "Retry");
        ImGui::SameLine();
    }
    // Focus goes to the next item, OK, and only as the window appears; asking in each frame would
    // keep the user from moving to Retry.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    if (widgets::accent_button("OK")) answer.dismissed = true;

    bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                 ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Enter on a focused Retry activates it; otherwise Enter and Escape dismiss.
    if ((enter && !answer.retry) || escape) answer.dismissed = true;
    // Dismissal wins when Escape comes in the same frame as Retry, so at most one of the two flags
    // leaves here set.
    if (answer.dismissed) answer.retry = false;
    return answer;
}

std::optional<uint64_t> apply_notice_answer(std::optional<Notice>& notice, const NoticeAnswer& answer, bool closed) {
    if (!notice) return std::nullopt;
    if (answer.retry && notice->kind == Notice::Kind::JobFailed) {
        // Copied out first, since reset destroys the notice that holds it. This branch comes
        // before the test of `closed`, so a retry still returns its job when the modal closes in
        // the same frame.
        uint64_t job = notice->job;
        notice.reset();
        return job;
    }
    // A retry on another kind of notice has no job to return and just clears it.
    if (answer.dismissed || closed || answer.retry) notice.reset();
    return std::nullopt;
}

}  // namespace vitrine::dialogs
