// One job's life on its own thread: wait for a slot, start, run the operation, record the end.

#include <pthread.h>

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <thread>

#include "conveyor/conveyor.hpp"
#include "conveyor/execute.hpp"
#include "conveyor/platform.hpp"
#include "conveyor/progress.hpp"

namespace conveyor::job {
namespace {

constexpr std::chrono::milliseconds PAUSED_POLL{50};
constexpr size_t LOW_PRIORITY_STACK = 2 * 1024 * 1024;

JobOutcome execute_with(const Shared& shared, JobSpec spec, const arkiv::OpContext& ctx) {
    if (shared.hooks.execute) return shared.hooks.execute(std::move(spec), ctx);
    return execute(std::move(spec), ctx);
}

struct LowPriorityRun {
    const Shared* shared;
    JobSpec spec;
    const arkiv::OpContext* ctx;
    codecs::Sender<JobOutcome> result;
};

void* low_priority_main(void* arg) {
    LowPriorityRun& run = *static_cast<LowPriorityRun*>(arg);
    platform::name_this_thread("conveyor-low");
    platform::lower_thread_priority();
    try {
        run.result.send(execute_with(*run.shared, std::move(run.spec), *run.ctx));
    } catch (...) {
        // The reply channel closes without a value, which the waiting job reports.
    }
    run.result.reset();
    return nullptr;
}

// The operation on its own "conveyor-low" thread with a 2 MiB stack. The job thread joins it, so it
// never outlives the queue.
JobOutcome run_low_priority(const Shared& shared, JobSpec spec, const arkiv::OpContext& ctx) {
    auto [sender, receiver] = codecs::oneshot_channel<JobOutcome>();
    LowPriorityRun run{&shared, std::move(spec), &ctx, std::move(sender)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, LOW_PRIORITY_STACK);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, low_priority_main, &run);
    pthread_attr_destroy(&attr);
    if (err != 0) return outcome::Failed{fmt::format("cannot start job thread: {}", std::strerror(err))};
    auto result = receiver.recv();
    pthread_join(thread, nullptr);
    if (!result) return outcome::Failed{"job panicked"};
    return std::move(*result);
}

JobOutcome run_here(const Shared& shared, JobSpec spec, const arkiv::OpContext& ctx) {
    try {
        return execute_with(shared, std::move(spec), ctx);
    } catch (const std::exception& e) {
        return outcome::Failed{fmt::format("job panicked: {}", e.what())};
    } catch (...) {
        return outcome::Failed{"job panicked: unknown exception"};
    }
}

std::pair<JobStatus, std::optional<std::string>> status_of(const JobOutcome& result) {
    if (std::holds_alternative<outcome::Cancelled>(result)) return {JobStatus::Cancelled, std::nullopt};
    if (auto* failed = std::get_if<outcome::Failed>(&result)) return {JobStatus::Failed, failed->message};
    // Entries that failed to extract or to test make a job that ran to its end but did not succeed.
    size_t failures = 0;
    if (auto* x = std::get_if<outcome::Extracted>(&result)) failures = x->summary.failures.size();
    if (auto* t = std::get_if<outcome::Tested>(&result)) failures = t->summary.failures.size();
    if (failures > 0) return {JobStatus::Finished, fmt::format("{} errors", failures)};
    if (auto* c = std::get_if<outcome::Created>(&result); c && c->note) return {JobStatus::Finished, c->note};
    return {JobStatus::Finished, std::nullopt};
}

// Waits for a slot; a job paused by then hands it back and waits (polling) until it is resumed or
// cancelled, then queues again behind the jobs waiting by then. False when the queue shut down.
bool wait_for_slot(Shared& shared, Job& job, FairSemaphore::Ticket slot) {
    for (;;) {
        if (!shared.semaphore.wait(slot)) return false;
        if (job.control->state() != arkiv::Control::Paused) return true;
        shared.semaphore.release(1);
        while (job.control->state() == arkiv::Control::Paused) std::this_thread::sleep_for(PAUSED_POLL);
        slot = shared.semaphore.enqueue(1);
    }
}

void announce_end(Shared& shared, Job& job, JobOutcome result) {
    auto [status, message] = status_of(result);
    job.finish(status, std::move(message));
    if (!shared.stopping.load()) shared.emit(event::Finished{job.id, std::move(result)});
}

}  // namespace

void run(JobSpec spec, FairSemaphore::Ticket slot, const std::shared_ptr<Shared>& shared,
         const std::shared_ptr<Job>& job) {
    if (!wait_for_slot(*shared, *job, std::move(slot))) return;
    if (job->control->is_cancelled()) {
        announce_end(*shared, *job, outcome::Cancelled{});
        shared->semaphore.release(1);
        return;
    }
    job->start();
    shared->emit(event::Started{job->id});

    JobSettings settings = shared->current_settings();
    arkiv::OpContext ctx;
    ctx.memory_limit = settings.memory_limit;
    ctx.threads = job_threads(settings, shared->hooks.processors());
    ctx.progress = std::make_shared<JobProgress>(job, shared);
    ctx.prompter = std::make_shared<JobPrompter>(spec_password(spec), job, shared);
    ctx.control = job->control;

    JobOutcome result = settings.low_priority ? run_low_priority(*shared, std::move(spec), ctx)
                                              : run_here(*shared, std::move(spec), ctx);
    // The slot goes back before the end is recorded, so a waiting job may start first.
    shared->semaphore.release(1);
    announce_end(*shared, *job, std::move(result));
}

}  // namespace conveyor::job
