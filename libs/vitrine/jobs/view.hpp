// What a window shows of one job in a frame: the view built from the queue's snapshot, its texts
// (speed, times, percentage, status lines), its look by the title's verb, and its colours as entries
// of the window palette. Plain values, no toolkit: the rows, the popup and the job window draw them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conveyor/job.hpp"

namespace vitrine::jobs {

// Palette entries the job views use.
namespace tone {
inline constexpr size_t control_fill = 2, border = 4, strong = 7, muted = 8, purple = 12, blue = 13, green = 14,
                        amber = 15, danger = 16;
}

struct JobView {
    std::string title;
    std::string current_item;
    std::optional<std::string> message;
    bool total_known = false;
    float fraction = 0;  // 0..1
    // Absent for a job that never started.
    std::optional<std::chrono::nanoseconds> elapsed;
    // Absent unless the speed and the bytes left give a finite time under a hundred years.
    std::optional<std::chrono::nanoseconds> remaining;
    uint64_t done = 0, total = 0;
    double speed = 0;
    // False only for a view a window makes of its own archive opening.
    bool controllable = true;
    conveyor::JobStatus status = conveyor::JobStatus::Queued;

    static JobView from_snapshot(const conveyor::JobSnapshot& snapshot);

    bool ended() const { return status >= conveyor::JobStatus::Finished; }
    // Failed, cancelled, or finished with a message (entries failed): Retry is offered.
    bool retryable() const;
    // The first word of the title, and what follows the first space.
    std::string_view verb() const;
    std::string_view name() const;
};

enum class ProgressAction : uint8_t { Background = 0, Pause = 1, Resume = 2, Cancel = 3 };

// "1023 B/s", "1.5 KB/s": the speed clamped to at least 0 (not-a-number is 0), truncated to bytes.
std::string format_speed(double bytes_per_second);
// Whole seconds as "m:ss" below an hour, "h:mm:ss" from an hour on.
std::string format_duration(std::chrono::nanoseconds duration);
// The duration's text, or an em dash when there is none.
std::string duration_or_dash(const std::optional<std::chrono::nanoseconds>& duration);

// A job's glyph (UTF-8) and palette entry, chosen by the first word of its title.
struct JobStyle {
    const char* glyph;
    size_t colour;
};
JobStyle job_style(std::string_view title);
// The colour of the view's bar and status texts.
size_t status_colour(const JobView& view);

// The large row's percentage: "100%" once finished, the rounded fraction while a job with a known
// total has not ended, else empty.
std::string percent_text(const JobView& view);

// The large row's status line.
struct StatusLine {
    const char* glyph;
    std::string text;
    size_t colour;
};
StatusLine status_line(const JobView& view);
// The compact status text of the tasks popup.
struct StatusText {
    std::string text;
    size_t colour;
};
StatusText popup_status(const JobView& view);

// The four figures under the large row.
struct Figures {
    std::string elapsed, remaining, speed, processed;
};
Figures figures(const JobView& view);

}  // namespace vitrine::jobs
