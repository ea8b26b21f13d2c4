/*
 * Draws the listing as a scrolling sheet of tiles, laying out only the tile rows near the view.
 * Each frame settles the column count and the scroll offset, then lays an invisible background
 * button, then the visible cells over it. The cells read the listing and leave what the pointer
 * did in the reports or in the queued actions; they do not touch the selection themselves.
 * Thumbnails are requested once by key and read back from a cache in later frames, with a glyph in
 * their place until then.
 */
#include "vitrine/table/grid_view.hpp"

#include <imgui.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "vitrine/fonts.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/icons/glyphs.hpp"
#include "vitrine/table/context_menu.hpp"
#include "vitrine/table/grid.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/layers.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::table {

namespace {

// What the cells of one show_grid call share. It holds mostly references, so it must not outlive
// that call, and `columns` must not be zero because grid_cell divides by it.
struct GridFrame {
    viewer::Listing& listing;
    TableState& state;
    const GridSources& sources;
    const WindowPalette& palette;
    std::vector<viewer::Action>& pending;
    ListingReports& reports;
    GridReports& grid;
    size_t columns;
};

// The toolkit's boolean animation: eases towards the condition over `seconds`, asking for frames
// while it moves.
float animate(ImGuiID id, bool on, float seconds) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The progress lives in the current window's storage under `id`. A missing value reads as 0,
    // so an item seen for the first time starts fully faded out.
    float t = storage->GetFloat(id, 0.0f);
    // With frames of 1/60 s and 0.1 s to run, a step is about 0.17, so the fade takes six frames.
    const float step = ImGui::GetIO().DeltaTime / seconds;
    const float next = on ? std::min(1.0f, t + step) : std::max(0.0f, t - step);
    // The clamping makes `next` equal `t` exactly once it rests at 0 or 1, which ends the requests
    // for frames.
    if (next != t) {
        storage->SetFloat(id, next);
        host::request_repaint();
    }
    return next;
}

// Rounds to a whole framebuffer pixel: at 2 pixels per point, 10.3 becomes round(20.6) / 2 = 10.5.
float snap(float v, float pixels_per_point) { return std::round(v * pixels_per_point) / pixels_per_point; }

// Call it only for a row that thumb_key gave a key for: off the disk it dereferences the innermost
// level and the row's entry unchecked.
thumbs::ItemSource thumb_source(const viewer::Listing& listing, const viewer::Row& row, const GridSources& sources) {
    if (row.on_disk) return thumbs::DiskSource{listing.disk_paths[row.disk_slot]};
    const viewer::ArchiveLevel* level = listing.innermost();
    return thumbs::EntrySource{row.size, sources.password, level->archive, *row.entry};
}

// The cell's thumbnail when it has one; asks for it once.
const thumbs::CachedThumb* thumbnail(GridFrame& frame, const viewer::Row& row) {
    thumbs::ThumbnailState* state = frame.sources.thumbs;
    if (!state) return nullptr;
    std::optional<std::string> key = thumb_key(frame.listing, row);
    if (!key) return nullptr;
    // The key is recorded before the request goes out, so a cell redrawn in many frames while the
    // worker is busy sends one request.
    if (!state->requested.contains(*key)) {
        state->requested.insert(*key);
        // Fails only when the worker has ended; the key stays requested, so it is not asked again.
        (void)state->requests.send({thumb_source(frame.listing, row, frame.sources), *key, state->generation->load()});
    }
    const thumbs::CachedThumb* cached = state->cache.find(*key);
    // A picture still missing and one that failed both give null, and the cell then draws its
    // glyph.
    return cached && !cached->failed() ? cached : nullptr;
}

