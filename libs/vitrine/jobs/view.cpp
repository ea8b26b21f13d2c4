/*
 * Turns one snapshot of a queued job into the texts, glyphs and palette indexes that show it.
 * from_snapshot copies the snapshot's values and works out the fraction and the time left; the
 * free functions then read that view and change nothing in it. Unknown times travel as empty
 * optionals and become a dash only when a text is made. Colours stay palette indexes throughout.
 */
#include "vitrine/jobs/view.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "vitrine/text.hpp"

namespace vitrine::jobs {

namespace {

using conveyor::JobStatus;

constexpr const char* dash = "\xE2\x80\x94";  // —
// A remaining time beyond this is no estimate anybody can use, and past it the quotient no longer
// fits a duration.
constexpr double longest_remaining_seconds = 100.0 * 365.25 * 24 * 3600;

}  // namespace

JobView JobView::from_snapshot(const conveyor::JobSnapshot& snapshot) {
    JobView view;
    view.title = snapshot.title;
    view.current_item = snapshot.current;
    view.message = snapshot.message;
    view.done = snapshot.done;
    view.total = snapshot.total;
    view.speed = snapshot.speed;
    view.status = snapshot.status;
    // A total of 0 stands for unknown, which also keeps the division below away from zero. A done
    // count past the total is held at 1.0: 120 of 100 gives 1.0, not 1.2.
    view.total_known = snapshot.total != 0;
    if (view.total_known)
        view.fraction = static_cast<float>(std::min(double(snapshot.done) / double(snapshot.total), 1.0));
    // The queue reports no time for a job that has not started.
    if (snapshot.elapsed > std::chrono::nanoseconds::zero()) view.elapsed = snapshot.elapsed;
    // Without done < total the unsigned subtraction could wrap, and a speed of 0 would divide by
    // zero. With a total of 1000, 250 done and a speed of 50, the time left is 750 / 50 = 15
    // seconds.
    if (snapshot.speed > 0 && snapshot.done < snapshot.total) {
        double seconds = double(snapshot.total - snapshot.done) / snapshot.speed;
        if (std::isfinite(seconds) && seconds <= longest_remaining_seconds)
            view.remaining =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    }
    return view;
}

bool JobView::retryable() const {
    return status == JobStatus::Failed || status == JobStatus::Cancelled ||
           (status == JobStatus::Finished && message.has_value());
}

// The result points into title, so it must not outlive the view or a change of its title. Without
// a space, find gives npos and substr returns the whole title.
std::string_view JobView::verb() const {
    std::string_view text = title;
    return text.substr(0, text.find(' '));
}

// Splits at the first space only: "Testing my file.zip" gives "my file.zip". It points into title,
// as verb() does.
std::string_view JobView::name() const {
    std::string_view text = title;
    size_t space = text.find(' ');
    return space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
}

std::string format_speed(double bytes_per_second) {
    double speed = std::isnan(bytes_per_second) ? 0.0 : std::max(bytes_per_second, 0.0);
    // 2^64 and above do not convert; no queue measures such a speed.
    constexpr double limit = 18446744073709551616.0;
    uint64_t bytes = speed >= limit ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(speed);
    return format_size(bytes) + "/s";
}

std::string format_duration(std::chrono::nanoseconds duration) {
    // The cast drops fractions, so 59.9 s reads 0:59, and a negative time becomes 0:00. 3725 s
    // takes the long form: 3725 / 3600 = 1, 3725 / 60 % 60 = 2 and 3725 % 60 = 5 give 1:02:05.
    long long total = std::max<long long>(std::chrono::duration_cast<std::chrono::seconds>(duration).count(), 0);
    char text[48];
    if (total < 3600) std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

std::string duration_or_dash(const std::optional<std::chrono::nanoseconds>& duration) {
    return duration ? format_duration(*duration) : std::string(dash);
}

JobStyle job_style(std::string_view title) {
    // The match is exact and case-sensitive, so a title whose first word is reworded falls through
    // to the style in the last line.
    std::string_view verb = title.substr(0, title.find(' '));
    if (verb == "Extracting") return {"\xEE\x81\xAE", tone::purple};  // U+E06E
    if (verb == "Testing") return {"\xEE\x90\x8C", tone::green};      // U+E40C
    if (verb == "Opening") return {"\xEE\x89\x96", tone::blue};       // U+E256
    if (verb == "Creating") return {"\xEE\x8E\x90", tone::blue};      // U+E390
    if (verb == "Updating") return {"\xEE\x82\x94", tone::amber};     // U+E094
    if (verb == "Repairing") return {"\xEE\x97\x94", tone::amber};    // U+E5D4
    return {"\xEE\xAC\xAA", tone::purple};                            // U+EB2A
}

size_t status_colour(const JobView& view) {
    switch (view.status) {
        case JobStatus::Queued:
        case JobStatus::Running: return job_style(view.title).colour;
        case JobStatus::Paused:
        case JobStatus::WaitingForAnswer: return tone::amber;
        case JobStatus::Finished: return tone::green;
        case JobStatus::Failed: return tone::danger;
        case JobStatus::Cancelled: return tone::muted;
    }
    // Reached only by a value outside the listed statuses.
    return tone::muted;
}

std::string percent_text(const JobView& view) {
    // Must come before the ended() test, which is true for Finished too. The fraction is ignored,
    // so a finished job of unknown total also reads 100%.
    if (view.status == JobStatus::Finished) return "100%";
    if (view.ended() || !view.total_known) return {};
    // A job still running can read 100%: a fraction of 0.996 rounds from 99.6.
    return std::to_string(static_cast<int>(std::lround(view.fraction * 100.0))) + "%";
}

StatusLine status_line(const JobView& view) {
    switch (view.status) {
        case JobStatus::Queued: return {"\xEE\x8A\xB8", "Waiting for a free slot", tone::muted};  // U+E2B8
        case JobStatus::Running:
            if (view.current_item.empty()) return {"\xEE\x99\xAC", "Working\xE2\x80\xA6", tone::muted};     // U+E66C
            return {"\xEE\x88\xB0", view.current_item, tone::muted};                                        // U+E230
        case JobStatus::Paused: return {"\xEE\x8E\x9E", "Paused", tone::amber};                             // U+E39E
        case JobStatus::WaitingForAnswer: return {"\xEE\x8B\x96", "Waiting for your answer", tone::amber};  // U+E2D6
        case JobStatus::Finished:
            return {"\xEE\x86\x84", "Completed in " + duration_or_dash(view.elapsed), tone::green};      // U+E184
        case JobStatus::Failed: return {"\xEE\x93\xA2", view.message.value_or("Failed"), tone::danger};  // U+E4E2
        case JobStatus::Cancelled: return {"\xEE\x93\xB8", "Cancelled", tone::muted};                    // U+E4F8
    }
    return {"", {}, tone::muted};
}

StatusText popup_status(const JobView& view) {
    switch (view.status) {
        case JobStatus::Queued: return {"Waiting for a free slot", tone::muted};
        case JobStatus::Running: {
            // Percentage, speed and time left are appended in this order, each only when known, as
            // in "42%  ·  1.5 KB/s  ·  0:15 left".
            std::string text = view.total_known ? percent_text(view) : std::string();
            if (view.speed > 0) text += "  \xC2\xB7  " + format_speed(view.speed);
            if (view.remaining) text += "  \xC2\xB7  " + format_duration(*view.remaining) + " left";
            return {std::move(text), tone::muted};
        }
        case JobStatus::Paused: return {"Paused", tone::amber};
        case JobStatus::WaitingForAnswer: return {"Waiting for your answer", tone::amber};
        case JobStatus::Finished:
            // The message continues the sentence, and the danger tone marks the same case for
            // which retryable() offers another try.
            if (view.message) return {"Completed with " + *view.message, tone::danger};
            return {"Completed in " + duration_or_dash(view.elapsed), tone::green};
        case JobStatus::Failed: return {view.message.value_or("Failed"), tone::danger};
        case JobStatus::Cancelled: return {"Cancelled", tone::muted};
    }
    return {{}, tone::muted};
}

Figures figures(const JobView& view) {
    Figures shown;
    shown.elapsed = duration_or_dash(view.elapsed);
    // from_snapshot works out a time whatever the status, so a paused job may hold one that no
    // longer counts down; a dash replaces it.
    shown.remaining = view.status == JobStatus::Paused ? std::string(dash) : duration_or_dash(view.remaining);
    shown.speed = view.status == JobStatus::Running && view.speed > 0 ? format_speed(view.speed) : std::string(dash);
    shown.processed = view.total_known ? format_size(view.done) + " / " + format_size(view.total) : std::string(dash);
    return shown;
}

}  // namespace vitrine::jobs
