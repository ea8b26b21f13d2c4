/*
 * Draws the bar under the listing anew each frame from the window, the shared state and a snapshot
 * of the jobs. status_bar lays out the drive button, the password key, the open archive and the
 * selection from the left, then hands over to status_bar_right for the tasks button, the totals
 * and the view toggles. Clicks on the key and the toggles change nothing here: they queue an
 * action in window.pending_actions. The popups are steered by flags in the window, which must be
 * kept in step with what ImGui has open.
 */
#include "vitrine/viewer/status_bar.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "vitrine/app/shared.hpp"
#include "vitrine/drawing.hpp"
#include "vitrine/drives/drives_popup.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/draw.hpp"
#include "vitrine/jobs/text_draw.hpp"
#include "vitrine/session_passwords.hpp"
#include "vitrine/viewer/status_bar_model.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/tiles.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::viewer {

namespace {

constexpr const char* key_glyph = "\xEE\x8B\x96";   // U+E2D6
// A private use code point, so it shows only in a font that has an icon there.
constexpr const char* bell_glyph = "\xEE\x83\x90";  // U+E0D0

// A frameless button of at least the given size showing a text in a colour; true when clicked.
bool bare_button(const char* id, const std::string& text, Color colour, ImVec2 min_size, const char* tooltip) {
    const float s = host::ui_scale();
    ImVec2 size = jobs::text_size(text, 13.5f, true);
    // The text gets 8 units of extra width, 4 on each side once centred. min_size is unscaled: 28
    // by 22 at a scale of 2 means at least 56 by 44 pixels.
    size.x = std::max(size.x + 8 * s, min_size.x * s);
    size.y = std::max(size.y, min_size.y * s);
    // Read before the button is submitted, since that moves the cursor on.
    ImVec2 at = ImGui::GetCursorScreenPos();
    // Draws nothing itself, so the hover background and then the text are painted over its
    // rectangle, in that order because later drawing covers earlier.
    bool clicked = ImGui::InvisibleButton(id, size);
    if (ImGui::IsItemHovered()) {
        ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y),
                                                  window_palette(host::dark())[2].packed(), 6 * s);
        // Passed through %s so that a percent sign in the tooltip is not taken for a format.
        ImGui::SetTooltip("%s", tooltip);
    }
    ImVec2 text_size = jobs::text_size(text, 13.5f, true);
    jobs::paint_text(*ImGui::GetWindowDrawList(),
                     ImVec2(at.x + (size.x - text_size.x) / 2, at.y + (size.y - text_size.y) / 2), text, 13.5f, colour,
                     true);
    // Reported under its tooltip, as the visible text may be a lone icon.
    widgets::report_rect(widgets::ItemKind::Button, tooltip, at, ImVec2(at.x + size.x, at.y + size.y));
    return clicked;
}

void label(const std::string& text, Color colour) {
    ImGui::AlignTextToFramePadding();
    jobs::text(text, 12.5f, colour);
}

