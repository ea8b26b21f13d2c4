/*
 * Keeps the shared drive list fresh and draws the popup that shows it. poll_drives takes in
 * finished scans, asks for a new one where needed and draws the status bar, which gets the popup's
 * id. drives_popup reads the list and turns a click into an action for the caller to carry out; it
 * navigates nowhere itself. It must run inside its open ImGui popup, since a click closes the
 * current one.
 */
#include "vitrine/drives/drives_popup.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "vitrine/app/shared.hpp"
#include "vitrine/drawing.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/text_draw.hpp"
#include "vitrine/text.hpp"
#include "vitrine/viewer/drive_scan.hpp"
#include "vitrine/viewer/status_bar.hpp"
#include "vitrine/viewer/status_bar_model.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/tiles.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::drives {

namespace {

// Gives an index into the window palette, not a colour. Kinds 4 and 5 share entry 8, and a value
// outside the list falls back to entry 12, as kind 3 does.
size_t kind_colour(osbridge::volumes::VolumeKind kind) {
    switch (static_cast<uint8_t>(kind)) {
        case 0: return 13;
        case 1: return 14;
        case 2: return 15;
        case 3: return 12;
        case 4:
        case 5: return 8;
        default: return 12;
    }
}

// While an archive is open its outermost file is the location, so the drive marked as current is
// the one holding that file, however deep the nesting.
std::filesystem::path location_of(const window::ArchiveWindow& window) {
    if (const std::filesystem::path* archive = window.outermost_archive()) return *archive;
    return window.current_folder;
}

}  // namespace

std::string drives_popup_id(uint64_t window_id) { return fmt::format("drive_popup{}", window_id); }

UsageBar usage_bar(const osbridge::volumes::Volume& volume) {
    // Guards the arithmetic below: available above total would wrap the unsigned subtraction to a
    // huge number, and a total of 0 would divide by zero.
    if (volume.total_bytes == 0 || volume.available_bytes > volume.total_bytes) return {};
    float used = static_cast<float>(static_cast<double>(volume.total_bytes - volume.available_bytes) /
                                    static_cast<double>(volume.total_bytes));
    // Of 1000 bytes, 50 available gives 0.95 and a red bar; 100 available gives 0.9, which is not
    // above the limit.
    return {used, used > 0.9f};
}

std::string space_text(const osbridge::volumes::Volume& volume) {
    if (volume.total_bytes == 0) return "No media";
    return fmt::format("{} free of {}", format_size(volume.available_bytes), format_size(volume.total_bytes));
}

void poll_drives(window::ArchiveWindow& window, app::AppShared& shared,
                 const std::vector<conveyor::JobSnapshot>& jobs) {
    const WindowPalette& palette = window_palette(host::dark());
    std::string popup = drives_popup_id(window.id);
    // Polled before the test below, so a list that has just arrived is not taken for an empty one
    // and scanned for again.
    poll_drive_list(shared.drives);
    if (ImGui::IsPopupOpen(popup.c_str()) || window.drives_popup_requested || shared.drives.volumes.empty())
        viewer::start_drive_scan(shared.drives);
    std::filesystem::path location = location_of(window);
    ImGui::BeginGroup();
    viewer::status_bar(window, shared, location, palette, popup, jobs);
    ImGui::EndGroup();
}

