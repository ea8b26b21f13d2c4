/*
 * Takes file writing off the decoding thread: decoded bytes gather in a job's open piece, pass
 * through a queue guarded by one mutex, and are written by a pool of threads. A job is opened, fed
 * through take, skip and hand_over, then closed or discarded, and next_finished gives the results
 * back in the order of opening. One writer holds a job at a time, which keeps its pieces in order
 * although the lock is released during each write. The unpacked size limit is charged when bytes
 * are handed over, not when they reach the disk.
 */
#include "arkiv/backend/common/write_behind.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "arkiv/backend/common/paths.hpp"

namespace arkiv::backend::common {

using codecs::io::IoResult;

// The flags, the queue of pieces and the failures change under the WriteBehind mutex. The file is
// used without it, by the writer that set busy or once no writer holds the job.
struct WriteJob {
    struct Piece {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;      // filled
        size_t capacity = 0;  // allocated
        uint64_t hole = 0;    // a run of zeros, left as a hole in the file: no bytes
    };

    WriteJob(OutputFile f, const Entry& e, std::string key, size_t p)
        : file(std::move(f)), entry(e), place_key(std::move(key)), place(p) {}

    OutputFile file;
    const Entry entry;
    const std::string place_key;
    const size_t place;
    Piece open_piece;  // being filled by the decoder; touched by it alone
    std::deque<Piece> pieces;
    std::optional<std::string> decoder_failure;
    std::optional<std::string> write_failure;
    std::optional<std::string> result;  // the settled failure
    bool closed = false;   // no more pieces come
    bool ended = false;    // written and settled, or dropped
    bool dropped = false;  // discarded or abandoned: nothing more is written
    bool busy = false;     // a writer holds it
    bool queued = false;   // in ready_
};

namespace {

// Pieces at least this big wake a writer at once; smaller work is gathered first.
constexpr size_t WAKE_SIZE = 256u << 10;
constexpr size_t WAKE_BATCH = 8;
constexpr size_t FIRST_PIECE = 64u << 10;

// The open piece's size: small files take one piece of their own size, large ones stream.
size_t piece_capacity(const Entry& entry) {
    // An entry of 100 bytes gets a 4096-byte piece, and one of unknown size starts from 64 KiB.
    // The declared size is only a hint: data beyond it goes into further pieces of the same
    // capacity.
    return size_t(std::clamp<uint64_t>(entry.size.value_or(FIRST_PIECE), 4096, WriteBehind::PIECE));
}

}  // namespace

// Folds ASCII capitals so that Read.TXT and read.txt in the same folder give one key, as they
// would be one file on a file system that ignores case. Other bytes are left as they are.
std::string place_key(const ExtractRequest& request, const Entry& entry) {
    auto joined = join_entry_path(request.destination, relative_output_path(request, entry.name));
    if (!joined) return {};
    std::string place = joined->string();
    std::transform(place.begin(), place.end(), place.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return place;
}

WriteBehind::WriteBehind(uint32_t writers, WriteBudget budget, Settle settle)
    : budget_(std::move(budget)), settle_(std::move(settle)) {
    // With no writer at all, nothing would empty the queue and a wait for a finished job would
    // never return.
    writers = std::max(writers, 1u);
    writers_.reserve(writers);
    for (uint32_t i = 0; i < writers; ++i) writers_.emplace_back([this] { work(); });
}

WriteBehind::~WriteBehind() {
    (void)abandon();
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a writer between testing its condition and falling asleep
        // cannot miss the wake-up.
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& t : writers_) t.join();
}

// Needs the mutex held. A busy job is not queued, because its writer looks for new pieces before
// letting go. A job without pieces is queued only when it is closed and still has to be settled,
// which is how an empty file gets finished.
void WriteBehind::offer(WriteJob& job) {
    if (job.busy || job.queued) return;
    if (job.pieces.empty() && !(job.closed && !job.ended)) return;
    job.queued = true;
    ready_.push_back(&job);
    // Waking a writer costs more than writing a small file: small work is gathered, and whatever is
    // queued is handed out at the latest when the coordinator waits.
    if (ready_.size() >= WAKE_BATCH || job.closed || (!job.pieces.empty() && job.pieces.back().capacity >= WAKE_SIZE))
        work_ready_.notify_one();
}

void WriteBehind::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
        // Stopping alone does not end a writer: it leaves only once the queue is empty too.
        if (ready_.empty()) return;
        WriteJob& job = *ready_.front();
        ready_.pop_front();
        job.queued = false;
        job.busy = true;
        // The job stays with this writer while it has work, so a small file's bytes, its flush and
        // its settling take one hand-over.
        for (;;) {
            // After a failed write or a drop, the remaining pieces are still taken out, so that
            // their memory is given back, but they are not written.
            const bool skip = job.dropped || job.write_failure.has_value();
            if (!job.pieces.empty()) {
                WriteJob::Piece piece = std::move(job.pieces.front());
                job.pieces.pop_front();
                lock.unlock();
                IoResult<void> written;
                if (!skip)
                    written = piece.hole != 0 ? job.file.write_zeros(piece.hole)
                                              : job.file.write({piece.bytes.get(), piece.size});
                piece.bytes.reset();
                lock.lock();
                // Counted by capacity, as in hand_over_locked: a 4096-byte buffer holding 100
                // bytes counts as 4096. A hole has capacity 0 and so takes nothing from the memory
                // limit.
                in_flight_ -= piece.capacity;
                if (!written && !job.write_failure) job.write_failure = written.error().display();
            } else if (job.closed && !job.ended) {
                if (job.dropped) {
                    job.ended = true;
                    break;
                }
                // The decoder's failure comes first, as in a direct write the flush's comes second.
                std::optional<std::string> failure = job.decoder_failure ? job.decoder_failure : job.write_failure;
                lock.unlock();
                // Runs without the lock, so several writers may be in settle_ at once for
                // different jobs. The file is closed only afterwards because settle_ is given its
                // open descriptor.
                auto settled = settle_(job.entry, job.file.path(), std::move(failure), job.file.fd());
                job.file.close();
                lock.lock();
                job.result = std::move(settled);
                job.ended = true;
            } else {
                break;
            }
            job_done_.notify_all();
        }
        job.busy = false;
        job_done_.notify_all();
    }
}

