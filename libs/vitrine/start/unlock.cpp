// The password card of a pending open and the encrypted-contents banner.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "vitrine/fonts.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/text_draw.hpp"
#include "vitrine/start/draw.hpp"
#include "vitrine/start/pages.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::start {

namespace {

// Either Enter key, in the frame it goes down; key repeat is not counted. Together with a field's
// deactivation it tells confirming from leaving the field by a click or Tab.
bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// Measures with the same font and size as it draws, since the icon font's widths differ from the
// body font's. A text too wide for the space starts at the left edge.
void centred(const char* text, float points, Color colour, bool fill_icons = false) {
    ImFont* font = fill_icons ? host::fonts().icon_fill : host::fonts()[TextStyle::Body];
    float w = font->CalcTextSizeA(points * host::ui_scale(), FLT_MAX, 0, text).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) / 2));
    widgets::sized_text(text, points, colour, false, fill_icons);
}

}  // namespace

// Needs window.pending_open to be set, which choose_page ensures for this page. The field and the
// checkbox edit the pending open directly; the two buttons only queue actions, so the reference
// stays valid to the end.
void unlock_card(const WindowPalette& palette, window::ArchiveWindow& window, std::vector<viewer::Action>& actions) {
    const float s = host::ui_scale();
    viewer::PendingOpen& pending = *window.pending_open;
    const float width = ImGui::GetContentRegionAvail().x / s;
    centred(GLYPH_LOCK, 34, palette[14], true);
    centred("This archive is encrypted", 16, palette[7]);
    widgets::report_item(widgets::ItemKind::Text, "This archive is encrypted");
    centred(pending.request.display_name.c_str(), 13.5f, palette[8]);
    widgets::report_item(widgets::ItemKind::Text, pending.request.display_name);
    ImGui::Dummy(ImVec2(0, 8 * s));

    // The cursor is in the field when the card shows, and again after a failure empties it.
    const ImGuiID field = ImGui::GetID("##card_password");
    if (ImGui::GetActiveID() != field && pending.typed.empty()) widgets::focus_field_here();
    uint32_t field_id = 0;
    widgets::secret_field("##card_password", "Password", pending.typed, width, true, field_id);
    widgets::report_item(widgets::ItemKind::Field, "Password");
    // IsItemDeactivated speaks of the last item drawn, so it is read before the next widget.
    const bool confirmed = ImGui::IsItemDeactivated() && enter_pressed();

    if (pending.message) {
        widgets::sized_text(pending.message->c_str(), 13.5f, palette[16]);
        widgets::report_item(widgets::ItemKind::Text, *pending.message);
    }
    ImGui::Checkbox("Remember for this session", &pending.remember);
    widgets::report_item(widgets::ItemKind::Check, "Remember for this session");
    ImGui::Dummy(ImVec2(0, 6 * s));
    // Read after the field was drawn, so this frame's keystrokes count.
    const bool typed = !pending.typed.empty();
    const bool unlock = widgets::primary_button("Unlock", typed);
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel");
    widgets::report_item(widgets::ItemKind::Button, "Cancel");
    // Enter on an empty field does nothing, and a confirmation wins over Cancel in the same frame.
    if ((unlock || confirmed) && typed) actions.push_back(viewer::Action::ConfirmPendingOpen{});
    else if (cancel) actions.push_back(viewer::Action::DiscardPendingOpen{});
}