void drives_popup(const DriveListState& drives, const std::filesystem::path& location, const WindowPalette& palette,
                  std::vector<viewer::Action>& actions) {
    const float s = host::ui_scale();
    ImGui::Dummy(ImVec2(300 * s, 0));
    ImGui::PushFont(host::fonts()[TextStyle::Body]);
    ImGui::TextUnformatted("Drives");
    ImGui::PopFont();
    widgets::report_item(widgets::ItemKind::Text, "Drives");
    if (drives.scan_running) {
        ImGui::SameLine(ImGui::GetContentRegionMax().x - 14 * s);
        ImVec2 at = ImGui::GetCursorScreenPos();
        progress_ring(*ImGui::GetWindowDrawList(), false, palette[10], palette[2],
                      ImVec2(at.x + 6 * s, at.y + ImGui::GetTextLineHeight() / 2), 6 * s, 0, ImGui::GetTime());
        ImGui::NewLine();
        // The ring's angle comes from the time, so frames must keep coming while the scan runs,
        // about 30 a second.
        host::request_repaint_after(1.0 / 30);
    }
    ImGui::Dummy(ImVec2(0, 2 * s));
    if (drives.volumes.empty() && !drives.scan_running) {
        jobs::text("No drives found", 13.5f, palette[8]);
        return;
    }
    // Points into drives.volumes; the rows compare addresses with it, so at most one is marked as
    // current.
    const osbridge::volumes::Volume* current = volume_holding(drives.volumes, location);
    std::optional<std::filesystem::path> chosen;
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    for (size_t i = 0; i < drives.volumes.size(); ++i) {
        const osbridge::volumes::Volume& volume = drives.volumes[i];
        // The index keeps the identical ##drive ids of the rows apart. GetID must run before PopID
        // to get this row's own id for its hover animation.
        ImGui::PushID(static_cast<int>(i));
        float width = std::max(ImGui::GetContentRegionAvail().x, 300 * s);
        ImVec2 min = ImGui::GetCursorScreenPos();
        bool clicked = ImGui::InvisibleButton("##drive", ImVec2(width, 44 * s));
        bool hovered = ImGui::IsItemHovered();
        float h = widgets::hover_amount(hovered, ImGui::GetID("##drive"), 0.12f);
        ImGui::PopID();
        ImVec2 max(min.x + width, min.y + 44 * s);
        std::string caption = volume.display_name();
        widgets::report_rect(widgets::ItemKind::Row, caption, min, max);
        bool is_current = &volume == current;
        if (is_current) painter.AddRectFilled(min, max, palette[9].packed(), 8 * s);
        else if (h > 0) painter.AddRectFilled(min, max, palette[2].faded(h).packed(), 8 * s);
        Color colour = palette[kind_colour(volume.kind)];
        const char* glyph = viewer::volume_glyph(volume.kind);
        ImFont* font = is_current && host::fonts().icon_fill ? host::fonts().icon_fill : ImGui::GetFont();
        float glyph_px = 22 * s;
        ImVec2 gsize = font->CalcTextSizeA(glyph_px, FLT_MAX, 0, glyph);
        painter.AddText(font, glyph_px, ImVec2(min.x + 20 * s - gsize.x / 2, (min.y + max.y) / 2 - gsize.y / 2),
                        colour.packed(), glyph);
        ImVec2 csize = jobs::text_size(caption, 13, false);
        jobs::paint_text(painter, ImVec2(min.x + 42 * s, min.y + 13 * s - csize.y / 2), caption, 13, palette[7], false);
        std::string space = space_text(volume);
        ImVec2 ssize = jobs::text_size(space, 11.5f, false);
        jobs::paint_text(painter, ImVec2(max.x - 10 * s - ssize.x, min.y + 13 * s - ssize.y / 2), space, 11.5f,
                         palette[8], false);
        // A volume without media gets no track, only its "No media" text.
        if (volume.total_bytes != 0) {
            ImVec2 track_min(min.x + 42 * s, min.y + 28 * s), track_max(max.x - 10 * s, min.y + 33 * s);
            painter.AddRectFilled(track_min, track_max, palette[3].packed(), 3 * s);
            UsageBar bar = usage_bar(volume);
            if (bar.used > 0)
                painter.AddRectFilled(track_min,
                                      ImVec2(track_min.x + (track_max.x - track_min.x) * bar.used, track_max.y),
                                      (bar.red ? palette[16] : colour).packed(), 3 * s);
        }
        if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (clicked) chosen = volume.mount_path;
    }
    // Acted on once the rows are drawn. chosen holds a copy of the path, so the action does not
    // depend on the list staying as it is.
    if (chosen) {
        actions.push_back(viewer::Action::GoToCrumb{viewer::CrumbTarget{viewer::CrumbTarget::Folder{*chosen}}});
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace vitrine::drives
