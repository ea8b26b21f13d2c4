// The start page and the opening page.
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <string>

#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/logo.hpp"
#include "vitrine/start/draw.hpp"
#include "vitrine/start/pages.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/tiles.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::start {

namespace fs = std::filesystem;

namespace {

// Rounds to the nearest 1/32: 10.02 becomes 10.03125.
float snap(float value) { return std::round(value * 32) / 32; }

// The toolkit's item spacing comes on top of the given points.
void gap(float points) { ImGui::Dummy(ImVec2(0, points * host::ui_scale())); }

// A text in the strong style (the palette's text colour) at the given size.
void strong_text(const char* text, float points) {
    widgets::sized_text(text, points, window_palette(host::dark())[7]);
    widgets::report_item(widgets::ItemKind::Text, text);
}

// The width is in pixels here, unlike start_page's own, which is in points. The zone only shows
// the hover state; it takes no drop itself.
void drop_zone(const WindowPalette& palette, bool hovering, float width) {
    const float s = host::ui_scale();
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 size(std::max(width, 1.0f), 96 * s);
    ImGui::Dummy(size);
    ImGuiID id = ImGui::GetID("drop_zone");
    // The highlight lives in the toolkit's per-window storage between frames, under an ID that
    // includes the caller's PushID. Changing either ID restarts it at 0.
    float* t = ImGui::GetStateStorage()->GetFloatRef(id, 0.0f);
    float next = step_highlight(*t, hovering, ImGui::GetIO().DeltaTime);
    // Frames are requested only while the highlight moves. step_highlight clamps to exactly 0 or
    // 1, so the comparison becomes equal at the end and the requests stop.
    if (next != *t) host::request_repaint_after(0);
    *t = next;
    DropZoneLook look = drop_zone_look(*t);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImVec2 max(min.x + size.x, min.y + size.y);
    // The toolkit blends straight colours: a strength is the colour's alpha.
    painter->AddRectFilled(min, max, palette[12].faded(look.fill).packed(), 12 * s);
    // Half of the 1.5 point stroke, which keeps the outline inside the filled area.
    const float inset = 0.75f * s;
    painter->AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
                     palette[12].faded(look.outline).packed(), 12 * s, 0, 1.5f * s);
    ImFont* font = host::fonts()[TextStyle::Body];
    const float cx = min.x + size.x / 2, cy = min.y + size.y / 2;
    ImVec2 icon = font->CalcTextSizeA(26 * s, FLT_MAX, 0, GLYPH_DROP);
    // The icon's middle is 12 points above the zone's centre and the hint's is 16 below it.
    painter->AddText(font, 26 * s, ImVec2(cx - icon.x / 2, cy - 12 * s - icon.y / 2),
                     palette[12].faded(look.outline).packed(), GLYPH_DROP);
    const char* hint = "Drop an archive to open it, or files to compress them";
    ImVec2 text = font->CalcTextSizeA(13.5f * s, FLT_MAX, 0, hint);
    ImVec2 at(cx - text.x / 2, cy + 16 * s - text.y / 2);
    painter->AddText(font, 13.5f * s, at, palette[8].packed(), hint);
    widgets::report_rect(widgets::ItemKind::Text, hint, at, ImVec2(at.x + text.x, at.y + text.y));
}

// Draws one row 46 points high; the width is in pixels. A left click opens the archive if it
// exists, while the right-click menu is offered for a missing one too.
void recent_row(const WindowPalette& palette, window::ArchiveWindow& window, const fs::path& path, size_t index,
                float width, std::vector<viewer::Action>& actions) {
    const float s = host::ui_scale();
    RecentText text = recent_text(path);
    // Unknown until the disk answers: shown as missing, and not opened, for that moment.
    const bool exists = window.sidebar.disk.exists(path, std::chrono::steady_clock::now()).value_or(false);
    // The rows share the button's and the menu's names, so the index is what keeps their IDs
    // apart.
    ImGui::PushID(int(index));
    // The row's click area first, so that what is drawn on it takes no input from it.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float height = 46 * s;
    const bool clicked = ImGui::InvisibleButton("##recent", ImVec2(width, height));
    const bool hovered = ImGui::IsItemHovered();
    widgets::report_item(widgets::ItemKind::Row, text.name);
    // The cursor below the button is saved because the icon and texts are laid over the row; it is
    // restored afterwards, so their size does not change the row's height.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    if (hovered)
        painter->AddRectFilled(min, ImVec2(min.x + width, min.y + height), palette[2].faded(0.7f).packed(), 8 * s);
    ImGui::SetCursorScreenPos(ImVec2(min.x + 10 * s, min.y + 6 * s));
    ImGui::BeginGroup();
    widgets::sized_text(GLYPH_ARCHIVE, 24, exists ? palette[12] : palette[8]);
    ImGui::SameLine(0, 8 * s);
    ImGui::BeginGroup();
    strong_text(text.name.c_str(), 13.5f);
    ImFont* font = host::fonts()[TextStyle::Body];
    // What remains of the row right of the icon, less a 10 point margin. At scale 1, a row of 700
    // with its text starting 50 in leaves 640.
    const float room = std::max(width - (ImGui::GetCursorScreenPos().x - min.x) - 10 * s, 1.0f);
    ImVec2 folder_size = font->CalcTextSizeA(12 * s, FLT_MAX, 0, text.folder.c_str());
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushFont(font);
    // Brings the font to the 12 points at which folder_size was measured. The two must agree,
    // since that size is handed to the ellipsis drawing below.
    ImGui::SetWindowFontScale(12 * s / font->FontSize);
    ImGui::PushStyleColor(ImGuiCol_Text, palette[8].vec());
    ImGui::RenderTextEllipsis(painter, at, ImVec2(at.x + room, at.y + folder_size.y), at.x + room, at.x + room,
                              text.folder.c_str(), nullptr, &folder_size);
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1);
    ImGui::PopFont();
    ImGui::EndGroup();
    ImGui::EndGroup();
    // The full folder is shown only when it was cut short and the mouse is on its line, not
    // elsewhere on the row.
    if (folder_size.x > room && hovered && ImGui::IsMouseHoveringRect(at, ImVec2(at.x + room, at.y + folder_size.y)))
        ImGui::SetTooltip("%s", text.folder.c_str());
    ImGui::SetCursorScreenPos(after);
    // An empty item at the restored position, so that the layout takes account of the moved
    // cursor.
    ImGui::Dummy(ImVec2(0, 0));
    if (clicked && exists) actions.push_back(viewer::Action::OpenPath{path});
    // Opening and beginning the popup must happen under the same pushed ID, or the names would not
    // match.
    if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup("recent_menu");
    // Outside the hover test, because the menu stays open over later frames while the mouse is on
    // the menu itself.
    if (ImGui::BeginPopup("recent_menu")) {
        widgets::ReportScope scope("recent_menu");
        auto style = widgets::popup_menu_style();
        if (ImGui::Button("Open in new window")) {
            actions.push_back(viewer::Action::OpenInNewWindow{path});
            ImGui::CloseCurrentPopup();
        }
        widgets::report_item(widgets::ItemKind::MenuItem, "Open in new window");
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

}  // namespace

