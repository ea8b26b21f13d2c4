/*
 * Runs each submitted job on its own thread, while a fair semaphore decides how many may work at
 * once. submit records the job, announces it, takes its place in the slot queue and starts the
 * thread; the other methods find jobs by id and act through their control and view. State used by
 * both sides lives in Shared, which the threads co-own. shutdown, also called by the destructor,
 * closes the semaphore, cancels the jobs and joins the threads.
 */
#include "conveyor/conveyor.hpp"

#include <fmt/format.h>

#include <system_error>

#include "conveyor/platform.hpp"

namespace conveyor {

Shared::Shared(codecs::Sender<Event> sender, JobSettings s, Hooks h)
    : events(std::move(sender)), semaphore(permits(s)), hooks(std::move(h)), settings(s), permit_count(permits(s)) {}

void Shared::notify() {
    // A shared lock lets several threads notify at once, while set_change_callback waits for them.
    // A callback must therefore not replace itself from inside the call.
    std::shared_lock lock(callback_mutex);
    if (callback) callback();
}

void Shared::emit(Event event) {
    // Sent before notifying, so the callback can already find the event in the channel.
    events.send(std::move(event));
    notify();
}

JobSettings Shared::current_settings() const {
    std::lock_guard lock(settings_mutex);
    return settings;
}

Conveyor::Conveyor(JobSettings settings, Hooks hooks) {
    auto [sender, receiver] = codecs::unbounded_channel<Event>();
    shared_ = std::make_shared<Shared>(std::move(sender), settings, std::move(hooks));
    events_ = std::move(receiver);
}

Conveyor::~Conveyor() { shutdown(); }

// The caller must hold jobs_mutex, since this walks the shared list. An unknown id gives null.
std::shared_ptr<Job> Conveyor::find(uint64_t id) const {
    for (const auto& job : shared_->jobs)
        if (job->id == id) return job;
    return nullptr;
}

uint64_t Conveyor::submit(JobSpec spec, std::string title) {
    uint64_t id = shared_->next_id.fetch_add(1);
    // The job gets a copy of the spec, which retry later reads; the original moves on to the
    // thread.
    auto job = std::make_shared<Job>(id, JobSpec(spec), std::move(title), shared_->hooks.clock);
    {
        std::lock_guard lock(shared_->jobs_mutex);
        shared_->jobs.push_back(job);
    }
    // Emitted before the thread starts, so Added precedes the events of the job's own run.
    shared_->emit(event::Added{id});
    reap_finished_threads();
    start_thread(std::move(spec), job);
    return id;
}

void Conveyor::start_thread(JobSpec spec, const std::shared_ptr<Job>& job) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The first place in the slot queue is taken here, so jobs are served in submission order
    // whatever order their threads begin in.
    auto slot = std::make_shared<FairSemaphore::Ticket>(shared_->semaphore.enqueue(1));
    std::lock_guard lock(threads_mutex_);
    try {
        std::thread thread([spec = std::move(spec), slot, shared = shared_, job, done]() mutable {
            platform::name_this_thread("conveyor");
            job::run(std::move(spec), std::move(*slot), shared, job);
            // Set as the thread's last step, so reap_finished_threads can join it with hardly any
            // wait.
            done->store(true);
        });
        threads_.push_back({std::move(thread), done});
    } catch (const std::system_error& e) {
        // With no thread to use the ticket, its place must be given up. The job then ends as
        // Failed, and submit still returns its id.
        shared_->semaphore.abandon(*slot);
        std::string message = fmt::format("cannot start job thread: {}", e.what());
        job->finish(JobStatus::Failed, message);
        shared_->emit(event::Finished{job->id, outcome::Failed{std::move(message)}});
    }
}

