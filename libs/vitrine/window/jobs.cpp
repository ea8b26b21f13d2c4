/*
 * Cancels the jobs recorded under one window and hides them, which also keeps them out of
 * window_job_snapshots.
 */
#include "vitrine/window/jobs.hpp"

#include "vitrine/app/shared.hpp"

namespace vitrine::window {

void cancel_window_jobs(app::AppShared& shared, uint64_t window_id) {
    for (const auto& [job, owner] : shared.job_windows) {
        if (owner != window_id) continue;
        shared.jobs->cancel(job);
        shared.hidden_jobs.insert(job);
    }
}

}  // namespace vitrine::window
