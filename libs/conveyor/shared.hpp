// The state the queue's handle shares with every job thread, progress sink and prompter.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "arkiv/context.hpp"
#include "codecs/channel.hpp"
#include "conveyor/clock.hpp"
#include "conveyor/event.hpp"
#include "conveyor/job.hpp"
#include "conveyor/semaphore.hpp"
#include "conveyor/settings.hpp"
#include "conveyor/spec.hpp"

namespace conveyor {

// Runs one job's operation to its end; every error becomes an outcome.
using Executor = std::function<JobOutcome(JobSpec spec, const arkiv::OpContext& ctx)>;

// What the queue takes from its surroundings; tests replace them.
struct Hooks {
    Clock clock = monotonic_now;
    Executor execute;                                  // empty: job::execute
    std::function<long()> processors = online_processor_count;
};

class Shared {
public:
    Shared(codecs::Sender<Event> sender, JobSettings settings, Hooks hooks);

    // Calls the change callback, when one is set.
    void notify();
    // Sends the event (dropped when nobody receives any more), then notifies.
    void emit(Event event);
    JobSettings current_settings() const;

    codecs::Sender<Event> events;
    FairSemaphore semaphore;
    const Hooks hooks;

    mutable std::mutex settings_mutex;
    JobSettings settings;
    std::mutex permits_mutex;
    uint64_t permit_count;
    mutable std::mutex jobs_mutex;
    std::vector<std::shared_ptr<Job>> jobs;  // in submission order; never shrinks
    std::atomic<uint64_t> next_id{1};
    std::shared_mutex callback_mutex;
    std::function<void()> callback;
    // Set by shutdown: ends that come after it are recorded but no longer announced.
    std::atomic<bool> stopping{false};
};

}  // namespace conveyor
