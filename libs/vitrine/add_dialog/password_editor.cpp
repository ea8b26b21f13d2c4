// The password editor drawn in its own modal over the add dialog.
#include <algorithm>
#include <string>

#include "vitrine/add_dialog/availability.hpp"
#include "vitrine/add_dialog/controls.hpp"
#include "vitrine/add_dialog/sections.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/passwords/keychain.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::add_dialog {

// Draws one frame and reports what was pressed. Edits go to `d.password_edit`, which must be set;
// `d.password` is only read here, so applying or dropping the edit is left to whoever handles the
// outcome. A later assignment to `outcome` replaces an earlier one.
EditorOutcome password_editor(AddDialog& d, const DialogPalette& p, std::span<const settings::SavedPassword> saved) {
    PasswordEdit& edit = *d.password_edit;
    EditorOutcome outcome = EditorOutcome::None;
    ImGui::PushFont(host::fonts()[TextStyle::Heading]);
    ImGui::TextUnformatted("Archive password");
    ImGui::PopFont();
    widgets::report_item(widgets::ItemKind::Text, "Archive password");
    ImGui::Dummy(ImVec2(0, px(2)));

    const float label_width = px(70);
    // The 68 points leave room for the two 28-point buttons and their 4-point gaps, 64 in all,
    // with 4 to spare. The field keeps at least 120 even if the row then overflows.
    const float field_width = std::max(ImGui::GetContentRegionAvail().x - label_width - px(68), px(120));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Password");
    // SameLine measures from the window's edge while the label starts after the padding, so the
    // padding is added to line both fields up.
    ImGui::SameLine(label_width + ImGui::GetStyle().WindowPadding.x);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, p.tone4.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(10), px(6)));
    // The width was worked out in scaled pixels, so the UI scale is divided out again before it is
    // passed on.
    widgets::secret_field("##add_password", "Enter password", edit.password, field_width / host::ui_scale(),
                          !edit.password_shown, edit.password_field);
    widgets::report_item(widgets::ItemKind::Field, "Enter password");  // the hint: never the secret
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::SameLine(0, px(4));
    // The flag flips after the field is drawn, so the masking changes on the next frame, while the
    // confirm row below follows at once.
    if (icon_button(p, edit.password_shown ? glyph::eye_slash : glyph::eye, 28, "Show password"))
        edit.password_shown = !edit.password_shown;
    ImGui::SameLine(0, px(4));
    if (icon_button(p, glyph::caret_down, 28, "Saved passwords")) ImGui::OpenPopup("add_saved_passwords");
    ImGui::SetNextWindowSizeConstraints(ImVec2(px(220), 0), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup("add_saved_passwords")) {
        widgets::ReportScope scope("add_saved_passwords");
        if (saved.empty()) {
            ImGui::TextColored(p.text_muted.vec(), "No saved passwords");
            widgets::report_item(widgets::ItemKind::Text, "No saved passwords");
        }
        for (const settings::SavedPassword& entry : saved) {
            // ImGui shows only the text before "##" but hashes the whole label, so two saved
            // passwords with the same label still get separate ids.
            std::string label = std::string(glyph::key) + "  " + entry.label + "##" + entry.id;
            // Choosing an entry only starts a read on the workers; the field is not filled here.
            // Without a keychain the click just closes the popup.
            if (ImGui::Selectable(label.c_str()) && d.env.keychain != nullptr)
                start_saved_password_read(d.workers, *d.env.keychain, entry.id);
            widgets::report_item(widgets::ItemKind::MenuItem, label);
        }
        ImGui::EndPopup();
    }
    // A visible password needs no second typing, so the row goes away and can_save below ignores
    // the confirmation. Its text is kept and compared again once the password is masked.
    if (!edit.password_shown) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Confirm");
        ImGui::SameLine(label_width + ImGui::GetStyle().WindowPadding.x);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, p.tone4.vec());
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(10), px(6)));
        widgets::secret_field("##add_password_confirm", "Type it again", edit.password_confirm,
                              field_width / host::ui_scale(), true, edit.confirm_field);
        widgets::report_item(widgets::ItemKind::Field, "Type it again");
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
        // The line is kept while the texts match, so that the centred editor does not jump when it
        // comes and goes under the pointer of someone moving to the next field.
        if (edit.password.view() != edit.password_confirm.view()) {
            ImGui::TextColored(p.error.vec(), "Passwords do not match");
            widgets::report_item(widgets::ItemKind::Text, "Passwords do not match");
        } else {
            ImGui::Dummy(ImVec2(1, ImGui::GetTextLineHeight()));
        }
    }
    ImGui::Dummy(ImVec2(0, px(2)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(8), px(4)));
    // When names cannot be encrypted, the reason goes to the check box along with the unavailable
    // state.
    Availability names = availability(d, Option::EncryptNames);
    check_box(p, edit.encrypt_names, "Encrypt file names", names.available, {}, names.reason);
    if (d.format == arkiv::Format::Zip)
        check_box(p, edit.zip_legacy, "ZIP legacy encryption", true,
                  "ZipCrypto: weaker, but opens in Windows Explorer");
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, px(6)));

    // The same rule as in can_create and plan_submission. Two empty texts match, so saving an
    // empty password is allowed.
    const bool can_save = edit.password_shown || edit.password.view() == edit.password_confirm.view();
    // Offered when a password is already stored or one has been typed, so a stored password can be
    // removed even after the field was emptied.
    if (!d.password.empty() || !edit.password.empty()) {
        if (secondary_button(p.text, p.tone5, "Clear")) outcome = EditorOutcome::RemovePassword;
        ImGui::SameLine();
    }
    const float buttons = px(84) + px(74) + ImGui::GetStyle().ItemSpacing.x;
    // Pushes Cancel and Save to the right edge. The current cursor is the lower limit, so in a
    // narrow editor they follow Clear instead of covering it.
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - buttons, ImGui::GetCursorPosX()));
    if (secondary_button(p.text, p.tone5, "Cancel")) outcome = EditorOutcome::Cancel;
    ImGui::SameLine();
    if (primary_button(p, "Save", can_save)) outcome = EditorOutcome::Apply;
    // Enter works wherever the focus is in the editor, but only when Save would. Passing false
    // ignores key repeat, so holding the key does not apply again.
    if (can_save && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)))
        outcome = EditorOutcome::Apply;
    return outcome;
}

}  // namespace vitrine::add_dialog
