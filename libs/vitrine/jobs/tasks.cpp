/*
 * Carries out what is chosen in the tasks popup and picks the jobs it lists. Pausing, resuming and
 * cancelling go straight to the queue, while Retry and ShowProgress are only appended to
 * window_actions for later handling. Clearing removes no job: it records ids in hidden_jobs.
 */
#include "vitrine/jobs/tasks.hpp"

#include <algorithm>

namespace vitrine::jobs {

void apply_row_action(conveyor::Conveyor& queue, std::vector<viewer::Action>& window_actions, uint64_t job,
                      RowAction action) {
    switch (action) {
        case RowAction::Pause: queue.pause(job); return;
        case RowAction::Resume: queue.resume(job); return;
        case RowAction::Cancel: queue.cancel(job); return;
        case RowAction::CancelAll: queue.cancel_all(); return;
        case RowAction::Retry: window_actions.push_back({viewer::Action::RetryJob{job}}); return;
        case RowAction::ShowProgress: window_actions.push_back({viewer::Action::ShowJobProgress{job}}); return;
    }
}

bool any_ended(const std::vector<conveyor::JobSnapshot>& listed) {
    // Relies on the order of JobStatus: a status from Finished on counts as ended here and in
    // clear_finished, so a new status must be placed accordingly.
    return std::ranges::any_of(
        listed, [](const conveyor::JobSnapshot& job) { return job.status >= conveyor::JobStatus::Finished; });
}

void clear_finished(const std::vector<conveyor::JobSnapshot>& listed, std::set<uint64_t>& hidden_jobs) {
    for (const conveyor::JobSnapshot& job : listed)
        if (job.status >= conveyor::JobStatus::Finished) hidden_jobs.insert(job.id);
}

std::vector<conveyor::JobSnapshot> background_snapshots(const std::vector<conveyor::JobSnapshot>& window_jobs,
                                                        const std::set<uint64_t>& background) {
    std::vector<conveyor::JobSnapshot> listed;
    // Keeps the order of the window's jobs; a background id without a snapshot is passed over.
    for (const conveyor::JobSnapshot& job : window_jobs)
        if (background.contains(job.id)) listed.push_back(job);
    return listed;
}

}  // namespace vitrine::jobs
