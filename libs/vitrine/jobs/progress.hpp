// The progress dialog of a window and the task layout of a task-only window: which job they show,
// when a task window closes itself, its size, and what their answers do.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "conveyor/job.hpp"
#include "vitrine/palette.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}
namespace vitrine::host {
class Host;
}

namespace vitrine::jobs {

// A running job is shown only once it has run this long; so is an archive being opened.
inline constexpr double progress_delay_seconds = 0.3;

// What the progress dialog shows: a job, or the archive being opened ("Opening {}").
struct ShownProgress {
    std::optional<conveyor::JobSnapshot> job;
    std::optional<std::string> opening;  // "Opening {name}"
    double opening_elapsed = 0;          // seconds
    size_t others = 0;                   // further candidates
    std::vector<uint64_t> candidates;    // what "send to background" sends
    bool drawn = false;                  // a job or an opening shown, or a question waiting
};

enum class ProgressAnswer : uint8_t { None, Background, Pause, Resume, Cancel };

// The window's active jobs that are not in the background, the 0.3 s rules, and the questions that
// keep the dialog up.
ShownProgress choose_progress(const window::ArchiveWindow& window, const std::vector<conveyor::JobSnapshot>& jobs,
                              double now);
void apply_progress_answer(window::ArchiveWindow& window, app::AppShared& shared, const ShownProgress& shown,
                           ProgressAnswer answer);

// The dialog's content: the front question and the shown job's progress row with its controls.
ProgressAnswer progress_dialog(const ShownProgress& shown, const WindowPalette& palette, window::ArchiveWindow& window,
                               app::AppShared& shared);
// The modal over the window, after the dialogs host, and its repaint rule.
void progress_layer(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared,
                    const std::vector<conveyor::JobSnapshot>& jobs);

// Task layout.
enum class TaskAnswer : uint8_t { None, Compact, Expand, Pause, Resume, Cancel, Retry, Close };
struct TaskContent {
    float height = 0;  // points
    TaskAnswer answer = TaskAnswer::None;
    std::pair<float, float> move{0, 0};  // how far to move the window, window coordinates
};

// 2.5 s after a test, so that its result can be read; 0.35 s after anything else.
double closing_delay(const std::vector<conveyor::JobSnapshot>& jobs);
// Keeps done_since: set when every job is done and nothing asks to be read or answered, cleared
// otherwise. True when the window should close now (the delay has passed and no other window is open).
bool task_window_done(window::ArchiveWindow& window, const std::vector<conveyor::JobSnapshot>& jobs, bool extra_windows,
                      double now);
// The job shown: the first active one that is not queued, else the first active, else the last;
// and the number of other active jobs.
std::pair<std::optional<size_t>, size_t> task_shown(const std::vector<conveyor::JobSnapshot>& jobs);
// The inner size wanted for the content height (points): 340 or 482 wide, the content and its
// margins high, rounded, at most the work area's height; none when within a point of the last asked.
std::optional<std::pair<float, float>> task_window_size(const window::ArchiveWindow& window, float content_height,
                                                        std::optional<float> work_area_height);
// Submits again every job that failed, was cancelled or finished with a message.
void retry_tasks(window::ArchiveWindow& window, app::AppShared& shared, const std::vector<conveyor::JobSnapshot>& jobs);

// The task window's content, the job window: in the compact view one row with a ring, dragged to
// move the window; in the full view the heading, the front question, the shown job's row, the
// messages of failed jobs and, once every job has ended, Close and Retry.
TaskContent job_window(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared,
                       const std::optional<conveyor::JobSnapshot>& shown, size_t others,
                       const std::vector<conveyor::JobSnapshot>& jobs, const WindowPalette& palette);
// The whole frame of a task-only window after the event pump.
void task_layout(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared);

}  // namespace vitrine::jobs
