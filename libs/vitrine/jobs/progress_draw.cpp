// Drawing the progress dialog over its backdrop, and the task layout's frame.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/jobs/progress.hpp"
#include "vitrine/widgets/layers.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/jobs.hpp"
#include "vitrine/window_jobs.hpp"

namespace vitrine::jobs {

namespace {

// Shared by the backdrop and the dialog. Both are placed by code every frame, so neither may be
// moved, and nothing about them is written to ImGui's settings.
constexpr ImGuiWindowFlags layer_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;

// A soft shadow under a rounded rectangle: widening layers whose alphas add up to the shadow's.
void shadow(ImDrawList& painter, ImVec2 min, ImVec2 max, float rounding, float offset_y, float blur, float s) {
    constexpr int layers = 8;
    // Goes from the widest layer to the narrowest, so the overlap is darkest near the rectangle.
    // With a blur of 32 at scale 1 the layers grow by 16 down to 2 pixels; the integer division
    // gives each an alpha of 11.
    for (int i = layers; i >= 1; --i) {
        float grow = blur * s * float(i) / layers / 2;
        painter.AddRectFilled(ImVec2(min.x - grow, min.y - grow + offset_y * s),
                              ImVec2(max.x + grow, max.y + grow + offset_y * s), IM_COL32(0, 0, 0, 90 / layers),
                              rounding + grow);
    }
}

}  // namespace

// Two ImGui windows are stacked, a dimming backdrop and the dialog. The shadow is painted and the
// answer applied only after the dialog is complete.
void progress_layer(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared,
                    const std::vector<conveyor::JobSnapshot>& jobs) {
    // Elapsed times and the 0.3 s rules are looked at again without input.
    if (window.active_jobs > 0 || window.loading) host.repaint_after(0.25);
    // The time is compared with window.loading->started, so both must come from the same clock.
    ShownProgress shown = choose_progress(window, jobs, host.input_time());
    if (!shown.drawn) return;
    const float s = host::ui_scale();
    const WindowPalette& palette = window_palette(host::dark());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();

    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 70));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    std::string backdrop = "progress_backdrop" + std::to_string(window.id);
    ImGui::Begin(backdrop.c_str(), nullptr, layer_flags);
    // Begin has already used these values. Popping them now keeps them away from the dialog, and
    // the counts must match the pushes above.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    // The window below takes no clicks while the dialog is up.
    ImGui::SetCursorScreenPos(viewport->Pos);
    // ImGui asserts on an invisible button without size, so each side is at least 1 even when the
    // viewport is empty.
    ImGui::InvisibleButton("##blocked", ImVec2(std::max(viewport->Size.x, 1.0f), std::max(viewport->Size.y, 1.0f)));
    // Kept beyond End because the dialog's size is not known yet. A shadow added to this list
    // later lies over the dimming but under the dialog.
    ImDrawList* backdrop_painter = ImGui::GetWindowDrawList();
    ImGui::End();

    std::string id = "progress_dialog" + std::to_string(window.id);
    // The pivot of one half puts the dialog's middle on the viewport's middle, whatever size the
    // content gives it.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Asked for in every frame, so that the backdrop, which covers the whole viewport, does not
    // come to the front.
    ImGui::SetNextWindowFocus();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette[1].packed());
    ImGui::PushStyleColor(ImGuiCol_Border, palette[4].packed());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * s, 20 * s));
    ImGui::Begin(id.c_str(), nullptr, layer_flags | ImGuiWindowFlags_AlwaysAutoResize);
    widgets::stay_above_backdrop();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    ProgressAnswer answer = progress_dialog(shown, palette, window, shared);
    // Position and size belong to the current ImGui window and have to be read before End.
    ImVec2 min = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    ImVec2 max(min.x + size.x, min.y + size.y);
    // With neither an opening nor a job, only a waiting question can have brought the dialog up.
    std::string what = shown.opening ? *shown.opening : shown.job ? shown.job->title : std::string("Question");
    widgets::report_rect(widgets::ItemKind::Text, what, min, max);
    ImGui::End();
    shadow(*backdrop_painter, min, max, 14 * s, 12, 32, s);

    // Comes after all drawing that uses shown. It holds copies of the snapshots, so the ids stay
    // valid while the queue changes.
    apply_progress_answer(window, shared, shown, answer);
}

