/*
 * Narrows the shared queue to one window's visible jobs, and on a retry carries the old job's
 * owner and background mark over to its new id.
 */
#include "vitrine/window_jobs.hpp"

#include "vitrine/app/shared.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine {

std::vector<conveyor::JobSnapshot> window_job_snapshots(const app::AppShared& shared, uint64_t window_id) {
    std::vector<conveyor::JobSnapshot> snapshots = shared.jobs->snapshots();
    std::erase_if(snapshots, [&](const conveyor::JobSnapshot& job) {
        return shared.hidden_jobs.contains(job.id) || shared.job_owner(job.id) != window_id;
    });
    return snapshots;
}

void retry_job(window::ArchiveWindow& window, app::AppShared& shared, uint64_t job) {
    std::optional<uint64_t> again = shared.jobs->retry(job);
    // When the queue does not take the job again, the old one stays visible and unchanged.
    if (!again) return;
    if (auto owner = shared.job_windows.find(job); owner != shared.job_windows.end())
        shared.job_windows[*again] = owner->second;
    shared.hidden_jobs.insert(job);
    // The mark moves only if the old id had it.
    if (window.background_jobs.erase(job) != 0) window.background_jobs.insert(*again);
}

}  // namespace vitrine
