/*
 * Decides what the progress dialog and a task-only window show, when the latter closes and how
 * large it is, and turns answers into calls on the job queue; it draws nothing. For the dialog,
 * choose_progress builds a ShownProgress from the job snapshots, and the same value comes back
 * with the answer to apply_progress_answer, so a click acts on the job that was on screen. For the
 * task window the state kept between frames is done_since, which task_window_done sets and clears
 * and retry_tasks clears too. Times are passed in by the caller and must come from one clock.
 */
#include "vitrine/jobs/progress.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "vitrine/app/shared.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/jobs.hpp"
#include "vitrine/window_jobs.hpp"

namespace vitrine::jobs {

namespace {

using conveyor::JobStatus;

bool active(const conveyor::JobSnapshot& job) { return job.status < JobStatus::Finished; }

double in_seconds(std::chrono::nanoseconds elapsed) { return std::chrono::duration<double>(elapsed).count(); }

}  // namespace

ShownProgress choose_progress(const window::ArchiveWindow& window, const std::vector<conveyor::JobSnapshot>& jobs,
                              double now) {
    ShownProgress shown;
    std::vector<const conveyor::JobSnapshot*> candidates;
    for (const conveyor::JobSnapshot& job : jobs)
        if (active(job) && !window.background_jobs.contains(job.id)) candidates.push_back(&job);
    // Holds the ids of the whole candidate list, not just the shown job, so one Background answer
    // sends them all away.
    for (const conveyor::JobSnapshot* job : candidates) shown.candidates.push_back(job->id);
    // One queued or paused job is enough to end the wait. A single job running for 0.2 s stays
    // hidden; with a queued one behind it the dialog appears at once.
    bool all_young = std::ranges::all_of(candidates, [](const conveyor::JobSnapshot* job) {
        return job->status == JobStatus::Running && in_seconds(job->elapsed) < progress_delay_seconds;
    });
    if (!candidates.empty() && !all_young) {
        // A queued first job gives way to a later one that has started: for queued, running the
        // second is shown and others is 1. If all are queued, the first is taken.
        auto first = std::ranges::find_if(
            candidates, [](const conveyor::JobSnapshot* job) { return job->status != JobStatus::Queued; });
        shown.job = first == candidates.end() ? *candidates.front() : **first;
        shown.others = candidates.size() - 1;
    } else if (candidates.empty() && window.loading && !window.pending_open &&
               now - window.loading->started >= progress_delay_seconds) {
        // Reached only without candidates, so a job that is still too young also holds back the
        // opening.
        shown.opening = "Opening " + window.loading->name;
        shown.opening_elapsed = now - window.loading->started;
    }
    // A waiting question brings the dialog up even when no job is old enough to be shown.
    shown.drawn = shown.job || shown.opening || !window.prompts.empty();
    return shown;
}

void apply_progress_answer(window::ArchiveWindow& window, app::AppShared& shared, const ShownProgress& shown,
                           ProgressAnswer answer) {
    switch (answer) {
        case ProgressAnswer::None: return;
        case ProgressAnswer::Background:
            // From the next frame choose_progress skips these ids; jobs submitted later have new
            // ids and can bring the dialog up again.
            window.background_jobs.insert(shown.candidates.begin(), shown.candidates.end());
            return;
        case ProgressAnswer::Pause:
            if (shown.job) shared.jobs->pause(shown.job->id);
            return;
        case ProgressAnswer::Resume:
            if (shown.job) shared.jobs->resume(shown.job->id);
            return;
        case ProgressAnswer::Cancel:
            if (shown.job) shared.jobs->cancel(shown.job->id);
            // The loader's result is discarded by the event pump once nothing is loading.
            else if (shown.opening) window.loading.reset();
            return;
    }
}

double closing_delay(const std::vector<conveyor::JobSnapshot>& jobs) {
    // A test is recognised by the start of its title, and one among the jobs is enough. Changing
    // that wording changes the delay.
    bool test =
        std::ranges::any_of(jobs, [](const conveyor::JobSnapshot& job) { return job.title.starts_with("Testing"); });
    return test ? 2.5 : 0.35;
}

bool task_window_done(window::ArchiveWindow& window, const std::vector<conveyor::JobSnapshot>& jobs, bool extra_windows,
                      double now) {
    // The list must not be empty, or a window whose first job is not yet submitted would begin to
    // close.
    bool quiet =
        !jobs.empty() && std::ranges::none_of(jobs, active) && window.task_messages.empty() && window.prompts.empty();
    if (!quiet) {
        window.done_since.reset();
        return false;
    }
    if (!window.done_since) window.done_since = now;
    // The first quiet frame gives a difference of 0 and so never closes. Quiet since 10.0 without
    // a test, the window closes after 10.35. Other open windows hold the answer back without
    // restarting the delay.
    return now - *window.done_since > closing_delay(jobs) && !extra_windows;
}

std::pair<std::optional<size_t>, size_t> task_shown(const std::vector<conveyor::JobSnapshot>& jobs) {
    std::optional<size_t> first_active, first_moving;
    size_t active_count = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!active(jobs[i])) continue;
        ++active_count;
        if (!first_active) first_active = i;
        if (!first_moving && jobs[i].status != JobStatus::Queued) first_moving = i;
    }
    // A found index means active_count is at least 1, so the subtraction cannot wrap. Finished,
    // queued, running gives index 2 and one other.
    if (first_moving) return {first_moving, active_count - 1};
    if (first_active) return {first_active, active_count - 1};
    if (jobs.empty()) return {std::nullopt, 0};
    return {jobs.size() - 1, 0};
}

std::optional<std::pair<float, float>> task_window_size(const window::ArchiveWindow& window, float content_height,
                                                        std::optional<float> work_area_height) {
    float width = window.compact ? 340 : 482;
    // Adds the margins of task_layout on both sides, 2 * 10 or 2 * 20, and its border of 1 twice.
    // In the full view, content of 200.4 gives 242.
    float height = std::round(content_height + (window.compact ? 20 : 40) + 2);
    // An undecorated window taller than the screen would hide its own buttons: the content scrolls.
    if (work_area_height && *work_area_height > 0) height = std::min(height, std::floor(*work_area_height));
    // The tolerance stops small changes of the measured height from resizing the window again and
    // again.
    if (std::abs(width - window.requested_width) <= 1 && std::abs(height - window.requested_height) <= 1)
        return std::nullopt;
    return std::pair{width, height};
}

void retry_tasks(window::ArchiveWindow& window, app::AppShared& shared,
                 const std::vector<conveyor::JobSnapshot>& jobs) {
    // Old messages would keep the window open after the new jobs succeed, and an old done_since
    // would cut their closing delay short.
    window.task_messages.clear();
    window.done_since.reset();
    for (const conveyor::JobSnapshot& job : jobs) {
        bool again = job.status == JobStatus::Failed || job.status == JobStatus::Cancelled ||
                     (job.status == JobStatus::Finished && job.message);
        if (again) retry_job(window, shared, job.id);
    }
}

}  // namespace vitrine::jobs