std::shared_ptr<WriteJob> WriteBehind::open(OutputFile file, const Entry& entry, std::string key, size_t place) {
    file.leave_limit_to_caller();
    auto job = std::make_shared<WriteJob>(std::move(file), entry, std::move(key), place);
    std::lock_guard lock(mutex_);
    // A count, not a flag: two jobs for the same place keep it pending until both have been
    // collected.
    places_[job->place_key] += 1;
    jobs_.push_back(job);
    return job;
}

// Needs the mutex held. The open piece was never added to in_flight_, so only the queued ones are
// subtracted; a piece a writer has already taken is subtracted by that writer.
void WriteBehind::drop_pieces(WriteJob& job) {
    for (auto& piece : job.pieces) in_flight_ -= piece.capacity;
    job.pieces.clear();
    job.open_piece = {};
}

IoResult<void> WriteBehind::hand_over_locked(std::unique_lock<std::mutex>& lock, WriteJob& job) {
    if (job.open_piece.size == 0) return {};
    WriteJob::Piece piece = std::move(job.open_piece);
    job.open_piece = {};
    const size_t cost = piece.capacity;
    // Holds the decoder back while too much memory is queued. The test for zero lets a piece
    // through when nothing else is in flight, whatever its size. Writers are woken first, since
    // the memory may belong to small jobs that were gathered without a wake-up.
    while (in_flight_ != 0 && in_flight_ + cost > MAX_IN_FLIGHT && !job.dropped) {
        if (!ready_.empty()) work_ready_.notify_all();
        job_done_.wait(lock);
    }
    // The wait released the lock, so the job may have been dropped meanwhile.
    if (job.dropped) return {};
    const uint64_t size = piece.size;
    // After a write failure the piece is freed instead of queued, but its bytes still count
    // towards the limit.
    if (!job.write_failure) {
        in_flight_ += cost;
        job.pieces.push_back(std::move(piece));
        offer(job);
    }
    return charge(size);
}

IoResult<void> WriteBehind::charge(uint64_t n) {
    // A hostile run near 2^64 must not wrap the count back under the limit.
    const bool wrapped = n > UINT64_MAX - handed_;
    handed_ = wrapped ? UINT64_MAX : handed_ + n;
    if (budget_.max_unpacked_size && (wrapped || handed_ > *budget_.max_unpacked_size)) {
        budget_.limit_hit->store(1, std::memory_order_relaxed);
        return codecs::io::io_fail(codecs::io::IoKind::Other, "unpacked size limit exceeded");
    }
    return {};
}

