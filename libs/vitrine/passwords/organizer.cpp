// The saved-password organizer (the list and its buttons) and its New/Edit form.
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

constexpr const char* close_glyph = "\xEE\x93\xB6";  // U+E4F6

// One button of the column beside the list, with the action it reports already filled in for the
// current selection.
struct ListButton {
    const char* glyph;
    const char* word;
    bool enabled;
    OrganizerAction action;
};

}  // namespace

// Changes only the selection and the open flag itself; changes to the list go back as an action
// for apply_organizer_action. A button pressed in the same frame replaces the action of a row.
std::optional<OrganizerAction> organizer(const WindowPalette& palette, std::span<const settings::SavedPassword> saved,
                                         OrganizerState& state, bool& open) {
    std::optional<OrganizerAction> action;
    float scale = host::ui_scale();

    // Header: icon, title, and the close button at the right end.
    widgets::sized_text(organize_glyph, 20, palette[12], false, true);
    ImGui::SameLine();
    widgets::sized_text("Saved passwords", 16, palette[7]);
    widgets::report_item(widgets::ItemKind::Text, "Saved passwords");
    // The offset counts from the window's left edge, so the content's right edge less the 28
    // points of the button puts it flush right.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 28 * scale);
    if (widgets::icon_button(close_glyph, "Close", false, 28)) open = false;
    widgets::report_item(widgets::ItemKind::Button, "Close");
    widgets::sized_text("Kept in your system keychain, never in Zarnik's settings.", 12, palette[8]);

    // The list in its frame, and the buttons beside it.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[1].vec());
    ImGui::PushStyleColor(ImGuiCol_Border, palette[4].vec());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8 * scale);
    // The outer child draws the fill, border and padding, and the inner one scrolls, so rows do
    // not run over the frame. The sizes depend on each other: 284 - 2 * 12 = 260 wide and 244 - 2
    // * 12 = 220 high.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * scale, 12 * scale));
    ImGui::BeginChild("list_frame", ImVec2(284 * scale, 244 * scale), true, ImGuiWindowFlags_AlwaysUseWindowPadding);
    // The frame took its padding when it began; popping it here keeps it from the list inside. The
    // rounding stays pushed until both children have ended.
    ImGui::PopStyleVar();
    ImGui::BeginChild("list", ImVec2(260 * scale, 220 * scale), false);
    if (saved.empty()) {
        widgets::sized_text("Nothing saved yet", text_style_points(TextStyle::Body), palette[8]);
        widgets::report_item(widgets::ItemKind::Text, "Nothing saved yet");
    }
    for (size_t i = 0; i < saved.size(); ++i) {
        // Rows with equal labels need ids of their own, or the toolkit would take them for one
        // item.
        ImGui::PushID(static_cast<int>(i));
        // The six dots are the same for each row: no secret is read here, and its length does not
        // show.
        std::string row =
            fmt::format("{}  {}    \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2", key_glyph,
                        saved[i].label);
        bool selected = state.selected == i;
        // AllowDoubleClick makes the row report the second click too. The first click selects it,
        // and the second also asks for Edit.
        if (ImGui::Selectable(row.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
            state.selected = i;
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                action = OrganizerAction{OrganizerActionKind::Edit, i};
        }
        widgets::report_item(widgets::ItemKind::Row, saved[i].label);
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);

    ImGui::SameLine();
    ImGui::BeginGroup();
    // The selection is kept as a position and the list can shrink under it, so it is checked
    // against the present size.
    bool has_selection = state.selected && *state.selected < saved.size();
    // With nothing selected this is 0 only to fill the actions below; the buttons that use it are
    // disabled then.
    size_t row = state.selected.value_or(0);
    // Built after the list, so a row clicked in this frame already counts. Of three rows, the last
    // (row 2) has Up but not Down, since 2 + 1 < 3 is false.
    const ListButton buttons[] = {
        {"\xEE\x8F\x94", "Add", true, {OrganizerActionKind::Add}},                                 // U+E3D4
        {"\xEE\x8E\xB4", "Edit", has_selection, {OrganizerActionKind::Edit, row}},                 // U+E3B4
        {"\xEE\x92\xA6", "Delete", has_selection, {OrganizerActionKind::Delete, row}},             // U+E4A6
        {"\xEE\x82\x8E", "Up", has_selection && row > 0, {OrganizerActionKind::Move, row, true}},  // U+E08E
        {"\xEE\x80\xBE",
         "Down",
         has_selection && row + 1 < saved.size(),
         {OrganizerActionKind::Move, row, false}},  // U+E03E
    };
    for (const ListButton& button : buttons) {
        std::string label = fmt::format("{}  {}", button.glyph, button.word);
        ImGui::BeginDisabled(!button.enabled);
        if (ImGui::Button(label.c_str(), ImVec2(110 * scale, 26 * scale)) && button.enabled) action = button.action;
        ImGui::EndDisabled();
        widgets::report_item(widgets::ItemKind::Button, button.word);
    }
    ImGui::EndGroup();

    // Set when the keychain refuses a change; a form saved successfully clears it.
    if (state.error) {
        widgets::sized_text(state.error->c_str(), text_style_points(TextStyle::Body), palette[16], true);
        widgets::report_item(widgets::ItemKind::Text, *state.error);
    }
    return action;
}

