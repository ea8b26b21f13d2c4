// The password dialog: the default password with its strength and confirmation, the saved
// passwords' menu, the three options and the buttons.
#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include "vitrine/host/context.hpp"
#include "vitrine/passwords/draw.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::passwords {

namespace {

// Private use code points spelled as UTF-8 bytes; they draw as icons only where the font in use
// carries them.
constexpr const char* saved_glyph = "\xEE\x84\xB6";      // U+E136
constexpr const char* match_glyph = "\xEE\x86\x84";      // U+E184
constexpr const char* mismatch_glyph = "\xEE\x93\xB8";   // U+E4F8
constexpr const char* error_glyph = "\xEE\x93\xA2";      // U+E4E2
constexpr const char* trash_glyph = "\xEE\x92\xA6";      // U+E4A6

// The layout adds its own ItemSpacing.y around the empty item, so the visible gap is larger than
// the points given.
void space(float points) { ImGui::Dummy(ImVec2(0, points * host::ui_scale())); }

// A button drawn as its text only, in the given colour.
bool frameless_button(const std::string& label, Color colour) {
    // Only the resting fill is made transparent; the hovered and pressed fills stay the style's.
    // The two colours and one variable pushed here are popped in the same numbers, or they would
    // leak into the widgets drawn next.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, colour.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    bool clicked = ImGui::Button(label.c_str());
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    return clicked;
}

void header(const WindowPalette& palette) {
    float scale = host::ui_scale();
    Color accent = palette[12];
    ImFont* icons = host::fonts().icon_fill;
    float pixels = 22 * scale, margin = 9 * scale;
    // The square tile is sized from the measured glyph: at scale 1, a glyph 22 wide and 20 high
    // gives a side of 22 + 2 * 9 = 40.
    ImVec2 glyph = icons->CalcTextSizeA(pixels, FLT_MAX, 0, key_glyph);
    float side = std::max(glyph.x, glyph.y) + 2 * margin;
    ImVec2 min = ImGui::GetCursorScreenPos();
    // Reserves the tile in the layout, since painting through the draw list does not move the
    // cursor. SameLine then puts the text group to its right.
    ImGui::Dummy(ImVec2(side, side));
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(min, ImVec2(min.x + side, min.y + side), accent.faded(0.14f).packed(), 8 * scale);
    painter->AddText(icons, pixels, ImVec2(min.x + (side - glyph.x) / 2, min.y + (side - glyph.y) / 2), accent.packed(),
                     key_glyph);
    ImGui::SameLine();
    ImGui::BeginGroup();
    widgets::sized_text("Default password", 17, palette[7]);
    widgets::report_item(widgets::ItemKind::Text, "Default password");
    widgets::sized_text("Used when you create, open, extract or test encrypted archives.", 12, palette[8]);
    ImGui::EndGroup();
}

void strength_meter(const WindowPalette& palette, Strength strength) {
    float scale = host::ui_scale();
    // Indexed by the level, so the level has to stay within the 0 to 4 that password_strength
    // returns.
    const Color level_colours[5] = {palette[3], palette[16], palette[15], palette[13], palette[14]};
    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImVec2 at = ImGui::GetCursorScreenPos();
    float bar_width = 89.5f * scale, gap = 4 * scale;
    for (int k = 1; k <= 4; ++k) {
        ImVec2 min(at.x + static_cast<float>(k - 1) * (bar_width + gap), at.y + 5 * scale);
        // The lit bars share the colour of the reached level: level 2 paints bars 1 and 2 amber
        // and leaves 3 and 4 in the unlit fill.
        Color colour = strength.level >= k ? level_colours[strength.level] : palette[3];
        painter->AddRectFilled(min, ImVec2(min.x + bar_width, min.y + 4 * scale), colour.packed(), 2 * scale);
    }
    // Makes room for what was painted: at scale 1, 4 * 89.5 + 3 * 4 = 370 points, with the label
    // after it.
    ImGui::Dummy(ImVec2(4 * bar_width + 3 * gap, 14 * scale));
    ImGui::SameLine();
    std::string label(strength.label);
    widgets::sized_text(label.c_str(), 11.5f, palette[8]);
    if (!label.empty()) widgets::report_item(widgets::ItemKind::Text, label);
}

}  // namespace