IoResult<size_t> WriteBehind::take(WriteJob& job, std::span<const uint8_t> data) {
    size_t taken = 0;
    while (taken < data.size()) {
        auto& piece = job.open_piece;
        if (!piece.bytes) {
            piece.capacity = piece_capacity(job.entry);
            piece.bytes = std::make_unique_for_overwrite<uint8_t[]>(piece.capacity);
            piece.size = 0;
        }
        const size_t n = std::min(data.size() - taken, piece.capacity - piece.size);
        std::memcpy(piece.bytes.get() + piece.size, data.data() + taken, n);
        piece.size += n;
        taken += n;
        // Only a full piece takes the lock here. With a capacity of 4096, 10000 bytes hand over
        // two pieces and leave 1808 in the open one until more data, hand_over, skip or close.
        if (piece.size == piece.capacity) {
            std::unique_lock lock(mutex_);
            if (auto r = hand_over_locked(lock, job); !r) return std::unexpected(r.error());
        }
    }
    return taken;
}

IoResult<void> WriteBehind::hand_over(WriteJob& job) {
    std::unique_lock lock(mutex_);
    return hand_over_locked(lock, job);
}

IoResult<void> WriteBehind::skip(WriteJob& job, uint64_t n) {
    std::unique_lock lock(mutex_);
    // The bytes gathered so far lie before the hole, so they must be queued first.
    if (auto r = hand_over_locked(lock, job); !r) return r;
    if (job.dropped) return {};
    if (!job.write_failure) {
        WriteJob::Piece hole;
        hole.hole = n;
        job.pieces.push_back(std::move(hole));
        offer(job);
    }
    return charge(n);
}

// The last bytes are queued before closed is set, because a writer settles a closed job as soon as
// it has no pieces. Passing the size limit here becomes the file's failure unless the decoder
// reported one already.
void WriteBehind::close(WriteJob& job, std::optional<std::string> failure) {
    std::unique_lock lock(mutex_);
    auto handed = hand_over_locked(lock, job);
    if (!handed && !failure) failure = handed.error().display();
    job.decoder_failure = std::move(failure);
    job.closed = true;
    offer(job);
    // offer returns early for a job that is already queued, perhaps without a wake-up, so a writer
    // is woken here in any case.
    work_ready_.notify_one();
}

void WriteBehind::discard(WriteJob& job) {
    std::unique_lock lock(mutex_);
    job.dropped = true;
    job.closed = true;
    drop_pieces(job);
    if (job.queued) {
        ready_.erase(std::find(ready_.begin(), ready_.end(), &job));
        job.queued = false;
    }
    job_done_.notify_all();
    // A writer may be using the file without the lock, so removing it has to wait until the job is
    // let go.
    job_done_.wait(lock, [&] { return !job.busy; });
    job.ended = true;
    lock.unlock();
    job.file.remove();
}

// A place stays pending until its job is collected, even when the file is already written.
bool WriteBehind::pending_at(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return places_.contains(key);
}

size_t WriteBehind::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

// Only the oldest job is looked at, so a later one that ended first waits its turn. When waiting,
// that oldest job must be closed or discarded already, or be so by another thread.
std::optional<WriteBehind::Finished> WriteBehind::next_finished(bool wait) {
    std::unique_lock lock(mutex_);
    if (jobs_.empty()) return std::nullopt;
    WriteJob& front = *jobs_.front();
    if (!front.ended || front.busy) {
        if (!wait) return std::nullopt;
        while (!front.ended || front.busy) {
            // Small jobs may sit in the queue without a writer having been woken for them.
            if (!ready_.empty()) work_ready_.notify_all();
            job_done_.wait(lock);
        }
    }
    std::shared_ptr<WriteJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    if (auto it = places_.find(job->place_key); it != places_.end() && --it->second == 0) places_.erase(it);
    return Finished{job->entry, std::move(job->result), job->place, job->dropped};
}

std::vector<WriteBehind::Finished> WriteBehind::abandon() {
    std::unique_lock lock(mutex_);
    if (jobs_.empty()) return {};
    // A file the decoder gave every byte is whole, and is written out as a direct write would have
    // left it; one still being fed is dropped.
    for (auto& job : jobs_) {
        if (job->closed) continue;
        job->dropped = true;
        job->closed = true;
        drop_pieces(*job);
        if (job->queued) {
            ready_.erase(std::find(ready_.begin(), ready_.end(), job.get()));
            job->queued = false;
        }
    }
    work_ready_.notify_all();
    job_done_.notify_all();
    job_done_.wait(lock, [&] {
        return std::all_of(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->ended && !j->busy; });
    });
    // Moved out under the lock, so pending and pending_at find nothing left, while the file
    // removals below run without it.
    auto jobs = std::move(jobs_);
    jobs_.clear();
    places_.clear();
    lock.unlock();
    std::vector<Finished> finished;
    for (auto& job : jobs) {
        if (job->dropped) job->file.remove();
        finished.push_back({job->entry, std::move(job->result), job->place, job->dropped});
    }
    return finished;
}

}  // namespace arkiv::backend::common
