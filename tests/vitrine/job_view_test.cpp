/*
 * Builds job snapshots by hand, turns them into views with JobView::from_snapshot and compares the
 * texts, figures, glyphs and colours derived from them. No job runs, so each expectation follows
 * from the fields put into the snapshot: status, counters, speed, elapsed time, title, message and
 * current item. The formatting functions are checked first, because the view tests compare
 * durations and speeds through their output. Tables stream the name or text of the row, which
 * tells the failing row from the others.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "vitrine/jobs/view.hpp"

using namespace vitrine::jobs;
using conveyor::JobSnapshot;
using conveyor::JobStatus;
using namespace std::chrono_literals;

namespace {

// Shown for a figure that has no value; escaped bytes keep the expectation independent of the
// source file's encoding.
const std::string dash = "\xE2\x80\x94";

// Message and current item stay unset, so a test that needs them assigns them afterwards. The
// elapsed time defaults to a non-zero value because zero has a meaning of its own: the job never
// started.
JobSnapshot snapshot(JobStatus status, uint64_t done, uint64_t total, double speed = 0,
                     std::chrono::nanoseconds elapsed = 5s, std::string title = "Extracting data.zip") {
    JobSnapshot s;
    s.title = std::move(title);
    s.status = status;
    s.done = done;
    s.total = total;
    s.speed = speed;
    s.elapsed = elapsed;
    return s;
}

}  // namespace

TEST(JobTexts, SpeedsAndTimes) {
    // Units step by 1024 and fractions of a byte are cut, not rounded: 1023.9 stays 1023 B/s,
    // while 1536 / 1024 gives 1.5 KB/s. NaN and negative speeds read as zero, and infinity stops
    // at 16384 PB, which is 2^64 bytes.
    const std::pair<double, const char*> speeds[] = {
        {std::nan(""), "0 B/s"}, {-5, "0 B/s"},        {1023.9, "1023 B/s"},
        {1536, "1.5 KB/s"},      {102400, "100 KB/s"}, {std::numeric_limits<double>::infinity(), "16384 PB/s"},
    };
    for (auto [speed, text] : speeds) EXPECT_EQ(format_speed(speed), text) << speed;

    // Partial seconds are cut, so 3599.999 s is still 59:59. Hours appear from 3600 s on and do
    // not roll over into days: 3725 s is 1 h, 2 min and 5 s, and 100 h keeps its three digits.
    const std::pair<std::chrono::nanoseconds, const char*> times[] = {
        {0s, "0:00"},       {59s, "0:59"},      {75s, "1:15"},       {3599s + 999ms, "59:59"},
        {3600s, "1:00:00"}, {3725s, "1:02:05"}, {100h, "100:00:00"},
    };
    for (auto [time, text] : times) EXPECT_EQ(format_duration(time), text) << text;
    EXPECT_EQ(duration_or_dash(std::nullopt), dash);
}

TEST(JobViews, FractionRemainingAndFiguresFromTheSnapshot) {
    struct Case {
        const char* name;
        JobSnapshot snapshot;
        bool total_known;
        float fraction;
        // Empty where no estimate can be given.
        std::optional<std::string> remaining;  // its text
        std::string percent;
        std::string processed;
    };
    // 2^63 bytes are 8192 PB (2^63 / 2^50). Divided by a speed of 1e-300 they exceed the range of
    // a double, so the view must give no remaining time instead of converting infinity to a
    // duration.
    const uint64_t huge = uint64_t(1) << 63;
    // Half way: 512 bytes left at 256 B/s make 0:02. With done past total, an unsigned total -
    // done would wrap around, so the fraction stops at 1 and no time remains. The finished job
    // keeps its raw fraction of 1 / 1000, yet its percentage text is 100%.
    const Case cases[] = {
        {"total unknown", snapshot(JobStatus::Running, 500, 0, 100), false, 0, std::nullopt, "", dash},
        {"half way", snapshot(JobStatus::Running, 512, 1024, 256), true, 0.5f, "0:02", "50%", "512 B / 1.0 KB"},
        {"done past total", snapshot(JobStatus::Running, 2048, 1024, 256), true, 1, std::nullopt, "100%",
         "2.0 KB / 1.0 KB"},
        {"no speed yet", snapshot(JobStatus::Running, 0, 1024, 0), true, 0, std::nullopt, "0%", "0 B / 1.0 KB"},
        {"a speed near nothing with 2^63 left", snapshot(JobStatus::Running, 0, huge, 1e-300), true, 0, std::nullopt,
         "0%", "0 B / 8192 PB"},
        {"finished whatever its counters say", snapshot(JobStatus::Finished, 1, 1000), true, 0.001f, std::nullopt,
         "100%", "1 B / 1000 B"},
        {"failed: no percentage", snapshot(JobStatus::Failed, 1, 2), true, 0.5f, std::nullopt, "", "1 B / 2 B"},
    };
    for (const Case& c : cases) {
        JobView view = JobView::from_snapshot(c.snapshot);
        EXPECT_EQ(view.total_known, c.total_known) << c.name;
        EXPECT_FLOAT_EQ(view.fraction, c.fraction) << c.name;
        EXPECT_EQ(view.remaining ? std::optional(format_duration(*view.remaining)) : std::nullopt, c.remaining)
            << c.name;
        EXPECT_EQ(percent_text(view), c.percent) << c.name;
        EXPECT_EQ(figures(view).processed, c.processed) << c.name;
        // Holds for the Finished and Failed rows too, so this flag does not tell whether a job is
        // still running.
        EXPECT_TRUE(view.controllable) << c.name;
    }
    // A job that never started has no elapsed time: "Completed in —".
    JobView never = JobView::from_snapshot(snapshot(JobStatus::Finished, 0, 0, 0, 0s));
    // Zero elapsed becomes an empty optional, which prints as the dash and not as 0:00.
    EXPECT_FALSE(never.elapsed);
    EXPECT_EQ(status_line(never).text, "Completed in " + dash);
    EXPECT_EQ(figures(never).elapsed, dash);
    // Speed and remaining time only mean something while the job runs.
    Figures paused = figures(JobView::from_snapshot(snapshot(JobStatus::Paused, 512, 1024, 256)));
    // These are the counters of the "half way" case, which would read 0:02 if the job were
    // Running.
    EXPECT_EQ(paused.remaining, dash);
    EXPECT_EQ(paused.speed, dash);
    Figures running = figures(JobView::from_snapshot(snapshot(JobStatus::Running, 512, 1024, 256, 61s)));
    EXPECT_EQ(running.elapsed, "1:01");
    EXPECT_EQ(running.speed, "256 B/s");
}

TEST(JobViews, LookByTheTitlesFirstWord) {
    // The first word has to match whole: "Testingx" begins like "Testing" but gets the glyph and
    // colour of "Shrink-extracting".
    const std::tuple<const char*, const char*, size_t> looks[] = {
        {"Extracting data.zip", "\xEE\x81\xAE", tone::purple},
        {"Testing", "\xEE\x90\x8C", tone::green},
        {"Opening a.7z", "\xEE\x89\x96", tone::blue},
        {"Creating b.zip", "\xEE\x8E\x90", tone::blue},
        {"Updating c.rar", "\xEE\x82\x94", tone::amber},
        {"Repairing d.rar", "\xEE\x97\x94", tone::amber},
        {"Shrink-extracting e.zip", "\xEE\xAC\xAA", tone::purple},
        {"Testingx", "\xEE\xAC\xAA", tone::purple},
    };
    for (auto [title, glyph, colour] : looks) {
        EXPECT_STREQ(job_style(title).glyph, glyph) << title;
        EXPECT_EQ(job_style(title).colour, colour) << title;
    }
    // Without a space the whole title is the verb and the name is empty.
    JobView whole = JobView::from_snapshot(snapshot(JobStatus::Running, 0, 0, 0, 1s, "Testing"));
    EXPECT_EQ(whole.verb(), "Testing");
    EXPECT_EQ(whole.name(), "");
    // Only the first space splits the title, so names may contain spaces.
    JobView spaced = JobView::from_snapshot(snapshot(JobStatus::Running, 0, 0, 0, 1s, "Extracting my data.zip"));
    EXPECT_EQ(spaced.verb(), "Extracting");
    EXPECT_EQ(spaced.name(), "my data.zip");
}

TEST(JobViews, StatusTextsAndColours) {
    struct Case {
        JobSnapshot snapshot;
        std::string line, popup;
        size_t colour;
        bool retryable;
    };
    JobSnapshot failed = snapshot(JobStatus::Failed, 0, 0);
    failed.message = "CRC failed";
    JobSnapshot with_errors = snapshot(JobStatus::Finished, 10, 10, 0, 75s);
    with_errors.message = "3 errors";
    // 512 bytes left at 1536 B/s take a third of a second, which the popup prints as 0:00 left.
    JobSnapshot item = snapshot(JobStatus::Running, 512, 1024, 1536);
    item.current = "docs/readme.txt";
    // A message replaces the word "Failed" in both texts. On a finished job it changes only the
    // popup text, while the line keeps the duration, and it makes the job retryable. A running job
    // without a current item or a total has a generic line and an empty popup text.
    const Case cases[] = {
        {snapshot(JobStatus::Queued, 0, 0, 0, 0s), "Waiting for a free slot", "Waiting for a free slot", tone::purple,
         false},
        {snapshot(JobStatus::Running, 0, 0), "Working\xE2\x80\xA6", "", tone::purple, false},
        {item, "docs/readme.txt", "50%  \xC2\xB7  1.5 KB/s  \xC2\xB7  0:00 left", tone::purple, false},
        {snapshot(JobStatus::Paused, 0, 0), "Paused", "Paused", tone::amber, false},
        {snapshot(JobStatus::WaitingForAnswer, 0, 0), "Waiting for your answer", "Waiting for your answer", tone::amber,
         false},
        {snapshot(JobStatus::Finished, 10, 10, 0, 75s), "Completed in 1:15", "Completed in 1:15", tone::green, false},
        {with_errors, "Completed in 1:15", "Completed with 3 errors", tone::green, true},
        {snapshot(JobStatus::Failed, 0, 0), "Failed", "Failed", tone::danger, true},
        {failed, "CRC failed", "CRC failed", tone::danger, true},
        {snapshot(JobStatus::Cancelled, 0, 0), "Cancelled", "Cancelled", tone::muted, true},
    };
    for (const Case& c : cases) {
        JobView view = JobView::from_snapshot(c.snapshot);
        EXPECT_EQ(status_line(view).text, c.line) << c.line;
        EXPECT_EQ(popup_status(view).text, c.popup) << c.line;
        // Stays green for the job with errors; popup_status carries a colour of its own, checked
        // after the loop.
        EXPECT_EQ(status_colour(view), c.colour) << c.line;
        EXPECT_EQ(view.retryable(), c.retryable) << c.line;
    }
    // A finished job with failed entries reads in red in the popup.
    EXPECT_EQ(popup_status(JobView::from_snapshot(with_errors)).colour, tone::danger);
}
