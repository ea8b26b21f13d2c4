// The jobs a window lists, and submitting a finished job again.
#pragma once

#include <cstdint>
#include <vector>

#include "conveyor/job.hpp"

namespace vitrine::app {
struct AppShared;
}
namespace vitrine::window {
struct ArchiveWindow;
}

namespace vitrine {

// The queue's jobs, in its order, that this window owns (jobs without a recorded owner are the main
// window's) and that are not hidden.
std::vector<conveyor::JobSnapshot> window_job_snapshots(const app::AppShared& shared, uint64_t window_id);

// Submits a failed, cancelled or finished-with-errors job again under the same owner and hides the
// old one; a job in the background stays there under its new id. Other jobs are left alone.
void retry_job(window::ArchiveWindow& window, app::AppShared& shared, uint64_t job);

}  // namespace vitrine