void Conveyor::reap_finished_threads() {
    std::lock_guard lock(threads_mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

void Conveyor::pause(uint64_t id) {
    {
        std::lock_guard lock(shared_->jobs_mutex);
        if (auto job = find(id)) {
            job->control->pause();
            bool started = job->started();
            std::lock_guard view(job->view_mutex);
            // Jobs that have ended keep their status; a queued job changes only if it hasn't
            // started.
            if (job->view.status == JobStatus::Running || (job->view.status == JobStatus::Queued && !started))
                job->view.status = JobStatus::Paused;
        }
    }
    // Called after jobs_mutex is released, so a callback may ask for snapshots, which lock the
    // same mutex.
    shared_->notify();
}

void Conveyor::resume(uint64_t id) {
    {
        std::lock_guard lock(shared_->jobs_mutex);
        if (auto job = find(id)) {
            job->control->resume();
            bool started = job->started();
            std::lock_guard view(job->view_mutex);
            // Whether the job had started decides where it returns to: Running, or Queued if it
            // was paused while waiting.
            if (job->view.status == JobStatus::Paused)
                job->view.status = started ? JobStatus::Running : JobStatus::Queued;
        }
    }
    shared_->notify();
}

void Conveyor::cancel(uint64_t id) {
    {
        std::lock_guard lock(shared_->jobs_mutex);
        // Only signals the job's control; the status shown isn't changed here.
        if (auto job = find(id)) job->control->cancel();
    }
    shared_->notify();
}

void Conveyor::cancel_all() {
    std::lock_guard lock(shared_->jobs_mutex);
    for (const std::shared_ptr<Job>& job : shared_->jobs) job->control->cancel();
}

std::optional<uint64_t> Conveyor::retry(uint64_t id) {
    std::optional<std::pair<JobSpec, std::string>> again;
    {
        std::lock_guard lock(shared_->jobs_mutex);
        auto job = find(id);
        if (!job) return std::nullopt;
        JobSnapshot s = job->snapshot();
        // A job that finished with a message counts as retryable too. The retry is a new job with
        // a new id, and the old one stays listed.
        bool ended_badly = s.status == JobStatus::Failed || s.status == JobStatus::Cancelled ||
                           (s.status == JobStatus::Finished && s.message);
        if (!ended_badly) return std::nullopt;
        again.emplace(job->spec, job->title);
    }
    // Outside the block above because submit locks jobs_mutex itself and would deadlock.
    return submit(std::move(again->first), std::move(again->second));
}

std::vector<JobSnapshot> Conveyor::snapshots() const {
    std::lock_guard lock(shared_->jobs_mutex);
    std::vector<JobSnapshot> all;
    all.reserve(shared_->jobs.size());
    for (const auto& job : shared_->jobs) all.push_back(job->snapshot());
    return all;
}

std::vector<ActiveJob> Conveyor::active_jobs() const {
    std::lock_guard lock(shared_->jobs_mutex);
    std::vector<ActiveJob> active;
    for (const auto& job : shared_->jobs) {
        JobStatus status = job->snapshot().status;
        if (status == JobStatus::Finished || status == JobStatus::Failed || status == JobStatus::Cancelled) continue;
        active.push_back(ActiveJob{job->id, job->spec.index(), spec_archive(job->spec)});
    }
    return active;
}

std::optional<JobSnapshot> Conveyor::snapshot(uint64_t id) const {
    std::lock_guard lock(shared_->jobs_mutex);
    if (auto job = find(id)) return job->snapshot();
    return std::nullopt;
}

void Conveyor::apply_settings(const JobSettings& settings) {
    {
        std::lock_guard lock(shared_->settings_mutex);
        shared_->settings = settings;
    }
    uint64_t wanted = permits(settings);
    // Held until the new count is stored, so two concurrent calls can't both work from the same
    // old count. Going from 2 to 5 releases 3 slots, and from 5 to 2 retires 3.
    std::lock_guard lock(shared_->permits_mutex);
    uint64_t current = shared_->permit_count;
    // Raising frees slots at once; lowering queues one request behind the jobs already waiting,
    // which takes the surplus slots as running jobs hand them back.
    if (wanted > current) shared_->semaphore.release(wanted - current);
    if (wanted < current) shared_->semaphore.retire(current - wanted);
    shared_->permit_count = wanted;
}

void Conveyor::set_change_callback(std::function<void()> callback) {
    // Declared outside the locked block, so the old callback is destroyed after the lock is
    // released and its destructor can't block on it.
    std::function<void()> old;
    {
        std::unique_lock lock(shared_->callback_mutex);
        old = std::exchange(shared_->callback, std::move(callback));
    }
}

void Conveyor::notify() { shared_->notify(); }

// Blocks until the job threads end, so it must not be called from one of them. A repeated call
// finds no threads left to join.
void Conveyor::shutdown() {
    shared_->stopping.store(true);
    // Closed first, so that no waiting job takes a slot that a cancelled one hands back.
    shared_->semaphore.close();
    {
        std::lock_guard lock(shared_->jobs_mutex);
        for (const auto& job : shared_->jobs) job->control->cancel();
    }
    // Taken out of the member under the lock and joined without it, so threads_mutex_ isn't held
    // during the wait.
    std::list<JobThread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.thread.join();
}

}  // namespace conveyor