// Draws the button from tasks_look, flips tasks_popup_open on a click, then brings the ImGui popup
// in line with that flag. The button reflects all jobs, the popup only those in
// window.background_jobs.
void tasks_button(window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette,
                  const std::vector<conveyor::JobSnapshot>& jobs) {
    std::optional<TasksLook> look = tasks_look(jobs);
    if (!look) {
        window.tasks_popup_open = false;
        return;
    }
    const float s = host::ui_scale();
    Color colour = palette[look->colour];
    ImVec2 text = jobs::text_size(look->text, 12.5f, false);
    // The text starts 28 units in, after the mark, and 10 more remain to its right: 38 in all.
    ImVec2 size(text.x + 38 * s, 22 * s);
    ImVec2 min = ImGui::GetCursorScreenPos();
    bool clicked = ImGui::InvisibleButton("##background_tasks", size);
    float h = widgets::hover_amount(ImGui::IsItemHovered() || ImGui::IsItemFocused(),
                                    ImGui::GetID("##background_tasks"), 0.12f);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Background tasks");
    ImVec2 max(min.x + size.x, min.y + size.y);
    widgets::report_rect(widgets::ItemKind::Button, "Background tasks", min, max);
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    float f = 0.08f + 0.08f * h;
    // Tints the background with the text's own colour, alpha included. Adding 0.5 rounds to
    // nearest and the cap keeps the cast in range: a channel of 255 gives 20 at a factor of 0.08
    // and 41 at 0.16.
    Color fill{static_cast<uint8_t>(std::min(colour.r * f + 0.5f, 255.0f)),
               static_cast<uint8_t>(std::min(colour.g * f + 0.5f, 255.0f)),
               static_cast<uint8_t>(std::min(colour.b * f + 0.5f, 255.0f)),
               static_cast<uint8_t>(std::min(colour.a * f + 0.5f, 255.0f))};
    painter.AddRectFilled(min, max, fill.packed(), 8 * s);
    ImVec2 mark(min.x + 14 * s, (min.y + max.y) / 2);
    if (look->active) {
        progress_ring(painter, look->fraction.has_value(), colour, palette[2], mark, 6.5f * s,
                      look->fraction.value_or(0), ImGui::GetTime());
        // With no known fraction the ring has only the time to move by, so another frame is
        // requested in about 33 ms; a known fraction asks for none here.
        if (!look->fraction) host::request_repaint_after(1.0 / 30);
    } else {
        // Uses the current font when there is no filled icon font; the glyph is measured in the
        // same font it is drawn with, or it would sit off centre.
        ImFont* fill_font = host::fonts().icon_fill ? host::fonts().icon_fill : ImGui::GetFont();
        ImVec2 g = fill_font->CalcTextSizeA(14 * s, FLT_MAX, 0, bell_glyph);
        painter.AddText(fill_font, 14 * s, ImVec2(mark.x - g.x / 2, mark.y - g.y / 2), colour.packed(), bell_glyph);
        painter.AddCircleFilled(ImVec2(mark.x + 5 * s, mark.y - 5 * s), 3 * s, colour.packed());
    }
    jobs::paint_text(painter, ImVec2(min.x + 28 * s, mark.y - text.y / 2), look->text, 12.5f, colour, false);
    widgets::report_rect(widgets::ItemKind::Text, look->text, min, max);
    if (clicked) window.tasks_popup_open = !window.tasks_popup_open;

    // The popup lists the jobs sent to the background, and closes once none is left.
    std::vector<conveyor::JobSnapshot> listed;
    for (const auto& job : jobs)
        if (window.background_jobs.contains(job.id)) listed.push_back(job);
    // Also undoes a click made while no background job is listed, before the flag can open an
    // empty popup.
    if (listed.empty()) window.tasks_popup_open = false;
    std::string popup = "background_jobs" + std::to_string(window.id);
    // The flag stays true as long as the popup is up, so the check limits OpenPopup to the frame
    // in which it has to open.
    if (window.tasks_popup_open && !ImGui::IsPopupOpen(popup.c_str())) ImGui::OpenPopup(popup.c_str());
    widgets::MenuStyle style = widgets::popup_menu_style();
    // The pivot (1, 1) puts the popup's bottom right corner at the button's top right, so it grows
    // upwards from the bar; the position is set only as it appears.
    ImGui::SetNextWindowPos(ImVec2(max.x, min.y), ImGuiCond_Appearing, ImVec2(1, 1));
    if (ImGui::BeginPopup(popup.c_str())) {
        widgets::ReportScope scope("tasks");
        // An empty list closes the popup without drawing it, and a true result from tasks_popup
        // closes it too. CloseCurrentPopup has to run before EndPopup, while this popup is still
        // the current one.
        if (listed.empty() || jobs::tasks_popup(shared, listed, palette, window.pending_actions)) {
            window.tasks_popup_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    } else {
        // A click outside closed it.
        window.tasks_popup_open = false;
    }
}

}  // namespace

