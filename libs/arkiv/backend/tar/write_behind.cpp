/*
 * Moves the writing of extracted files to writer threads while the walking thread keeps the
 * archive order. open() appends a job to jobs_, write() and close() give it pieces and an end, and
 * offer() puts it in ready_, from which a writer takes it, writes its pieces and flushes it. The
 * walking thread completes jobs only from the front of jobs_, inside complete_until(), which is
 * also where it waits for room. One mutex guards the queues and the job flags; file writes,
 * flushes and completions run without it.
 */
#include "arkiv/backend/tar/write_behind.hpp"

#include <algorithm>

#include "arkiv/backend/common/paths.hpp"

namespace arkiv::backend::tar {

namespace {

// Where an entry lands, folded to lower case: on a case-insensitive volume "A" and "a" are one file.
std::string place_of(const ExtractRequest& request, const Entry& entry) {
    // Entries whose path cannot be joined all share the empty place, so they count as lying on top
    // of each other.
    auto joined = common::join_entry_path(request.destination, common::relative_output_path(request, entry.name));
    if (!joined) return {};
    std::string place = joined->string();
    std::transform(place.begin(), place.end(), place.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return place;
}

}  // namespace

WriteBehind::WriteBehind(common::Extraction& run, uint32_t writers) : run_(run) {
    // With no writer at all, the first wait in complete_until() would never end.
    writers = std::max(writers, 1u);
    writers_.reserve(writers);
    for (uint32_t i = 0; i < writers; ++i) writers_.emplace_back([this] { work(); });
}

WriteBehind::~WriteBehind() {
    std::unique_lock lock(mutex_);
    if (!jobs_.empty()) abandon(lock);
    stopping_ = true;
    work_ready_.notify_all();
    // A writer needs the mutex to wake and leave work(), so joining with the lock held would
    // deadlock.
    lock.unlock();
    for (auto& t : writers_) t.join();
}

void WriteBehind::offer(Job& job) {
    // A busy job needs no queueing: its writer looks for more work under the lock before letting
    // go. An empty file has no pieces and is queued once, at its close, for the flush.
    if (job.busy || job.queued) return;
    if (job.pieces.empty() && !(job.closed && !job.written)) return;
    job.queued = true;
    ready_.push_back(&job);
    // Waking a writer costs more than writing a small file: small work is gathered, and whatever
    // is queued is handed out at the latest when the walk waits.
    if (ready_.size() >= WAKE_BATCH || (!job.pieces.empty() && job.pieces.back().capacity >= POOLED))
        work_ready_.notify_one();
}

void WriteBehind::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
        if (ready_.empty()) return;
        Job& job = *ready_.front();
        ready_.pop_front();
        job.queued = false;
        job.busy = true;
        // The job stays with this writer while it has work, so a small file's bytes and its flush
        // take one hand-over.
        for (;;) {
            // After a failure the remaining pieces are still taken off, only not written, so
            // in_flight_ falls and the job reaches written. Otherwise the walk would wait for it
            // for ever.
            const bool skip = job.write_failed || abandoning_;
            std::optional<codecs::io::IoError> failed;
            if (!job.pieces.empty()) {
                Piece piece = std::move(job.pieces.front());
                job.pieces.pop_front();
                lock.unlock();
                if (!skip)
                    if (auto w = job.output.write({piece.bytes.data(), piece.size}); !w) failed = w.error();
                lock.lock();
                in_flight_ -= piece.capacity;
                recycle(std::move(piece));
            } else if (job.closed && !job.written) {
                lock.unlock();
                if (!skip)
                    if (auto f = job.output.flush(); !f) failed = f.error();
                lock.lock();
                job.written = true;
            } else {
                break;
            }
            if (failed && !job.write_failed) {
                job.write_failed = true;
                job.outcome = {CopyOutcome::WriteError, *failed};
            }
            // The lock is held from here until the loop goes on or busy is cleared below, so a
            // woken walk never finds a finished job still marked busy.
            job_done_.notify_all();
        }
        job.busy = false;
    }
}

template <class Until>
Result<void> WriteBehind::complete_until(std::unique_lock<std::mutex>& lock, Until until) {
    for (;;) {
        // A finished job behind an unfinished one stays where it is; this keeps completions in
        // archive order.
        while (!jobs_.empty() && jobs_.front()->written && !jobs_.front()->busy) {
            std::unique_ptr<Job> job = std::move(jobs_.front());
            jobs_.pop_front();
            if (auto it = places_.find(job->place); it != places_.end() && --it->second == 0) places_.erase(it);
            // Writers can carry on during the completion. The job has left jobs_ and no writer
            // holds it, so it is used here without the lock.
            lock.unlock();
            auto done = complete(*job);
            job.reset();
            lock.lock();
            if (!done) {
                abandon(lock);
                return done;
            }
        }
        if (until()) return {};
        // offer() may have left a few small jobs queued without waking anyone; they must start
        // now, or this wait might have nothing to end it.
        if (!ready_.empty()) work_ready_.notify_all();
        job_done_.wait(lock);
    }
}