// Draws the form for both uses, which differ here only in the title. The texts are edited in
// place, and nothing is stored until SaveForm is applied.
std::optional<OrganizerAction> password_form(const WindowPalette& palette, PasswordForm& form,
                                             const std::optional<std::string>& error) {
    std::optional<OrganizerAction> action;
    float scale = host::ui_scale();
    const char* title = form.editing ? "Edit password" : "New password";
    widgets::sized_text(title, 15, palette[7]);
    widgets::report_item(widgets::ItemKind::Text, title);
    ImGui::Dummy(ImVec2(0, 6 * scale));

    ImGui::TextUnformatted("Label");
    // A tiny negative width stretches the field to the right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Only in the window's first frame, so the user can move on to the password field.
    if (ImGui::IsWindowAppearing()) widgets::focus_field_here();
    // The toolkit writes into the string's own buffer, whose size includes the terminating null,
    // hence the + 1. The callback resizes the string when the text outgrows it.
    ImGui::InputText("##label", form.label.data(), form.label.size() + 1, ImGuiInputTextFlags_CallbackResize,
                     widgets::resize_string, &form.label);
    widgets::report_item(widgets::ItemKind::Field, "Label");

    ImGui::TextUnformatted("Password");
    // The field's width is in points, so the pixels are divided by the scale first. The 34 leaves
    // 28 for the eye button and 6 for the gap: 680 pixels at scale 2 give 306.
    float field_width = ImGui::GetContentRegionAvail().x / scale - 34;
    widgets::secret_field("##secret", "", form.password, field_width, !form.show, form.field_id);
    widgets::report_item(widgets::ItemKind::Field, "Password");
    ImGui::SameLine();
    if (widgets::icon_button(form.show ? eye_slash_glyph : eye_glyph, "Show password", false, 28))
        form.show = !form.show;
    widgets::report_item(widgets::ItemKind::Button, "Show password");

    if (error) {
        widgets::sized_text(error->c_str(), text_style_points(TextStyle::Body), palette[16], true);
        widgets::report_item(widgets::ItemKind::Text, *error);
    }
    ImGui::Dummy(ImVec2(0, 8 * scale));

    const ImGuiStyle& style = ImGui::GetStyle();
    float save_width = std::max(80 * scale, ImGui::CalcTextSize("Save").x + style.FramePadding.x * 2);
    float cancel_width = ImGui::CalcTextSize("Cancel").x + style.FramePadding.x * 2;
    // Moves right by the space left over: 340 available, Save 80, Cancel 60 and spacing 8 give
    // 192. The max with 0 stops a narrow form from moving the buttons left.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - save_width -
                                                                     cancel_width - style.ItemSpacing.x));
    if (ImGui::Button("Cancel")) action = OrganizerAction{OrganizerActionKind::CancelForm};
    widgets::report_item(widgets::ItemKind::Button, "Cancel");
    ImGui::SameLine();
    // Judged after the fields above were drawn, so this frame's typing already counts.
    if (widgets::primary_button("Save", form_complete(form))) action = OrganizerAction{OrganizerActionKind::SaveForm};
    return action;
}

}  // namespace vitrine::passwords
