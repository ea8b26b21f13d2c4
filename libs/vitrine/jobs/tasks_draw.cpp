// The status bar's tasks button and its popup of background jobs.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/draw.hpp"
#include "vitrine/jobs/tasks.hpp"
#include "vitrine/jobs/text_draw.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::jobs {

namespace {

// Most uses multiply these by the UI scale; button_side goes to the icon button unscaled.
constexpr float popup_width = 380, button_side = 26, tile_side = 34;  // points

struct RowButton {
    const char* glyph;
    const char* label;
    RowAction action;
};

// The small buttons at the right of a row: the controls of a job that has not ended, Retry of one
// that ended badly, nothing otherwise.
std::vector<RowButton> row_buttons(const JobView& view) {
    if (!view.ended()) {
        // The list order is the order on screen, from left to right. One slot serves both Pause
        // and Resume, so the row keeps its width when the state changes.
        bool paused = view.status == conveyor::JobStatus::Paused;
        return {{"\xEE\x93\xB6", "Cancel", RowAction::Cancel},                   // U+E4F6
                paused ? RowButton{"\xEE\x8F\x90", "Resume", RowAction::Resume}  // U+E3D0
                       : RowButton{"\xEE\x8E\x9E", "Pause", RowAction::Pause},   // U+E39E
                {"\xEE\x87\x90", "Show progress", RowAction::ShowProgress}};     // U+E1D0
    }
    if (view.retryable()) return {{"\xEE\x80\xB6", "Retry", RowAction::Retry}};  // U+E036
    return {};
}

// Draws one job as a tile, a text column with its bar, and buttons at the right. The result is the
// action chosen in this frame by a button or the context menu, and the caller applies it.
std::optional<RowAction> task_row(const JobView& view, const WindowPalette& palette, float width) {
    const float s = host::ui_scale();
    const JobStyle look = job_style(view.title);
    const Color look_colour = palette[look.colour], status = palette[status_colour(view)];
    std::vector<RowButton> buttons = row_buttons(view);
    // Each button takes its side of 26 plus a gap of 2: 84 for the three of a running job, 28 for
    // Retry alone. These figures must follow any change in row_buttons.
    float buttons_width = buttons.empty() ? 0 : (view.ended() ? 28 : 84) * s;
    std::optional<RowAction> action;

    ImGui::BeginGroup();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(top, ImVec2(top.x + tile_side * s, top.y + tile_side * s), look_colour.faded(0.14f).packed(),
                          8 * s);
    ImVec2 glyph = text_size(look.glyph, 18, true);
    paint_text(painter, ImVec2(top.x + (tile_side * s - glyph.x) / 2, top.y + (tile_side * s - glyph.y) / 2),
               look.glyph, 18, look_colour, true);

    const float column_left = top.x + (tile_side + 10) * s;
    // For a row 368 wide at scale 1 with three buttons, the column gets 368 - 44 - 84 - 6 = 234.
    // The floor of 1 matters because text treats a limit of zero or less as no limit.
    const float column_width = std::max(width - (tile_side + 10) * s - buttons_width - 6 * s, 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(column_left, top.y));
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4 * s, 3 * s));
    text(view.verb(), 13, palette[tone::strong], column_width);
    if (!view.name().empty()) {
        // Reads the width of the verb just drawn, so no other item may come in between. The name
        // gets what is left after it and the 4 unit spacing pushed above.
        float used = ImGui::GetItemRectSize().x;
        ImGui::SameLine();
        text(view.name(), 12.5f, palette[tone::muted], std::max(column_width - used - 4 * s, 1.0f));
    }
    bool finished = view.status == conveyor::JobStatus::Finished;
    // progress_bar has no width parameter and reads this one instead.
    ImGui::PushItemWidth(column_width);
    progress_bar(view.total_known || finished, status, palette[tone::control_fill],
                 view.status == conveyor::JobStatus::Running, finished ? 1.0f : view.fraction);
    ImGui::PopItemWidth();
    StatusText line = popup_status(view);
    text(line.text.empty() ? std::string(" ") : line.text, 11.5f, palette[line.colour], column_width);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // The rectangle is that of the text group just closed. A short column still leaves the row as
    // tall as its tile.
    const float bottom = std::max(ImGui::GetItemRectMax().y, top.y + tile_side * s);

    float x = top.x + width - buttons_width;
    for (const RowButton& button : buttons) {
        // Centres the buttons on the tile: (34 - 26) / 2 puts them 4 units below the top.
        ImGui::SetCursorScreenPos(ImVec2(x, top.y + (tile_side - button_side) * s / 2));
        if (widgets::icon_button(button.glyph, button.label, false, button_side)) action = button.action;
        x += (button_side + 2) * s;
    }
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
    // The empty item stretches the group to the full width and down to the bottom of the row.
    ImGui::Dummy(ImVec2(width, 0));
    ImGui::EndGroup();

    // Attaches to the last item, which is the whole row's group, so this must follow EndGroup
    // directly. The id is unique per job because tasks_popup pushes the job's id around the row.
    if (ImGui::BeginPopupContextItem("##row_menu")) {
        widgets::ReportScope scope("task_menu");
        auto item = [&](const char* label, RowAction chosen) {
            if (ImGui::MenuItem(label)) action = chosen;
            widgets::report_item(widgets::ItemKind::MenuItem, label);
        };
        if (view.retryable()) item("Retry", RowAction::Retry);
        if (!view.ended()) item("Cancel", RowAction::Cancel);
        item("Cancel all tasks", RowAction::CancelAll);
        ImGui::EndPopup();
    }
    return action;
}

}  // namespace

