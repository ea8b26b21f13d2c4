// The content of the progress dialog and of a task-only window: the job window's compact and full
// views and the progress panel of the dialog.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "vitrine/drawing.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/draw.hpp"
#include "vitrine/jobs/progress.hpp"
#include "vitrine/jobs/text_draw.hpp"
#include "vitrine/logo.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::jobs {

namespace {

using conveyor::JobStatus;

constexpr const char* close_glyph = "\xEE\x93\xB6";          // U+E4F6
constexpr const char* show_progress_glyph = "\xEE\x87\x90";  // U+E1D0
constexpr const char* background_glyph = "\xEE\x8C\xAA";     // U+E32A

// Background becomes Compact here: task_layout answers it by shrinking the window to the one-row
// view, and the job is not added to background_jobs. The return after the switch covers a value
// outside the enumerators.
TaskAnswer task_answer(ProgressAction action) {
    switch (action) {
        case ProgressAction::Background: return TaskAnswer::Compact;
        case ProgressAction::Pause: return TaskAnswer::Pause;
        case ProgressAction::Resume: return TaskAnswer::Resume;
        case ProgressAction::Cancel: return TaskAnswer::Cancel;
    }
    return TaskAnswer::None;
}

// While the item is held, how far the pointer moved from where it was pressed: the window follows.
std::pair<float, float> drag_of_last_item() {
    // The item stays active while the button is held, even when the pointer leaves it. A threshold
    // of 0 switches off ImGui's usual dead zone, so the window follows from the first pixel.
    if (!ImGui::IsItemActive() || !ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) return {0, 0};
    // Counted from the press point and not reset between frames. With pointer positions relative
    // to the window, moving the window by this delta brings the pointer back over the pressed
    // spot, so the next delta holds only what is still to be moved.
    ImVec2 delta = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f);
    return {delta.x, delta.y};
}

// Draws one row 36 points high and reports through content: the drag as a move, a click as an
// answer. It leaves the height to job_window, which measures it from the cursor.
void compact_view(const JobView& view, const WindowPalette& palette, TaskContent& content) {
    const float s = host::ui_scale();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float row_height = 36 * s;
    // The whole row moves the window; the buttons drawn over it take their own clicks.
    ImGui::SetItemAllowOverlap();
    ImGui::InvisibleButton("##drag_row", ImVec2(width, row_height));
    ImGui::SetItemAllowOverlap();
    content.move = drag_of_last_item();
    // Set before the buttons are drawn, so a click on one of them in the same frame replaces it.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
        content.answer = TaskAnswer::Expand;

    ImDrawList& painter = *ImGui::GetWindowDrawList();
    const Color status = palette[status_colour(view)];
    const ImVec2 centre(top.x + 18 * s, top.y + 18 * s);
    progress_ring(painter, view.total_known, status, palette[tone::control_fill], centre, 15 * s, view.fraction,
                  ImGui::GetTime());
    if (view.total_known) {
        // The cast cuts off decimals: a fraction of 0.996 shows 99, and 100 appears only once the
        // fraction reaches 1.
        std::string number = std::to_string(static_cast<int>(view.fraction * 100));
        ImVec2 size = text_size(number, 10.5f, false);
        paint_text(painter, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), number, 10.5f, palette[tone::strong],
                   false);
    }

    // The text gets what the ring and the two buttons leave. With 320 points of room it is 216
    // wide, from 44 to 260, and the buttons begin at 270. The lower bound keeps the width positive
    // in a very narrow window.
    const float column = std::max(width - 64 * s - 40 * s, 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(top.x + 44 * s, top.y + 1 * s));
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1 * s));
    std::string verb(view.verb());
    if (view.status == JobStatus::Paused) verb += "  \xC2\xB7  Paused";
    text(verb, 13, palette[tone::strong], column);
    text(view.name(), 12, palette[tone::muted], column);
    ImGui::PopStyleVar();
    ImGui::EndGroup();

    ImGui::SetCursorScreenPos(ImVec2(top.x + width - 2 * 24 * s - 2 * s, top.y + 6 * s));
    // The close glyph cancels the shown job in this view; in the full view's heading the same
    // glyph closes the window.
    if (widgets::icon_button(close_glyph, "Cancel", false, 24)) content.answer = TaskAnswer::Cancel;
    ImGui::SameLine(0, 2 * s);
    if (widgets::icon_button(show_progress_glyph, "Show progress", false, 24)) content.answer = TaskAnswer::Expand;
    // The buttons end above the row's lower edge, so the cursor is put there by hand. job_window
    // takes the height from it: 36 points, which task_window_size turns into a window 36 + 20 + 2
    // = 58 high.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + row_height));
    // Keeps the ring and the number moving while no input arrives.
    host::request_repaint_after(0.1);
}

// Decides whether the footer offers Retry. retry_tasks picks the jobs by its own test of status
// and message, so the two have to agree for the button to have an effect.
bool failed_or_incomplete(const conveyor::JobSnapshot& job) { return JobView::from_snapshot(job).retryable(); }

}  // namespace

