// The Comment and Profiles tabs.
#include <algorithm>
#include <string>

#include "osbridge/dialogs.hpp"
#include "vitrine/add_dialog/availability.hpp"
#include "vitrine/add_dialog/controls.hpp"
#include "vitrine/add_dialog/profiles.hpp"
#include "vitrine/add_dialog/sections.hpp"
#include "vitrine/dialogs/modal.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::add_dialog {

namespace {

// A text button of a profile row, at least 64 x 28 points.
bool row_button(const char* label, Color text, Color fill, const char* hover) {
    // Two colours and one style variable are pushed here, and the pops after the button must match
    // those counts, or the row's colours would leak into later widgets.
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec());
    ImGui::PushStyleColor(ImGuiCol_Text, text.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, px(8));
    // The last argument leaves anything after "##" out of the measurement, as ImGui does when
    // drawing. With px(n) equal to n, a label 30 wide would give 50 and is raised to 64, while one
    // 60 wide gives 80.
    ImVec2 size(std::max(px(64), ImGui::CalcTextSize(label, nullptr, true).x + px(20)), px(28));
    bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    // The hover test and the report refer to the last item, so no other widget may be drawn
    // between the button and these calls.
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (hover) hover_text(hover);
    widgets::report_item(widgets::ItemKind::Button, label);
    return clicked;
}

}  // namespace

// A format that cannot store comments gets only a note. The early return leaves d.comment as it
// was, so switching format does not discard the text here.
void comment_section(AddDialog& d, const DialogPalette& p) {
    if (!stores_comment(d.format)) {
        std::string caption = std::string(arkiv::name(d.format)) + " archives do not store comments.";
        note(caption.c_str(), p.text_muted);
    }
    std::string load = std::string(glyph::folder_open) + "  Load from file\xE2\x80\xA6";
    // A cancelled picker starts nothing. The file is not read in this function: its path is moved
    // into start_comment_read together with d.workers.
    if (secondary_button(p.text, p.tone5, load.c_str()))
        if (auto chosen = osbridge::dialogs::pick_file(std::nullopt)) start_comment_read(d.workers, std::move(*chosen));
    // The editor takes the remaining height less 100 but never under 140. With 400 left it is 300
    // high; with 200 left it stays at 140.
    float height = std::max(px(140), ImGui::GetContentRegionAvail().y - px(100));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, p.tone4.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(10), px(10)));
    // ImGui edits the string's own buffer. The size is capacity plus one for the closing null, and
    // the resize callback gets the string through the last argument so it can grow; without it,
    // typing would stop at the current capacity.
    ImGui::InputTextMultiline("##add_comment", d.comment.data(), d.comment.capacity() + 1,
                              ImVec2(ImGui::GetContentRegionAvail().x, height), ImGuiInputTextFlags_CallbackResize,
                              widgets::resize_string, &d.comment);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // The multiline input has no hint of its own, so one is painted over it. The offset of 10
    // equals the frame padding above, which puts the hint where the first typed character appears.
    // Drawing through the draw list adds no item, so the report below still refers to the editor.
    if (d.comment.empty() && !ImGui::IsItemActive()) {
        ImVec2 at = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + px(10), at.y + px(10)), p.text_muted.packed(),
                                            "Comment stored in the archive");
    }
    widgets::report_item(widgets::ItemKind::Field, d.comment.empty() ? "Comment stored in the archive" : d.comment);
}

