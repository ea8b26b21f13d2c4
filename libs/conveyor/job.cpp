/*
 * Holds the state of one job from submission to its end. start stamps the clock, finish fixes the
 * elapsed time and writes the final status, and snapshot gives readers a copy that combines the
 * view with the timing. View and timing each have a mutex, and the methods here let go of one
 * before taking the other.
 */
#include "conveyor/job.hpp"

namespace conveyor {

std::string_view status_name(JobStatus status) {
    switch (status) {
        case JobStatus::Queued: return "Queued";
        case JobStatus::Running: return "Running";
        case JobStatus::Paused: return "Paused";
        case JobStatus::WaitingForAnswer: return "WaitingForAnswer";
        case JobStatus::Finished: return "Finished";
        case JobStatus::Failed: return "Failed";
        case JobStatus::Cancelled: return "Cancelled";
    }
    return "?";
}

std::optional<double> JobSnapshot::remaining_seconds() const {
    // Without the done > total test the unsigned subtraction would wrap. With total 100, done 40
    // and speed 20 the answer is 3 seconds.
    if (speed <= 0 || total == 0 || done > total) return std::nullopt;
    return double(total - done) / speed;
}

namespace {
std::chrono::nanoseconds since(Instant start, Instant now) {
    return now < start ? std::chrono::nanoseconds(0) : now - start;
}
}  // namespace

Job::Job(uint64_t id_, JobSpec spec_, std::string title_, Clock clock_)
    : id(id_), spec(std::move(spec_)), title(std::move(title_)), clock(std::move(clock_)) {
    // Reads the member, since title_ has already been moved from.
    view.title = title;
    view.id = id;
}

JobSnapshot Job::snapshot() const {
    JobSnapshot copy;
    {
        std::lock_guard lock(view_mutex);
        copy = view;
    }
    std::lock_guard lock(timing_mutex);
    if (timing.elapsed)
        copy.elapsed = *timing.elapsed;
    else if (timing.started)
        copy.elapsed = since(*timing.started, clock());
    else
        copy.elapsed = std::chrono::nanoseconds(0);
    return copy;
}

void Job::finish(JobStatus status, std::optional<std::string> message) {
    {
        std::lock_guard lock(timing_mutex);
        // A job that ends before it started keeps no elapsed time, and snapshot then reports 0.
        if (timing.started) timing.elapsed = since(*timing.started, clock());
    }
    std::lock_guard lock(view_mutex);
    view.status = status;
    view.message = std::move(message);
    view.speed = 0;
}

void Job::start() {
    {
        std::lock_guard lock(timing_mutex);
        timing.started = clock();
    }
    bool paused = control->state() == arkiv::Control::Paused;
    std::lock_guard lock(view_mutex);
    view.status = paused ? JobStatus::Paused : JobStatus::Running;
}

bool Job::started() const {
    std::lock_guard lock(timing_mutex);
    return timing.started.has_value();
}

}  // namespace conveyor