void status_bar(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& location,
                const WindowPalette& palette, const std::string& drives_popup,
                const std::vector<conveyor::JobSnapshot>& jobs) {
    const float s = host::ui_scale();
    // 1-2. The drive of the location and its popup.
    const osbridge::volumes::Volume* drive = drives::volume_holding(shared.drives.volumes, location);
    // Taken before the button moves the cursor: the popup's bottom left corner is placed on this
    // point, so it opens upwards.
    ImVec2 anchor = ImGui::GetCursorScreenPos();
    // The button must stay on the left of the ||: the other way round, a frame with a request
    // pending would skip drawing it.
    if (bare_button("##drives", drive_button_text(drive), palette[8], ImVec2(28, 22), "Drives (Ctrl+D)") ||
        window.drives_popup_requested) {
        // An open popup closes by itself at a click outside it, the button's included.
        ImGui::OpenPopup(drives_popup.c_str());
        window.drives_popup_requested = false;
    }
    {
        widgets::MenuStyle style = widgets::popup_menu_style();
        ImGui::SetNextWindowPos(anchor, ImGuiCond_Appearing, ImVec2(0, 1));
        if (ImGui::BeginPopup(drives_popup.c_str())) {
            widgets::ReportScope scope("drives");
            drives::drives_popup(shared.drives, location, palette, window.pending_actions);
            ImGui::EndPopup();
        }
    }
    // 3. The default password's key.
    ImGui::SameLine();
    // Null when no archive is open; each use below tests it first.
    const ArchiveLevel* level = window.innermost();
    bool encrypted = level && ((level->info.flags & arkiv::ENTRY_ENCRYPTED) != 0 || level->info.names_encrypted);
    // Broader than unlocked further down: session_password_for can also answer with the session's
    // default password.
    bool remembered = level && (level->password || session_password_for(shared, level->path));
    KeyLook key = key_look(encrypted, remembered, shared.default_password.has_value());
    if (bare_button("##default_password", key_glyph, palette[key.colour], ImVec2(24, 22), key.tooltip))
        window.pending_actions.push_back(Action::SetDefaultPassword{});
    ImGui::SameLine(0, 8 * s);
    // 5. The innermost archive.
    if (level) {
        ImGui::PushFont(host::fonts()[TextStyle::Button]);
        label(format_label(level->info), palette[12]);
        // Refers to the last item submitted, so nothing may come between this and the label.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", format_tooltip(level->info).c_str());
        ImGui::PopFont();
        ImGui::SameLine();
        // The session's default password does not count here: only a password kept for this archive.
        bool unlocked = level->password || std::ranges::any_of(shared.session_passwords, [&](const auto& kept) {
                            return settings::same_path(kept.first, level->path);
                        });
        label(archive_details(level->info, unlocked, window.path_stack.size()), palette[8]);
        ImGui::SameLine(0, 12 * s);
    }
    // 6. The selection.
    if (!window.selection.empty()) {
        label(selection_text(window.listing_sums.selection(window)), palette[8]);
        ImGui::SameLine();
    }
    // Has to come last, because it continues on this line and measures its room from where the
    // left part ended.
    status_bar_right(window, shared, palette, jobs);
}

void status_bar_right(window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette,
                      const std::vector<conveyor::JobSnapshot>& jobs) {
    // Laid out from the bar's right edge leftwards: placed by the width the part took in the last
    // frame, and drawn again at once when that changed.
    const float s = host::ui_scale();
    // ImGui keeps this storage with its window from frame to frame. The first frame finds 0, so
    // the part starts at the right edge until its width has been measured.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID width_key = ImGui::GetID("##status_right_width");
    const float last_width = storage.GetFloat(width_key, 0);
    // In screen units: the bar is drawn inside its panel's group, whose offset a window-relative
    // position would add again, pushing the last toggle past the margin.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine(0, 0);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // With the edge at 1000 and a last width of 300 the part starts at 700. If the left part
    // already reaches 760 it starts there instead, running past the edge rather than over the
    // text.
    ImGui::SetCursorScreenPos(ImVec2(std::max(at.x, right - last_width), at.y));
    // Grouped so that everything up to EndGroup counts as one item, whose width can be read
    // afterwards.
    ImGui::BeginGroup();
    std::string totals = totals_text(window.listing_sums.totals(window));
    if (tasks_look(jobs)) {
        tasks_button(window, shared, palette, jobs);
        ImGui::SameLine(0, 12 * s);
    } else {
        // tasks_button, which would clear the flag, is not called on this path; left true, it
        // could open the popup unasked when tasks appear again.
        window.tasks_popup_open = false;
    }
    label(totals, palette[8]);
    ImGui::SameLine(0, 8 * s);
    settings::ViewPrefs& view = shared.settings.view;
    // The toggles show the stored setting, so a click becomes visible once its queued action has
    // been carried out.
    if (widgets::icon_button("\xEE\x99\xBC", "Folder tree", view.tree, 24))
        window.pending_actions.push_back(Action::ToggleFolderTree{});
    ImGui::SameLine();
    if (widgets::icon_button("\xEE\x91\xA4", "Grid view", view.grid, 24))
        window.pending_actions.push_back(Action::ToggleGridView{});
    ImGui::SameLine();
    if (widgets::icon_button("\xEE\xB0\xA4", "Preview pane", view.preview, 24))
        window.pending_actions.push_back(Action::TogglePreviewPane{});
    ImGui::EndGroup();
    float width = ImGui::GetItemRectSize().x;
    // Going from 300 to 308 stores the new width and asks for one more frame, which then measures
    // the same and stops. Differences of up to half a pixel are ignored, so rounding cannot keep
    // the window repainting.
    if (std::abs(width - last_width) > 0.5f) {
        storage.SetFloat(width_key, width);
        host::request_repaint();
    }
}

}  // namespace vitrine::viewer