// Returns true when save_profile or profile_action returned true in this frame.
bool profiles_tab(AddDialog& d, const DialogPalette& p, settings::Settings& settings) {
    bool changed = false;
    begin_section(p, "SAVE CURRENT SETTINGS");
    bool entered = false;
    text_field("##add_profile_name", "Profile name", d.profile_name,
               std::max(ImGui::GetContentRegionAvail().x - px(120), px(160)), p.tone4, true, &entered);
    // The flag from the field is not enough to save; Enter must also have gone down in this frame.
    // The false ignores key repeat, so holding Enter does not count as new presses.
    entered = entered && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
    ImGui::SameLine();
    // A name made only of spaces trims to empty, and then Enter does nothing.
    std::string trimmed(trim(d.profile_name));
    const char* label = profile_exists(settings, trimmed) ? "Overwrite" : "Save profile";
    // The button comes first in the condition so that it is drawn in each frame. save_profile runs
    // only after a click or Enter.
    if ((primary_button(p, label, !trimmed.empty()) || (entered && !trimmed.empty())) && save_profile(d, settings))
        changed = true;
    end_section();

    begin_section(p, "SAVED PROFILES");
    // A click is only recorded during the loop and carried out after it, because the loop holds
    // references into settings.add_profiles. The name is copied for the same reason.
    std::optional<std::pair<std::string, ProfileAction>> action;
    if (settings.add_profiles.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, p.text_muted.faded(0.6f).vec());
        float width = ImGui::GetContentRegionAvail().x;
        // Shifts the cursor by half the spare width: 400 available and text 100 wide give 150.
        // Text wider than the region starts at the left edge.
        auto centred = [width](const char* text) {
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - ImGui::CalcTextSize(text).x) / 2));
            ImGui::TextUnformatted(text);
            widgets::report_item(widgets::ItemKind::Text, text);
        };
        centred(glyph::bookmark);
        ImGui::PopStyleColor();
        centred("No saved profiles yet");
        ImGui::PushStyleColor(ImGuiCol_Text, p.text_muted.vec());
        centred("Configure your archive options across tabs, then save them here.");
        ImGui::PopStyleColor();
    } else {
        for (size_t i = 0; i < settings.add_profiles.size(); ++i) {
            const settings::Profile& profile = settings.add_profiles[i];
            // The rows share their button labels, so the index keeps their ImGui ids apart.
            ImGui::PushID(int(i));
            bool is_default = settings.default_add_profile == profile.name;
            // Grouping the name and summary makes them one item, so the SameLine after the group
            // places the buttons beside both lines.
            ImGui::BeginGroup();
            ImGui::PushFont(host::fonts().icon_fill);
            ImGui::TextUnformatted(glyph::bookmark);
            ImGui::PopFont();
            ImGui::SameLine();
            ImGui::TextUnformatted(profile.name.c_str());
            widgets::report_item(widgets::ItemKind::Text, profile.name);
            if (is_default) {
                ImGui::SameLine();
                ImGui::TextColored(p.accent_soft.vec(), "Default");
                widgets::report_item(widgets::ItemKind::Text, "Default");
            }
            std::string summary = profile_summary(profile);
            ImGui::TextColored(p.text_muted.vec(), "%s", summary.c_str());
            widgets::report_item(widgets::ItemKind::Text, summary);
            ImGui::EndGroup();
            float right = ImGui::GetWindowContentRegionMax().x;
            // Two icon buttons of 28, two text buttons of 64, three gaps of 6 and 16 spare make
            // 218, so a right edge at 700 starts the buttons at 482. Keep the sum in step with the
            // buttons and the spacing pushed below.
            float buttons = px(28) * 2 + px(64) * 2 + px(6) * 3 + px(16);
            ImGui::SameLine(std::max(right - buttons, ImGui::GetCursorPosX()));
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(6), px(4)));
            if (row_button("Apply", p.on_accent, p.accent, nullptr)) action = {profile.name, ProfileAction::Apply};
            ImGui::SameLine();
            if (row_button("Update", p.text, p.tone5, "Overwrite this profile with current settings"))
                action = {profile.name, ProfileAction::Update};
            ImGui::SameLine();
            if (icon_button(p, glyph::star, 28, is_default ? "Stop using for new archives" : "Use for new archives",
                            is_default ? p.warning : p.text_muted, is_default))
                action = {profile.name, ProfileAction::ToggleDefault};
            ImGui::SameLine();
            if (icon_button(p, glyph::trash, 28, "Delete profile", p.error))
                action = {profile.name, ProfileAction::Delete};
            ImGui::PopStyleVar();
            ImGui::PopID();
            if (i + 1 < settings.add_profiles.size()) ImGui::Separator();
        }
    }
    end_section();
    // Runs once the list is drawn, when no reference into it is in use. It only ever sets changed,
    // so a save made earlier in the frame is still reported.
    if (action && profile_action(d, settings, action->first, action->second)) changed = true;
    return changed;
}

}  // namespace vitrine::add_dialog