// Lays the page out from top to bottom in one group. Clicks are only appended to actions, so the
// settings and the window's folder stay as they are while the page is drawn.
void start_page(host::Host& host, float width, const WindowPalette& palette, window::ArchiveWindow& window,
                const app::AppShared& shared, std::vector<viewer::Action>& actions) {
    const float s = host::ui_scale();
    // The recent rows' answers from the disk; the sidebar, which takes them otherwise, is hidden here.
    window.sidebar.disk.poll();
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width * s);
    // An item without height that gives the group the column's full width even when its contents
    // are narrower.
    ImGui::Dummy(ImVec2(width * s, 0));
    gap(24);
    draw_logo(host, 52);
    ImGui::SameLine(0, 12 * s);
    ImGui::BeginGroup();
    strong_text("Zarnik", 26);
    widgets::sized_text("Open, browse and create archives", 13.5f, palette[8]);
    widgets::report_item(widgets::ItemKind::Text, "Open, browse and create archives");
    ImGui::EndGroup();
    gap(14);
    for (const Tile& tile : start_tiles(window.current_folder)) {
        if (widgets::action_tile(tile.glyph, tile.label, palette[tile.colour], palette)) actions.push_back(tile.action);
        // Each tile leaves the cursor on its own line for the next one; the NewLine after the loop
        // ends the row.
        ImGui::SameLine();
    }
    ImGui::NewLine();
    gap(14);
    ImGui::PushID("start");
    drop_zone(palette, window.drop_hover, width * s);
    ImGui::PopID();
    gap(16);
    strong_text("Recent archives", 15);
    // A reference to the settings' own list. Clear merely queues an action, so the rows below
    // still walk an unchanged list.
    const std::vector<fs::path>& recent = shared.settings.recent;
    if (!recent.empty()) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Clear")) actions.push_back(viewer::Action::ClearRecent{});
        widgets::report_item(widgets::ItemKind::Button, "Clear");
    }
    gap(4);
    if (recent.empty()) {
        widgets::sized_text("Archives you open will appear here", 13.5f, palette[8]);
        widgets::report_item(widgets::ItemKind::Text, "Archives you open will appear here");
    }
    for (size_t i = 0; i < recent.size(); ++i) recent_row(palette, window, recent[i], i, width * s, actions);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
}

void opening_page(const char* name, Color muted) {
    const float s = host::ui_scale();
    const float avail = ImGui::GetContentRegionAvail().x;
    // Places the spinner about a third of the way down, at 35% of the free height.
    ImGui::Dummy(ImVec2(0, snap(ImGui::GetContentRegionAvail().y * 0.35f)));
    // The toolkit has no spinner: a turning arc, centred.
    const float radius = 10 * s;
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImVec2 centre(at.x + avail / 2, at.y + radius);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // The angle follows the clock at 6 radians a second, about one turn a second, whatever the
    // frame rate. The arc spans 4.5 radians, roughly 258 degrees, and the gap makes the turning
    // visible.
    const float start = float(ImGui::GetTime()) * 6.0f;
    painter->PathArcTo(centre, radius, start, start + 4.5f, 24);
    painter->PathStroke(muted.packed(), 0, 2.5f * s);
    // Drawing on the list does not move the cursor, so the arc's height and 8 points below it are
    // reserved here.
    ImGui::Dummy(ImVec2(avail, radius * 2 + 8 * s));
    // Keeps the arc turning at about 30 frames a second without any input.
    host::request_repaint_after(1.0 / 30);
    std::string text = std::string("Opening ") + name + "\u2026";
    float w = ImGui::CalcTextSize(text.c_str()).x;
    // A text wider than the panel starts at the left edge instead of being shifted out of view.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, muted.vec());
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    widgets::report_item(widgets::ItemKind::Text, text);
}

}  // namespace vitrine::start