// One frame of the task window: settle whether it closes and which view it has, draw, then move
// it, resize it and carry out the answer. The view must be settled before the margin is chosen,
// since both margin and size depend on it.
void task_layout(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    std::vector<conveyor::JobSnapshot> jobs = window_job_snapshots(shared, window.id);
    bool any_active = std::ranges::any_of(
        jobs, [](const conveyor::JobSnapshot& job) { return job.status < conveyor::JobStatus::Finished; });
    // Only asks for the close; the rest of the frame is still drawn.
    if (task_window_done(window, jobs, shared.has_extra_windows, host.input_time())) host.window_command(host::Host::WindowCommand::Close);
    // The closing delay runs out without any input, so frames are requested to notice it.
    if (window.done_since) host.repaint_after(0.1);
    // The compact row can show neither a question nor the footer with Retry and Close, so both
    // cases force the full view, whatever was chosen earlier.
    if (!window.prompts.empty() || !any_active) window.compact = false;
    auto [index, others] = task_shown(jobs);
    std::optional<conveyor::JobSnapshot> shown;
    if (index) shown = jobs[*index];

    const float s = host::ui_scale();
    // task_window_size adds the same 10 or 20 points on both sides. Changing one without the other
    // makes the content scroll or leaves a gap.
    const float margin = (window.compact ? 10 : 20) * s;
    const WindowPalette& palette = window_palette(host::dark());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette[1].packed());
    ImGui::PushStyleColor(ImGuiCol_Border, palette[4].packed());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
    // Capped at the screen's work area, the content scrolls.
    ImGui::Begin("task_layout", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    // Padding, rounding and border were needed by Begin alone; popped here, they do not reach
    // windows opened inside job_window.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    TaskContent content = job_window(window, host, shared, shown, others, jobs, palette);
    ImGui::End();

    // Window positions are whole numbers, so the move is rounded: 2.6 moves the window by 3.
    if (content.move != std::pair{0.0f, 0.0f}) {
        auto [x, y] = host.window_position();
        host.set_window_position(x + static_cast<int>(std::lround(content.move.first)),
                                 y + static_cast<int>(std::lround(content.move.second)));
    }

    // Runs before the answer is handled, so the size belongs to the view that was just measured. A
    // switch between compact and full is laid out and sized in the next frame.
    if (auto size = task_window_size(window, content.height, host.work_area_height())) {
        host.set_inner_size(size->first, size->second);
        // Remembered for the comparison in task_window_size; without it the same size would be
        // requested in every frame.
        std::tie(window.requested_width, window.requested_height) = *size;
    }
    switch (content.answer) {
        case TaskAnswer::None: break;
        case TaskAnswer::Compact: window.compact = true; break;
        case TaskAnswer::Expand: window.compact = false; break;
        case TaskAnswer::Pause:
            // The row can only be drawn for a shown job, but shown is optional and is checked
            // before its id is read.
            if (shown) shared.jobs->pause(shown->id);
            break;
        case TaskAnswer::Resume:
            if (shown) shared.jobs->resume(shown->id);
            break;
        case TaskAnswer::Cancel:
            if (shown) shared.jobs->cancel(shown->id);
            break;
        case TaskAnswer::Retry: retry_tasks(window, shared, jobs); break;
        case TaskAnswer::Close:
            // Closing counts as giving up the work: jobs still active are cancelled first, then
            // the close is requested.
            if (any_active) window::cancel_window_jobs(shared, window.id);
            host.window_command(host::Host::WindowCommand::Close);
            break;
    }
}

}  // namespace vitrine::jobs
