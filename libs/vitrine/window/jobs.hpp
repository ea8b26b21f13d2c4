// Ending the jobs of a window that goes.
#pragma once

#include <cstdint>

namespace vitrine::app {
struct AppShared;
}

namespace vitrine::window {

// Cancels every job the window submitted and hides it from every task list.
void cancel_window_jobs(app::AppShared& shared, uint64_t window_id);

}  // namespace vitrine::window
