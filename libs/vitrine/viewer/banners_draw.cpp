// The top panel: the path bar, then one banner per edited file and the interrupted shrink-extract's.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/viewer/banners.hpp"
#include "vitrine/viewer/path_bar_draw.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/slots.hpp"

namespace vitrine::viewer {

namespace {

// A gap of the given height above a banner, counting the spacing the row before it leaves.
void gap(float height) { ImGui::Dummy(ImVec2(0, std::max(0.0f, height - ImGui::GetStyle().ItemSpacing.y))); }

// The answers of one banner's two buttons for this frame; the caller gives them their meaning.
struct BannerButtons {
    bool confirm = false, other = false;
};

// A banner in the amber of the palette: glyph, message (cut with "…" when asked) and, from the
// right edge, the confirming button and a plain one.
BannerButtons banner(const char* id, const WindowPalette& palette, const char* glyph, const std::string& message,
                     bool elide, const char* confirm, const char* other) {
    // Lengths here are in points times `s`, so the layout keeps its proportions at other scales.
    const float s = host::ui_scale();
    const Color amber = palette[15];
    BannerButtons clicked;
    // Banners share their button labels, so the caller's ID, the file's path for an edited file,
    // keeps the buttons of one banner from being taken for those of another.
    ImGui::PushID(id);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // Text and buttons go to channel 1 and the background, drawn last, to channel 0; merging puts
    // channel 0 underneath. The split must be merged before the draw list can be split again.
    painter->ChannelsSplit(2);
    painter->ChannelsSetCurrent(1);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float row_h = ImGui::GetFrameHeight();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The widths are needed before the buttons exist, because they are placed from the right edge
    // and the message gets what is left. The confirming button is at least 80 points wide.
    const float confirm_w = std::max(80 * s, ImGui::CalcTextSize(confirm).x + style.FramePadding.x * 2);
    const float other_w = ImGui::CalcTextSize(other).x + style.FramePadding.x * 2;
    const float y = min.y + 6 * s;
    const float right = min.x + width - 12 * s;

    // The glyph and the message are placed by hand, each centred on the buttons' row: text drawn
    // after AlignTextToFramePadding would take the frame padding a second time.
    ImGui::SetCursorScreenPos(ImVec2(min.x + 12 * s, y + (row_h - 16 * s) / 2));
    widgets::sized_text(glyph, 16, amber);
    ImGui::SameLine();
    const float text_x = ImGui::GetCursorScreenPos().x;
    // With the right edge at 588, buttons of 80 and 60, a spacing of 8 and the text starting at
    // 36, the message has 588 - 80 - 60 - 16 - 36 = 396. The lower bound of 1 keeps the width
    // positive in a very narrow panel.
    const float room = std::max(1.0f, right - confirm_w - other_w - 2 * style.ItemSpacing.x - text_x);
    const ImVec2 size = ImGui::CalcTextSize(message.c_str());
    const ImVec2 at(text_x, y + (row_h - size.y) / 2);
    ImGui::SetCursorScreenPos(at);
    // The message is painted straight into the draw list, which creates no item; this one stands
    // in for it so that the hover test below has something to refer to.
    ImGui::Dummy(ImVec2(elide ? std::min(room, size.x) : size.x, size.y));
    if (elide) {
        ImGui::RenderTextEllipsis(painter, at, ImVec2(at.x + room, at.y + size.y), at.x + room, at.x + room,
                                  message.c_str(), nullptr, &size);
        // The tooltip appears only when the message was cut. It goes through "%s" because a path
        // in it may contain percent signs.
        if (size.x > room && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", message.c_str());
    } else {
        painter->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), message.c_str());
    }
    widgets::report_item(widgets::ItemKind::Text, message);

    ImGui::SetCursorScreenPos(ImVec2(right - confirm_w, y));
    clicked.confirm = widgets::accent_button(confirm);
    ImGui::SetCursorScreenPos(ImVec2(right - confirm_w - style.ItemSpacing.x - other_w, y));
    clicked.other = ImGui::Button(other);
    widgets::report_item(widgets::ItemKind::Button, other);

    // The padding is 6 points above and below the buttons' row: a frame height of 20 at scale 1
    // gives a banner 32 high.
    const ImVec2 max(min.x + width, y + row_h + 6 * s);
    painter->ChannelsSetCurrent(0);
    painter->AddRectFilled(min, max, amber.faded(0.12f).packed(), 8 * s);
    painter->AddRect(min, max, amber.faded(0.45f).packed(), 8 * s, 0, 1 * s);
    painter->ChannelsMerge();
    // The cursor was moved by hand, so it is put under the banner, and an item of no height makes
    // ImGui count the banner's full extent before whatever follows.
    ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
    ImGui::Dummy(ImVec2(width, 0));
    ImGui::PopID();
    return clicked;
}

}  // namespace

// Draws first and acts afterwards: clicks on edited-file banners are gathered during the loop and
// applied at the end, while the interrupted shrink's buttons merely queue actions for the window.
void top_bar(bool show_path_bar, window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette,
             std::vector<Action>& actions) {
    const float s = host::ui_scale();
    if (show_path_bar) path_bar_row(window, shared, palette, actions);
    // Holds copies of the paths rather than references, since a discard erases the very record it
    // names.
    BannerClicks clicks;
    for (size_t i = 0; i < window.watched_files.size(); ++i) {
        const WatchedFile& file = window.watched_files[i];
        // Skipped before the gap, so an unchanged file takes up no space.
        if (!file.changed) continue;
        gap(4 * s);
        BannerButtons clicked =
            banner(file.file.c_str(), palette, "\uE3B4", edited_message(file.file), false, "Update archive", "Discard");
        if (clicked.confirm) clicks.update = file.file;
        if (clicked.other) clicks.discard = file.file;
    }
    // This message contains a whole folder path, which can be long, so unlike the edited-file
    // banners it is cut to fit.
    if (window.interrupted_shrink) {
        gap(4 * s);
        BannerButtons clicked =
            banner("interrupted_shrink", palette, "\uE4E0", interrupted_message(window.interrupted_shrink->output),
                   true, "Resume", "Dismiss");
        if (clicked.confirm) actions.push_back(Action::ResumeShrink{});
        if (clicked.other) actions.push_back(Action::DismissShrinkBanner{});
    }
    // Must stay after the loop, as a discard removes an element from the vector being walked. It
    // runs in each frame and does nothing without a click. Leaving out the last argument means the
    // file's real metadata is read, and only for an update. The lambdas capture by reference,
    // which holds because they are used only during this call.
    apply_banner_clicks(
        window.watched_files, clicks, window.outermost_archive(),
        BannerEffects{
            [&](std::vector<arkiv::update::UpdateOp> ops) { jobs::submit_update(window, shared, std::move(ops)); },
            [&](std::string text) { window.notice = dialogs::Notice::error(std::move(text)); }});
}

// The frame's slot for the top panel.
void path_bar(bool show_path_bar, window::ArchiveWindow& window, host::Host&, app::AppShared& shared) {
    top_bar(show_path_bar, window, shared, window_palette(host::dark()), window.pending_actions);
}

}  // namespace vitrine::viewer