void grid_cell(GridFrame& frame, size_t index) {
    const float s = host::ui_scale();
    const viewer::Row& row = frame.listing.row(index);
    const bool selected = frame.listing.selection.contains(index);
    // The index keeps the button, hover and popup ids of the cells apart, although they all use
    // the same labels.
    ImGui::PushID(int(index));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(GRID_CELL_WIDTH * s, GRID_CELL_HEIGHT * s);
    const ImVec2 max(min.x + size.x, min.y + size.y);
    // True for the release of either button, which is why the click test further down rules out
    // the right one.
    const bool clicked =
        ImGui::InvisibleButton("##cell", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    const bool right_clicked = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    ImGui::SetItemAllowOverlap();
    widgets::report_item(widgets::ItemKind::Row, row.name);
    ImGui::OpenPopupOnItemClick("cell_menu", ImGuiPopupFlags_MouseButtonRight);

    const size_t column = index % frame.columns, grid_row = index / frame.columns;
    // Worked back from whichever cell is drawn first, so it also holds while cell 0 is scrolled
    // out of view. With 5 columns, index 17 is column 2 of row 3, and the origin lies two widths
    // left of it and three heights up.
    if (!frame.grid.origin)
        frame.grid.origin = Point{min.x - double(column) * size.x, min.y - double(grid_row) * size.y};

    ImDrawList* painter = ImGui::GetWindowDrawList();
    // Advanced for selected cells too, so the fade is up to date when the selection goes away.
    const float t = animate(ImGui::GetID("##hover"), hovered, 0.1f);
    const ImVec2 inset_min(min.x + 4 * s, min.y + 4 * s), inset_max(max.x - 4 * s, max.y - 4 * s);
    if (selected) {
        painter->AddRectFilled(inset_min, inset_max, frame.palette[9].packed(), 8 * s);
        painter->AddRect(ImVec2(inset_min.x + 0.5f, inset_min.y + 0.5f), ImVec2(inset_max.x - 0.5f, inset_max.y - 0.5f),
                         frame.palette[12].packed(), 8 * s, 0, 1 * s);
    } else if (t > 0) {
        painter->AddRectFilled(inset_min, inset_max, frame.palette[2].faded(t).packed(), 8 * s);
    }

    // The picture box, centred 46 points below the top.
    const ImVec2 box_centre(min.x + size.x / 2, min.y + 46 * s);
    if (const thumbs::CachedThumb* thumb = thumbnail(frame, row)) {
        // thumb_fit works in unscaled points, and the scale is applied afterwards. A 144 x 60
        // texture gets the factor min(0.5, 1, 1) and is drawn at 72 x 30.
        auto [w, h] = thumb_fit(float(thumb->width), float(thumb->height));
        const float ppp = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1;
        // Both corners are snapped, not just the position, so that all four edges fall on whole
        // pixels.
        const ImVec2 a(snap(box_centre.x - w * s / 2, ppp), snap(box_centre.y - h * s / 2, ppp));
        const ImVec2 b(snap(box_centre.x + w * s / 2, ppp), snap(box_centre.y + h * s / 2, ppp));
        painter->AddImageRounded(ImTextureID(uintptr_t(thumb->texture)), a, b, ImVec2(0, 0), ImVec2(1, 1),
                                 IM_COL32_WHITE, 4 * s);
        widgets::report_rect(widgets::ItemKind::Text, "thumbnail " + std::string(row.name), a, b);
    } else {
        const icons::Glyph glyph = icons::glyph_for_name(row.name, row.is_folder, frame.palette);
        ImFont* font = row.is_folder ? host::fonts().icon_fill : host::fonts()[TextStyle::Body];
        const float px = 40 * s;
        const ImVec2 gs = font->CalcTextSizeA(px, FLT_MAX, 0, glyph.text.c_str());
        painter->AddText(font, px, ImVec2(box_centre.x - gs.x / 2, box_centre.y - gs.y / 2), glyph.color.packed(),
                         glyph.text.c_str());
    }

    // The name, cut in the middle to fit its box.
    ImFont* body = host::fonts()[TextStyle::Body];
    const float name_px = 12.5f * s, room = GRID_NAME_WIDTH * s;
    auto width_of = [&](std::string_view text) {
        return body->CalcTextSizeA(name_px, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
    };
    // The room is part of the key because it follows the interface scale: a name cut for 100 must
    // not be reused where there is room for 200.
    auto cache_key = std::pair(std::string(row.name), room);
    auto found = frame.state.grid_names.find(cache_key);
    if (found == frame.state.grid_names.end()) {
        // Cleared before the insertion, so the new entry survives and `found` stays valid for the
        // rest of the cell.
        if (frame.state.grid_names.size() > 4096) frame.state.grid_names.clear();
        found = frame.state.grid_names.emplace(cache_key, fit_name(row.name, room, width_of)).first;
    }
    const auto& [shown, cut] = found->second;
    const ImVec2 name_min(min.x + 6 * s, min.y + 80 * s), name_max(name_min.x + room, name_min.y + 22 * s);
    const float text_w = width_of(shown);
    painter->PushClipRect(name_min, name_max, true);
    // Centres the name; one wider than the room starts at the left edge instead and is clipped on
    // the right.
    const ImVec2 text_at(name_min.x + std::max(0.0f, (room - text_w) / 2), name_min.y + (22 * s - name_px) / 2);
    painter->AddText(body, name_px, text_at, frame.palette[7].packed(), shown.c_str());
    painter->PopClipRect();
    widgets::report_rect(widgets::ItemKind::Text, shown, text_at, ImVec2(text_at.x + text_w, text_at.y + name_px));
    // The name goes through "%s" so that a percent sign in it is not read as a format.
    if (cut && hovered) ImGui::SetTooltip("%s", std::string(row.name).c_str());

    if (row.encrypted()) {
        ImFont* font = host::fonts()[TextStyle::Body];
        const ImVec2 ls = font->CalcTextSizeA(12 * s, FLT_MAX, 0, icons::LOCK);
        painter->AddText(font, 12 * s, ImVec2(max.x - 14 * s - ls.x / 2, min.y + 14 * s - ls.y / 2),
                         frame.palette[14].packed(), icons::LOCK);
    }

    // Events.
    ListingReports& reports = frame.reports;
    // The first cell or background to see the drag sets the flag, so one press reports one drag.
    // listing_panel clears it after the release.
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !frame.state.drag_reported) {
        frame.state.drag_reported = true;
        reports.drag_on_item = index;
    }
    if (clicked && !frame.state.drag_reported && !ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        // double_press was settled when the button went down, so the release of a second press
        // activates the row instead of selecting it.
        if (frame.state.double_press) frame.pending.push_back(viewer::Action::ActivateRow{index});
        else reports.primary_click = index;
    }
    // A right click on a selected cell goes unreported, so it does not replace a selection of
    // several.
    if (right_clicked && !selected) reports.secondary_click = index;

    if (ImGui::BeginPopup("cell_menu")) {
        {
            // The inner block ends the lifetime of the style and the scope before EndPopup is
            // called.
            widgets::MenuStyle style = widgets::popup_menu_style();
            widgets::ReportScope scope("row_menu");
            const MenuInputs& inputs = frame.state.menu_inputs.get(frame.listing);
            MenuItemFacts item{index, row.name, row.is_folder, row.on_disk, {}};
            if (row.on_disk && row.disk_slot < frame.listing.disk_paths.size())
                item.disk_path = frame.listing.disk_paths[row.disk_slot];
            MenuFlags flags{!frame.listing.path_stack.empty(), inputs.can_modify, inputs.selection_is_archives,
                            inputs.extract_folder_label};
            entry_context_menu(entry_menu(item, flags), frame.pending);
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

}  // namespace

void show_grid(viewer::Listing& listing, TableState& state, const GridSources& sources, const WindowPalette& palette,
               std::vector<viewer::Action>& pending, ListingReports& reports, GridReports& grid) {
    const float s = host::ui_scale();
    const size_t rows = listing.row_count();
    // The scale is divided out because the cell sizes are in unscaled points.
    const size_t columns = grid_columns(ImGui::GetContentRegionAvail().x / s);
    listing.grid_columns = columns;
    listing.grid_shown = true;
    const size_t grid_rows = grid_row_count(rows, columns);

    ImGui::BeginChild("grid", ImVec2(0, 0), false, ImGuiWindowFlags_NoNavInputs);
    if (listing.scroll_to) {
        ImGui::SetScrollY(grid_scroll_offset(*listing.scroll_to, columns) * s);
        // Used up at once, or it would pull the view back in later frames and defeat the wheel.
        listing.scroll_to.reset();
    }
    const ImGuiIO& io = ImGui::GetIO();
    const ImRect clip = ImGui::GetCurrentWindow()->InnerClipRect;
    if (float step = edge_autoscroll(state.marquee.active(),
                                     ImGui::IsMousePosValid() ? std::optional<float>(io.MousePos.y) : std::nullopt,
                                     clip.Min.y, clip.Max.y);
        step != 0) {
        // A positive step moves the view up, and the offset stops at 0. ImGui applies it when the
        // child next begins, so a further frame is needed even if the pointer rests.
        ImGui::SetScrollY(std::max(0.0f, ImGui::GetScrollY() - step * s));
        host::request_repaint();
    }
    // Without spacing the cells touch, which the row positions below and the origin worked out in
    // grid_cell rely on.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    // The empty space under the cells, as the details view has it: clicks clear, drags start the
    // marquee. Laid first, so that every cell over it takes the pointer before it does.
    const ImVec2 start = ImGui::GetCursorPos();
    // Placed at the scroll offset so that the button covers the visible part of the sheet, not its
    // first screenful.
    ImGui::SetCursorPos(ImVec2(start.x, ImGui::GetScrollY()));
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The button comes first in the condition so that it is laid out even after a drag was
    // reported. Its size is kept at 1 or more because ImGui asserts on zero.
    grid.background_clicked =
        ImGui::InvisibleButton("##grid_background",
                               ImVec2(std::max(avail.x, 1.0f), std::max(ImGui::GetWindowHeight(), 1.0f))) &&
        !state.drag_reported;
    ImGui::SetItemAllowOverlap();
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !state.drag_reported) {
        state.drag_reported = true;
        grid.background_drag = true;
    }
    ImGui::SetCursorPos(start);
    const float pitch = GRID_CELL_HEIGHT * s;
    const float top = ImGui::GetScrollY(), bottom = top + ImGui::GetWindowHeight();
    // With a pitch of 108, an offset of 250 and a height of 400, `bottom` is 650: `last` becomes 7
    // + 1 = 8 and `first` 2, so rows 2 to 7 are laid out.
    size_t last = std::min(grid_rows, size_t(std::ceil(bottom / pitch)) + 1);
    // Held to `last` so that an offset left over from a longer listing gives an empty loop.
    size_t first = std::min(size_t(std::floor(top / pitch)), last);
    const float left = ImGui::GetCursorPosX();
    GridFrame frame{listing, state, sources, palette, pending, reports, grid, columns};
    for (size_t r = first; r < last; ++r) {
        ImGui::SetCursorPos(ImVec2(left, float(r) * pitch));
        // The last row may be short: 17 items in 5 columns leave indices 15 and 16 in row 3.
        for (size_t i = r * columns; i < std::min(rows, (r + 1) * columns); ++i) {
            if (i > r * columns) ImGui::SameLine(0, 0);
            grid_cell(frame, i);
        }
    }
    // The empty item at the foot of all rows gives the child its full content height, so the
    // scroll range also counts the rows that were not laid out.
    ImGui::SetCursorPos(ImVec2(left, float(grid_rows) * pitch));
    ImGui::Dummy(ImVec2(1, 0));
    // Must be read before EndChild, after which the current window is the panel again.
    grid.painter = ImGui::GetWindowDrawList();
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

}  // namespace vitrine::table