Result<void> WriteBehind::complete(Job& job) {
    if (auto r = finish_entry(run_, *job.entry, std::move(job.output), job.outcome); !r) return r;
    // The write failed first; the read error behind it still ends the run.
    if (job.read_error) return fail(map_error(*job.read_error));
    return {};
}

void WriteBehind::abandon(std::unique_lock<std::mutex>& lock) {
    // Closing every job lets each reach written, even the one still being fed. The outputs are
    // discarded only after that, since a writer may be using one until then.
    abandoning_ = true;
    // Writers drop the pieces of every job; wait until none holds one.
    for (auto& job : jobs_) job->closed = true;
    for (auto& job : jobs_) offer(*job);
    work_ready_.notify_all();
    job_done_.wait(lock, [&] {
        return std::all_of(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->written && !j->busy; });
    });
    for (auto& job : jobs_) job->output.discard();
    jobs_.clear();
    places_.clear();
    open_ = nullptr;
    in_flight_ = 0;
    abandoning_ = false;
}

Result<void> WriteBehind::open(const Entry& entry, common::EntryOutput output) {
    std::unique_lock lock(mutex_);
    auto space = complete_until(lock, [&] { return jobs_.size() < MAX_PENDING; });
    if (!space) {
        // The output was made for an entry the run no longer reaches.
        output.discard();
        return space;
    }
    auto job = std::make_unique<Job>();
    job->entry = &entry;
    job->output = std::move(output);
    job->place = run_.sink() ? place_of(run_.sink()->request(), entry) : std::string();
    places_[job->place] += 1;
    open_ = job.get();
    jobs_.push_back(std::move(job));
    return {};
}

// want must not exceed PIECE, or k would run past the last pool. A want of 300 KiB gives k = 1 and
// a capacity of 512 KiB. Fresh memory is allocated after the lock is released.
WriteBehind::Piece WriteBehind::take_piece(size_t want) {
    if (want < POOLED) return {codecs::FillBuffer(want), 0, want};
    size_t k = 0;
    while ((POOLED << k) < want) ++k;
    const size_t capacity = POOLED << k;
    {
        std::lock_guard lock(mutex_);
        if (!spares_[k].empty()) {
            Piece piece{std::move(spares_[k].back()), 0, capacity};
            spares_[k].pop_back();
            spare_bytes_ -= capacity;
            return piece;
        }
    }
    return {codecs::FillBuffer(capacity), 0, capacity};
}

void WriteBehind::recycle(Piece piece) {
    // With 14 MiB already spare, a 4 MiB piece would pass the 16 MiB limit and is freed instead.
    if (piece.capacity < POOLED || spare_bytes_ + piece.capacity > MAX_SPARE) return;
    size_t k = 0;
    while ((POOLED << k) < piece.capacity) ++k;
    spare_bytes_ += piece.capacity;
    spares_[k].push_back(std::move(piece.bytes));
}

Result<void> WriteBehind::write(Piece piece) {
    std::unique_lock lock(mutex_);
    const size_t cost = piece.capacity;
    // The cost is the capacity, not the filled size: with 28 MiB in flight a 4 MiB piece just
    // fits, with 30 MiB it waits. An error here has abandoned every job and cleared open_, so
    // neither write() nor close() may follow.
    if (auto r = complete_until(lock, [&] { return in_flight_ == 0 || in_flight_ + cost <= MAX_IN_FLIGHT; }); !r)
        return r;
    if (open_->write_failed) {
        recycle(std::move(piece));
        // Not an error for the walk: the failure is reported when this file is completed in its
        // turn.
        return {};
    }
    in_flight_ += cost;
    open_->pieces.push_back(std::move(piece));
    offer(*open_);
    return {};
}

bool WriteBehind::open_file_failed() {
    std::lock_guard lock(mutex_);
    return open_ && open_->write_failed;
}

void WriteBehind::close(const CopyOutcome& read) {
    std::lock_guard lock(mutex_);
    if (read.kind != CopyOutcome::End) {
        // An earlier write error stays the file's outcome, and a read error is then kept aside for
        // complete() to end the run with.
        if (!open_->write_failed) open_->outcome = read;
        else if (read.kind == CopyOutcome::ReadError) open_->read_error = read.error;
    }
    open_->closed = true;
    offer(*open_);
    open_ = nullptr;
}

bool WriteBehind::is_pending(const Entry& entry) const {
    if (!run_.sink()) return false;
    std::string place = place_of(run_.sink()->request(), entry);
    std::lock_guard lock(mutex_);
    return places_.contains(place);
}

// The open file must be closed first, since an unclosed job is never marked written and the wait
// would not end.
Result<void> WriteBehind::finish() {
    std::unique_lock lock(mutex_);
    return complete_until(lock, [&] { return jobs_.empty(); });
}

Error WriteBehind::stop(Error error) {
    if (auto r = finish(); !r) return std::move(r.error());
    return error;
}

}  // namespace arkiv::backend::tar
