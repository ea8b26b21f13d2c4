// The job queue: runs extractions, tests and the other heavy work in the background with a bounded
// number of jobs at once. Callers submit a spec with a title and get an id; they watch jobs through
// snapshots, the event channel and the change callback, and steer them with pause, resume, cancel
// and retry. Every job runs on a thread of its own, and the handle joins them all when it shuts down,
// so no job outlives the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codecs/channel.hpp"
#include "conveyor/event.hpp"
#include "conveyor/job.hpp"
#include "conveyor/settings.hpp"
#include "conveyor/shared.hpp"
#include "conveyor/spec.hpp"

namespace conveyor {

struct ActiveJob {
    uint64_t id = 0;
    size_t kind = 0;
    std::filesystem::path archive;
};

class Conveyor {
public:
    explicit Conveyor(JobSettings settings, Hooks hooks = {});
    ~Conveyor();
    Conveyor(const Conveyor&) = delete;
    Conveyor& operator=(const Conveyor&) = delete;

    // The spec is taken over; the queue keeps its own copy of spec and title for retry.
    uint64_t submit(JobSpec spec, std::string title);
    // Unknown ids change nothing; all three call the change callback in every case.
    void pause(uint64_t id);
    void resume(uint64_t id);
    void cancel(uint64_t id);
    // Cancels every job of the list under its lock, ended ones too (which changes nothing for
    // them), whatever window submitted it; no change notification.
    void cancel_all();
    // A new job with the same spec and title, for a Failed or Cancelled job or a Finished one with a
    // message; none otherwise.
    std::optional<uint64_t> retry(uint64_t id);

    std::vector<JobSnapshot> snapshots() const;
    // The jobs that have not ended (queued, running, paused or waiting for an answer): each one's
    // id, kind (the spec's variant index) and archive (spec_archive).
    std::vector<ActiveJob> active_jobs() const;
    std::optional<JobSnapshot> snapshot(uint64_t id) const;

    // Jobs that started keep the settings they copied; the number of slots changes at once (a lower
    // limit takes effect as running jobs hand their slots back).
    void apply_settings(const JobSettings& settings);
    // Called on every event and at most every 33 ms per job for progress, from any thread, with a
    // lock held: it must be cheap and thread-safe.
    void set_change_callback(std::function<void()> callback);
    void notify();
    codecs::Receiver<Event>& events() { return events_; }

    // Cancels every job, wakes every waiter and joins every job thread. Ends that follow are not
    // announced. Also run by the destructor; a second call only repeats it.
    void shutdown();

private:
    struct JobThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::shared_ptr<Job> find(uint64_t id) const;  // with the jobs lock held
    void start_thread(JobSpec spec, const std::shared_ptr<Job>& job);
    void reap_finished_threads();

    std::shared_ptr<Shared> shared_;
    codecs::Receiver<Event> events_;
    std::mutex threads_mutex_;
    std::list<JobThread> threads_;
};

namespace job {
// The life of one job on its own thread: slot, start, operation, end. Exposed for the queue only.
// slot is the job's place in the queue for its first slot, taken at submission so that jobs are
// served in the order they were submitted.
void run(JobSpec spec, FairSemaphore::Ticket slot, const std::shared_ptr<Shared>& shared,
         const std::shared_ptr<Job>& job);
}  // namespace job

}  // namespace conveyor