// Draws from top to bottom and edits the dialog state in place, but carries out no answer itself;
// apply_password_answer does that. Strength and texts_match arrive as arguments, so they describe
// the texts as they were before this frame's typing. When two widgets answer in one frame, the
// later one wins.
std::optional<PasswordAnswer> password_dialog(const WindowPalette& palette, PasswordDialogState& dialog,
                                              std::span<const std::string> saved_labels, Strength strength,
                                              bool texts_match, bool has_default) {
    std::optional<PasswordAnswer> answer;
    float scale = host::ui_scale();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4 * scale, ImGui::GetStyle().ItemSpacing.y));
    header(palette);

    space(14);
    widgets::sized_text("Password", 12.5f, palette[7]);
    // Asked for once per dialog state; without the flag each frame would pull the keyboard back to
    // this field.
    if (!dialog.focus_requested) {
        widgets::focus_field_here();
        dialog.focus_requested = true;
    }
    widgets::secret_field("##password", "Enter a password", dialog.password, 368, !dialog.show, dialog.field_ids[0]);
    widgets::report_item(widgets::ItemKind::Field, "Enter a password");
    ImGui::SameLine();
    // Chosen before the click can flip dialog.show, so the reported name is that of the button
    // drawn in this frame.
    const char* eye_tooltip = dialog.show ? "Hide password" : "Show password";
    if (widgets::icon_button(dialog.show ? eye_slash_glyph : eye_glyph, eye_tooltip, false, 28))
        dialog.show = !dialog.show;
    widgets::report_item(widgets::ItemKind::Button, eye_tooltip);
    ImGui::SameLine();
    if (widgets::icon_button(saved_glyph, "Saved passwords", false, 28)) ImGui::OpenPopup("saved_passwords");
    widgets::report_item(widgets::ItemKind::Button, "Saved passwords");
    // Item rectangles belong to the last item submitted, so this has to come before anything else
    // is drawn. The menu hangs from the button's lower left corner.
    ImVec2 menu_at(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    ImGui::SetNextWindowPos(menu_at);
    // A height of 0 lets the menu fit its rows.
    ImGui::SetNextWindowSize(ImVec2(240 * scale, 0));
    if (ImGui::BeginPopup("saved_passwords")) {
        widgets::ReportScope scope("saved_passwords");
        auto menu_style = widgets::popup_menu_style();
        if (saved_labels.empty()) {
            widgets::sized_text("No saved passwords", text_style_points(TextStyle::Body), palette[8]);
            widgets::report_item(widgets::ItemKind::Text, "No saved passwords");
        }
        for (size_t i = 0; i < saved_labels.size(); ++i) {
            // Labels may repeat, so the row number keeps the toolkit ids of equal labels apart.
            ImGui::PushID(static_cast<int>(i));
            std::string item = fmt::format("{}  {}", key_glyph, saved_labels[i]);
            // The answer carries only the position. apply_password_answer looks it up in the
            // settings' saved passwords, so saved_labels has to be in the same order as that list.
            if (ImGui::Selectable(item.c_str())) answer = PasswordAnswer{PasswordAnswerKind::UseSaved, i};
            widgets::report_item(widgets::ItemKind::MenuItem, saved_labels[i]);
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }

    space(4);
    strength_meter(palette, strength);

    // While the password is shown, the confirmation is neither drawn nor compared: the texts_match
    // function in the state code is then true whatever the confirmation holds.
    if (!dialog.show) {
        space(10);
        widgets::sized_text("Confirm password", 12.5f, palette[7]);
        widgets::secret_field("##confirmation", "Type it again", dialog.confirmation, 368, true, dialog.field_ids[1]);
        widgets::report_item(widgets::ItemKind::Field, "Type it again");
        // No verdict until both fields hold something, so a half-filled dialog does not show a
        // mismatch.
        if (!dialog.password.empty() && !dialog.confirmation.empty()) {
            std::string line = texts_match ? fmt::format("{}  Passwords match", match_glyph)
                                           : fmt::format("{}  Passwords do not match", mismatch_glyph);
            widgets::sized_text(line.c_str(), 11.5f, texts_match ? palette[14] : palette[16]);
            widgets::report_item(widgets::ItemKind::Text, texts_match ? "Passwords match" : "Passwords do not match");
        }
    }

    space(12);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[1].vec());
    ImGui::PushStyleColor(ImGuiCol_Border, palette[4].vec());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8 * scale);
    // These 4 points above and below, with the 4 extra at the bottom, make up the 12 in the
    // frame's height.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4 * scale, 4 * scale));
    // Three rows, the spacing between them and the margin; a row's description reaches 2 to 3 points
    // below its 42, so the frame keeps 4 more at the bottom.
    ImGui::BeginChild("options", ImVec2(430 * scale, 3 * 42 * scale + 2 * ImGui::GetStyle().ItemSpacing.y + 12 * scale),
                      true, ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
    // Holds a reference, so a switch writes straight into the dialog state and needs no answer.
    struct Option {
        bool& value;
        const char* title;
        const char* description;
    };
    const Option options[] = {
        {dialog.encrypt_names, "Encrypt file names", "Hide names inside 7z and RAR archives"},
        {dialog.zip_crypto, "ZIP legacy encryption", "ZipCrypto: weaker, but opens in Windows Explorer"},
        {dialog.all_archives, "Use for all archives", "Otherwise it is cleared when this archive is closed"},
    };
    for (const Option& option : options) {
        widgets::switch_row(option.value, option.title, option.description);
        widgets::report_item(widgets::ItemKind::Check, option.title);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);

    space(6);
    // Organize leaves this dialog open; the organizer comes up with the typed texts still in
    // place.
    if (frameless_button(fmt::format("{}  Organize saved passwords\xE2\x80\xA6", organize_glyph), palette[8]))
        answer = PasswordAnswer{PasswordAnswerKind::Organize};
    widgets::report_item(widgets::ItemKind::Button, "Organize saved passwords\xE2\x80\xA6");

    // Filled by apply_password_answer when the texts differ on Save or a saved password cannot be
    // read.
    if (dialog.error) {
        std::string line = fmt::format("{}  {}", error_glyph, *dialog.error);
        widgets::sized_text(line.c_str(), text_style_points(TextStyle::Body), palette[16], true);
        widgets::report_item(widgets::ItemKind::Text, *dialog.error);
    }
    space(6);
    ImGui::Separator();

    // Measured before the optional Remove default button, because SameLine leaves the cursor to
    // the right of it.
    float row_left = ImGui::GetCursorPosX(), row_width = ImGui::GetContentRegionAvail().x;
    if (has_default) {
        if (frameless_button(fmt::format("{}  Remove default", trash_glyph), palette[16]))
            answer = PasswordAnswer{PasswordAnswerKind::RemoveDefault};
        widgets::report_item(widgets::ItemKind::Button, "Remove default");
        ImGui::SameLine();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    float save_width = std::max(80 * scale, ImGui::CalcTextSize("Save").x + style.FramePadding.x * 2);
    float cancel_width = ImGui::CalcTextSize("Cancel").x + style.FramePadding.x * 2;
    // Right-aligns the pair: with row_left 0, a row of 440, Save 80, Cancel 60 and spacing 4,
    // Cancel starts at 296 and Save at 360. The outer max keeps Cancel from sliding under Remove
    // default in a narrow row.
    ImGui::SetCursorPosX(
        std::max(ImGui::GetCursorPosX(), row_left + row_width - save_width - cancel_width - style.ItemSpacing.x));
    if (ImGui::Button("Cancel")) answer = PasswordAnswer{PasswordAnswerKind::Cancel};
    widgets::report_item(widgets::ItemKind::Button, "Cancel");
    ImGui::SameLine();
    // Two empty texts match as well, so Save can be pressed with nothing typed; that clears the
    // session default.
    if (widgets::primary_button("Save", texts_match)) answer = PasswordAnswer{PasswordAnswerKind::Save};
    // Ends the ItemSpacing pushed at the top, so a return added in between would have to pop it
    // too.
    ImGui::PopStyleVar();

    // The false turns key repeat off, so holding Enter counts as one press.
    bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                 ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    // Enter is the topmost modal's: the dialog has it only while it holds the keyboard.
    bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    // Enter obeys the same condition as the Save button, and gives way to a button or menu row
    // that already answered in this frame.
    if (enter && focused && !answer && texts_match) answer = PasswordAnswer{PasswordAnswerKind::Save};
    return answer;
}

}  // namespace vitrine::passwords
