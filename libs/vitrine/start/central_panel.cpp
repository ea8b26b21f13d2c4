// The central panel: the page the window's state chooses, then the drop overlay over it.
#include <imgui.h>

#include <algorithm>

#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/start/draw.hpp"
#include "vitrine/start/pages.hpp"
#include "vitrine/table/listing_panel.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"
#include "vitrine/window/slots.hpp"

namespace vitrine::start {

namespace {

// Takes the panel's corners in screen pixels; the frame lies 6 points inside them. The text is
// centred in that frame, and only the message, without the glyph, is reported.
void drop_overlay(ImVec2 min, ImVec2 max, Color accent, const std::string& message) {
    const float s = host::ui_scale();
    // Over the page's own child areas (the listing, the card), which the panel's list lies under.
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    // The foreground list covers the whole display, so drawing is clipped to the panel here.
    painter->PushClipRect(min, max, true);
    ImVec2 a(min.x + 6 * s, min.y + 6 * s), b(max.x - 6 * s, max.y - 6 * s);
    painter->AddRectFilled(a, b, accent.faded(0.1f).packed(), 12 * s);
    // The stroke is 2 points wide and centred on its path: moving the path in by 1 keeps its outer
    // edge on the fill's edge.
    painter->AddRect(ImVec2(a.x + 1 * s, a.y + 1 * s), ImVec2(b.x - 1 * s, b.y - 1 * s), accent.packed(), 12 * s, 0,
                     2 * s);
    std::string text = std::string(GLYPH_DROP) + "  " + message;
    ImFont* font = host::fonts()[TextStyle::Body];
    ImVec2 size = font->CalcTextSizeA(20 * s, FLT_MAX, 0, text.c_str());
    ImVec2 at((a.x + b.x - size.x) / 2, (a.y + b.y - size.y) / 2);
    painter->AddText(font, 20 * s, at, accent.packed(), text.c_str());
    painter->PopClipRect();
    widgets::report_rect(widgets::ItemKind::Text, message, at, ImVec2(at.x + size.x, at.y + size.y));
}

// The listing, whose every command goes to the dispatcher as an action.
void listing(window::ArchiveWindow& window, app::AppShared& shared) {
    // The values before the draw, to tell below whether the listing raised or cleared one of the
    // requests.
    const bool address = window.edit_path_request, filter = window.focus_filter_request;
    // Passed on by address, so it has to live until listing_panel returns.
    const table::GridSources grid{&window.thumbs, window::level_password(window.path_stack, shared)};
    table::listing_panel(window, window.table, {shared.settings.view.grid, shared.settings.view.details, &grid}, {},
                         window.pending_actions);
    // The path bar, drawn before the listing, takes its keys' requests in the next frame.
    if (window.edit_path_request != address || window.focus_filter_request != filter) host::request_repaint();
}

}  // namespace

void central_panel(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    const WindowPalette& palette = window_palette(host::dark());
    const float s = host::ui_scale();
    // Taken before a page moves the cursor: the overlay at the end needs the panel's full
    // rectangle.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 max(min.x + avail.x, min.y + avail.y);
    std::vector<viewer::Action>& actions = window.pending_actions;

    switch (choose_page(window)) {
        case Page::PendingOpen: {
            // card_rect works in points, so pixels are divided by the scale here and multiplied
            // back below. At scale 2, a panel 1600 pixels wide starting at 0 has its centre at 400
            // points; the card's left edge is 400 - 200 = 200 points, or 400 pixels.
            float shake = widgets::shake_offset(window.pending_open->shake_start) / s;
            Rect card = card_rect((min.x + avail.x / 2) / s, (min.y + avail.y / 2) / s, shake);
            ImGui::SetCursorScreenPos(ImVec2(card.x * s, card.y * s));
            ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[1].packed());
            ImGui::PushStyleColor(ImGuiCol_Border, palette[4].packed());
            ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8 * s);
            ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1 * s);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * s, 20 * s));
            ImGui::BeginChild("pending_open_card", ImVec2(card.w * s, card.h * s), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
            // BeginChild has already used these styles; popping them now keeps them from the
            // widgets inside the card.
            ImGui::PopStyleVar(3);
            ImGui::PopStyleColor(2);
            unlock_card(palette, window, actions);
            ImGui::EndChild();
            // Returns instead of breaking, so the drop overlay is not drawn over the password
            // card.
            return;
        }
        // choose_page gives Opening only while loading is set, which makes the dereference valid.
        case Page::Opening: opening_page(window.loading->name.c_str(), palette[8]); break;
        case Page::Start: {
            ImGui::BeginChild("start_page", ImVec2(0, 0), false);
            // Measured inside the child, in points; the margin is scaled back to pixels, while
            // start_page takes its width in points.
            Column column = start_column(ImGui::GetContentRegionAvail().x / s);
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + column.margin * s);
            start_page(host, column.width, palette, window, shared, actions);
            ImGui::EndChild();
            break;
        }
        case Page::Listing:
            // The banner comes first and moves the cursor down, so the listing gets the height
            // that is left.
            if (shows_unlock_banner(window, shared))
                unlock_banner(widgets::shake_offset(window.shake_start) / s, palette[14], palette[16], window, actions);
            listing(window, shared);
            break;
    }
    if (std::optional<std::string> message = drop_overlay_message(window))
        drop_overlay(min, max, palette[12], *message);
}

}  // namespace vitrine::start
