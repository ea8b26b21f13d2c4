// The record the queue keeps of one job for the whole life of the queue: what was asked, its
// pause/cancel control, and what the GUI sees of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "arkiv/context.hpp"
#include "conveyor/clock.hpp"
#include "conveyor/spec.hpp"

namespace conveyor {

enum class JobStatus : uint8_t {
    Queued = 0, Running = 1, Paused = 2, WaitingForAnswer = 3, Finished = 4, Failed = 5, Cancelled = 6,
};

std::string_view status_name(JobStatus status);

struct JobSnapshot {
    std::string title;
    std::string current;                 // the entry being processed; empty before the first
    std::optional<std::string> message;  // a Failed job's error, or "{} errors" of a Finished one
    std::chrono::nanoseconds elapsed{0};
    uint64_t id = 0;
    uint64_t done = 0;   // bytes
    uint64_t total = 0;  // bytes; 0 while unknown
    double speed = 0;    // bytes per second; 0 while unknown and after the end
    JobStatus status = JobStatus::Queued;

    // Seconds until done reaches total at the current speed; absent while either is unknown.
    std::optional<double> remaining_seconds() const;
};

class Job {
public:
    Job(uint64_t id, JobSpec spec, std::string title, Clock clock);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // A copy of the view, with the elapsed time as of now while the job runs.
    JobSnapshot snapshot() const;
    // Records the end: the elapsed time is fixed (when the job started), the speed drops to 0.
    void finish(JobStatus status, std::optional<std::string> message);
    // Sets the start time and Running, or Paused when the control is paused at this moment.
    void start();
    bool started() const;

    const uint64_t id;
    const JobSpec spec;  // the copy made at submission, read by retry
    const std::string title;
    const std::shared_ptr<arkiv::Control> control = std::make_shared<arkiv::Control>();
    const Clock clock;

    // Locks are taken in this order when nested: timing, then view.
    struct Timing {
        std::optional<std::pair<Instant, uint64_t>> speed_sample;  // when, and done at that time
        std::optional<Instant> started;
        std::optional<std::chrono::nanoseconds> elapsed;  // fixed at the end
        std::optional<Instant> last_notification;
    };
    mutable std::mutex timing_mutex;
    Timing timing;
    mutable std::mutex view_mutex;
    JobSnapshot view;
};

}  // namespace conveyor