// Draws the header, then a scrolling list of rows, and applies each chosen action at once. It
// returns true after Show progress, to tell the caller that the popup should close.
bool tasks_popup(app::AppShared& shared, const std::vector<conveyor::JobSnapshot>& listed, const WindowPalette& palette,
                 std::vector<viewer::Action>& window_actions) {
    const float s = host::ui_scale();
    const float width = popup_width * s;
    ImGui::Dummy(ImVec2(width, 0));
    text("Background tasks", 13.5f, palette[tone::strong]);
    if (any_ended(listed)) {
        const char* label = "Clear finished";
        ImVec2 size = text_size(label, 12, false);
        ImGui::SameLine(ImGui::GetCursorPosX() + width - size.x - 12 * s);
        // Only the set of hidden ids changes here; the rows of this call are still drawn from the
        // list passed in.
        if (ImGui::SmallButton(label)) clear_finished(listed, shared.hidden_jobs);
        widgets::report_item(widgets::ItemKind::Button, label);
    }
    ImGui::Dummy(ImVec2(0, 4 * s));
    ImGui::Separator();

    float screen = ImGui::GetIO().DisplaySize.y;
    float limit = std::max(screen - 120 * s, 160 * s);
    // Reckons 56 units a row: three rows ask for 168. On a screen 1080 high at scale 1 the list
    // stops growing at 960 and scrolls beyond that; the limit itself never falls below 160.
    float wanted = float(listed.size()) * 56 * s;
    bool close = false;
    ImGui::BeginChild("##task_rows", ImVec2(width, std::min(wanted, limit)), false);
    // Runs from the last listed job to the first. The test comes before the decrement, so the
    // unsigned index stops at zero and an empty list draws no rows.
    for (size_t i = listed.size(); i-- > 0;) {
        const conveyor::JobSnapshot& job = listed[i];
        // Separates the rows' ids, since their buttons and menus carry the same labels.
        ImGui::PushID(static_cast<int>(job.id));
        std::optional<RowAction> action = task_row(JobView::from_snapshot(job), palette, width - 12 * s);
        ImGui::PopID();
        // Drawn before the early continue, so rows without an action are divided too; none follows
        // the last row.
        if (i > 0) ImGui::Separator();
        if (!action) continue;
        apply_row_action(*shared.jobs, window_actions, job.id, *action);
        if (*action == RowAction::ShowProgress) close = true;
    }
    ImGui::EndChild();
    return close;
}

}  // namespace vitrine::jobs