ProgressAnswer progress_dialog(const ShownProgress& shown, const WindowPalette& palette, window::ArchiveWindow& window,
                               app::AppShared& shared) {
    std::optional<JobView> view;
    // A job goes before an opening. With neither, the view stays empty and progress_panel gets a
    // null pointer; that happens when only a waiting question keeps the dialog up.
    if (shown.job) {
        view = JobView::from_snapshot(*shown.job);
    } else if (shown.opening) {
        // The window's own opening: it can be cancelled, not paused or sent away.
        view = JobView{.title = *shown.opening,
                       .elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::duration<double>(shown.opening_elapsed)),
                       .controllable = false,
                       .status = JobStatus::Running};
    }
    std::optional<ProgressAction> action =
        progress_panel(window, shared, view ? &*view : nullptr, shown.others, palette);
    if (!action) return ProgressAnswer::None;
    switch (*action) {
        case ProgressAction::Background: return ProgressAnswer::Background;
        case ProgressAction::Pause: return ProgressAnswer::Pause;
        case ProgressAction::Resume: return ProgressAnswer::Resume;
        case ProgressAction::Cancel: return ProgressAnswer::Cancel;
    }
    return ProgressAnswer::None;
}

// Draws from top to bottom and hands the click back as one answer, which task_layout carries out
// after the frame is drawn. Questions are the exception: show_prompt passes their answers on
// itself.
TaskContent job_window(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared,
                       const std::optional<conveyor::JobSnapshot>& shown, size_t others,
                       const std::vector<conveyor::JobSnapshot>& jobs, const WindowPalette& palette) {
    const float s = host::ui_scale();
    TaskContent content;
    const float start_y = ImGui::GetCursorScreenPos().y;
    // Relies on the order of JobStatus: whatever stands before Finished counts as not ended, so a
    // new status must be put on the right side of it. An empty list gives false.
    const bool any_active =
        std::ranges::any_of(jobs, [](const conveyor::JobSnapshot& job) { return job.status < JobStatus::Finished; });

    // This view shows neither questions nor messages nor the footer. task_layout therefore leaves
    // it before calling here when a question waits or no job is active.
    if (window.compact) {
        if (shown) compact_view(JobView::from_snapshot(*shown), palette, content);
        content.height = (ImGui::GetCursorScreenPos().y - start_y) / s;
        return content;
    }

    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // The strip along the top moves the borderless window.
    ImGui::SetItemAllowOverlap();
    ImGui::InvisibleButton("##drag_strip", ImVec2(width, 22 * s));
    ImGui::SetItemAllowOverlap();
    content.move = drag_of_last_item();
    // Back to the strip's start, so that the logo, title and buttons are laid over it instead of
    // below it.
    ImGui::SetCursorScreenPos(top);
    draw_logo(host, 18);
    ImGui::SameLine(0, 6 * s);
    text("Zarnik", 13.5f, palette[tone::muted]);
    // Two buttons of 22 with a gap of 2 take 46 points, one takes 22; the group is then aligned to
    // the right edge.
    float buttons = (any_active ? 2 * 22 + 2 : 22) * s;
    ImGui::SetCursorScreenPos(ImVec2(top.x + width - buttons, top.y));
    if (any_active) {
        if (widgets::icon_button(background_glyph, "Background", false, 22)) content.answer = TaskAnswer::Compact;
        ImGui::SameLine(0, 2 * s);
    }
    // With jobs still active, task_layout cancels them before it closes the window.
    if (widgets::icon_button(close_glyph, "Close", false, 22)) content.answer = TaskAnswer::Close;
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 22 * s));

    ImGui::Dummy(ImVec2(0, 10 * s));
    // The question reads its width back with CalcItemWidth, so this has to be pushed before
    // show_prompt and popped after the row.
    ImGui::PushItemWidth(width);
    show_prompt(window, shared, palette);
    if (shown) {
        std::optional<ProgressAction> action = progress_row(JobView::from_snapshot(*shown), palette, others);
        // An answer from the heading in this frame stands.
        if (action && content.answer == TaskAnswer::None) content.answer = task_answer(*action);
    }
    ImGui::PopItemWidth();
    // At most the first three messages are drawn. Even one keeps task_window_done from closing the
    // window by itself.
    if (!window.task_messages.empty()) {
        ImGui::Dummy(ImVec2(0, 10 * s));
        for (size_t i = 0; i < std::min<size_t>(3, window.task_messages.size()); ++i)
            text(window.task_messages[i], 12.5f, palette[tone::danger], width);
    }
    if (!any_active) {
        ImGui::Dummy(ImVec2(0, 8 * s));
        bool retry = std::ranges::any_of(jobs, failed_or_incomplete);
        // Room for two buttons of 90 and a gap of 8, 188 points, or for Close alone.
        float footer = (retry ? 2 * 90 + 8 : 90) * s;
        ImGui::SetCursorScreenPos(ImVec2(top.x + width - footer, ImGui::GetCursorScreenPos().y));
        if (retry) {
            if (ImGui::Button("Retry", ImVec2(90 * s, 28 * s))) content.answer = TaskAnswer::Retry;
            widgets::report_item(widgets::ItemKind::Button, "Retry");
            ImGui::SameLine(0, 8 * s);
        }
        if (widgets::accent_button("Close")) content.answer = TaskAnswer::Close;
    }
    // Pixels are divided by the scale, because task_window_size works in points.
    content.height = (ImGui::GetCursorScreenPos().y - start_y) / s;
    return content;
}

}  // namespace vitrine::jobs