void unlock_banner(float shake, Color green, Color error, window::ArchiveWindow& window,
                   std::vector<viewer::Action>& actions) {
    const float s = host::ui_scale();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // The contents are drawn first in the upper channel and the background afterwards in the lower
    // one; the merge puts them in the right order. The split has to be merged before returning.
    painter->ChannelsSplit(2);
    painter->ChannelsSetCurrent(1);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float row_h = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(min.x + 12 * s, min.y + 6 * s));
    ImGui::BeginGroup();
    // The spacer pushes only the lock and the notice to the right: the controls have positions of
    // their own and stay still. An offset of zero or less adds none.
    if (shake > 0) {
        ImGui::Dummy(ImVec2(std::round(shake * 32) / 32 * s, row_h));
        ImGui::SameLine(0, 0);
    }
    ImGui::AlignTextToFramePadding();
    widgets::sized_text(GLYPH_LOCK, 16, green);
    ImGui::SameLine();
    // The controls sit at the right edge, from there leftwards: close, Unlock, Remember, the field and
    // the last answer's message; the notice takes what is left and is cut short where that is too little.
    const ImGuiStyle& style = ImGui::GetStyle();
    // Each position is the one to its right less a gap and the control's own width. At scale 1,
    // with the banner starting at 0 and 800 wide, close_x is 800 - 12 - 28 = 760. The 28 here and
    // the 160 for the field must match the sizes passed to icon_button and secret_field.
    const float close_x = min.x + width - 12 * s - 28 * s;
    const float unlock_w = ImGui::CalcTextSize("Unlock").x + style.FramePadding.x * 2;
    const float unlock_x = close_x - style.ItemSpacing.x - unlock_w;
    // A checkbox is a square as high as a frame, then the inner spacing and its label.
    const float remember_w = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize("Remember").x;
    const float remember_x = unlock_x - style.ItemSpacing.x - remember_w;
    const float field_x = remember_x - style.ItemSpacing.x - 160 * s;
    // Without a message neither its width nor its gap is reserved, and the notice gets that room.
    const float error_w =
        window.unlock_message.empty() ? 0 : ImGui::CalcTextSize(window.unlock_message.c_str()).x + style.ItemSpacing.x;
    const float controls_x = field_x - error_w;
    const float y = min.y + 6 * s;

    ImGui::AlignTextToFramePadding();
    // Negative in a narrow window, hence the lower bound of 1 in the call below.
    const float room = controls_x - style.ItemSpacing.x - ImGui::GetCursorScreenPos().x;
    const std::string message = jobs::elided("File contents are encrypted. Enter the password to preview and test.",
                                             text_style_points(TextStyle::Body), std::max(room, 1.0f));
    ImGui::TextUnformatted(message.c_str());
    widgets::report_item(widgets::ItemKind::Text, message);

    // Centres the 28 point button on the row: with a row 20 high it starts 4 above y.
    ImGui::SetCursorScreenPos(ImVec2(close_x, y + (row_h - 28 * s) / 2));
    const bool dismiss = widgets::icon_button(GLYPH_CLOSE, "Dismiss", false, 28);
    widgets::report_item(widgets::ItemKind::Button, "Dismiss");
    ImGui::SetCursorScreenPos(ImVec2(unlock_x, y));
    const bool unlock = ImGui::Button("Unlock");
    widgets::report_item(widgets::ItemKind::Button, "Unlock");
    ImGui::SetCursorScreenPos(ImVec2(remember_x, y));
    ImGui::Checkbox("Remember", &window.unlock_remember);
    widgets::report_item(widgets::ItemKind::Check, "Remember");
    ImGui::SetCursorScreenPos(ImVec2(field_x, y));
    uint32_t field_id = 0;
    widgets::secret_field("##unlock_password", "Password", window.unlock_password, 160, true, field_id);
    widgets::report_item(widgets::ItemKind::Field, "Password");
    // As in the card, read before another item is drawn, so that it still refers to the password
    // field.
    const bool entered = ImGui::IsItemDeactivated() && enter_pressed();
    if (!window.unlock_message.empty()) {
        // Plain text has no frame, so the padding is added to line it up with the controls'
        // labels.
        ImGui::SetCursorScreenPos(ImVec2(controls_x, y + style.FramePadding.y));
        ImGui::PushStyleColor(ImGuiCol_Text, error.vec());
        ImGui::TextUnformatted(window.unlock_message.c_str());
        ImGui::PopStyleColor();
        widgets::report_item(widgets::ItemKind::Text, window.unlock_message);
    }
    ImGui::EndGroup();
    // The row plus 6 points above and below it.
    const ImVec2 max(min.x + width, min.y + row_h + 12 * s);
    painter->ChannelsSetCurrent(0);
    painter->AddRectFilled(min, max, green.faded(0.1f).packed(), 8 * s);
    painter->AddRect(min, max, green.faded(0.4f).packed(), 8 * s, 0, 1 * s);
    painter->ChannelsMerge();
    // The controls were placed from right to left, so the cursor is set explicitly below the
    // banner, where the listing begins.
    ImGui::SetCursorScreenPos(ImVec2(min.x, max.y + ImGui::GetStyle().ItemSpacing.y));
    ImGui::Dummy(ImVec2(0, 0));

    // Set directly rather than as an action; shows_unlock_banner sees it when the next frame is
    // drawn.
    if (dismiss) window.unlock_dismissed = true;
    // The button and Enter are alike: an empty password queues nothing.
    if ((unlock || entered) && !window.unlock_password.empty()) actions.push_back(viewer::Action::Unlock{});
}

}  // namespace vitrine::start
