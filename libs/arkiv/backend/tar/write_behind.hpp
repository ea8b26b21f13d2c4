// Writing the files of a sequential tar walk on threads of their own, so that writing overlaps with
// decoding and walking the stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "arkiv/backend/common/sink.hpp"
#include "arkiv/backend/tar/backend.hpp"
#include "codecs/large_vector.hpp"

namespace arkiv::backend::tar {

// The walk hands over one file at a time: open, its bytes in order, close. Writer threads write the
// files' bytes (each file's in order, by one thread at a time) and flush them; the walking thread
// completes the files with Extraction::complete_entry in archive order, so the sink sees the same
// sequence of calls as from a walk that writes each file itself. The bytes in flight and the files
// open at once are capped; the walk waits (completing finished files meanwhile) while a cap is
// reached. Every call is made on the walking thread.
class WriteBehind {
public:
    // The most bytes of a file handed over at a time.
    static constexpr size_t PIECE = 4u << 20;
    // Memory of the pieces handed over and not yet written, at most.
    static constexpr uint64_t MAX_IN_FLIGHT = 32u << 20;
    // Files handed over and not yet completed, each holding a descriptor.
    static constexpr size_t MAX_PENDING = 64;

    WriteBehind(common::Extraction& run, uint32_t writers);
    // Discards the files still pending (an early return) and joins the writers.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Starts a file; entry must outlive the run. Waits while MAX_PENDING files are pending.
    Result<void> open(const Entry& entry, common::EntryOutput output);
    // Bytes of a file on their way to its writer.
    struct Piece {
        codecs::FillBuffer bytes;  // as long as the capacity
        size_t size = 0;           // filled
        size_t capacity = 0;       // allocated
    };
    // An empty piece for at most want bytes (want <= PIECE). Large ones come from a pool the writers
    // give written pieces back to, so big files do not fault in fresh memory piece after piece.
    Piece take_piece(size_t want);
    // Queues the next bytes of the open file, waiting while too much memory is in flight.
    Result<void> write(Piece piece);
    // Whether the open file's writer has failed (its further bytes are dropped).
    bool open_file_failed();
    // Ends the open file. read: how feeding it ended; a failure there (a read error, a cancelled
    // run as a write error) is the file's, completed as finish_entry does, unless its writer failed
    // first (a read error still stops the run then).
    void close(const CopyOutcome& read);
    // Whether a pending file's output lies at the place this entry would be written to: such an
    // entry must wait for it (an overwrite or a rename decision looks at what is there).
    bool is_pending(const Entry& entry) const;

    // Waits for every pending file and completes them in order. The first completion that fails
    // (cancelled, a limit, a read error) is returned and the files after it are abandoned.
    Result<void> finish();
    // The run stops with error: finishes the pending files and gives the error of the first failing
    // completion if there is one (it came first in archive order), else error.
    Error stop(Error error);

private:
    // Pooled pieces: capacities POOLED << k for k < CLASSES, the largest being PIECE.
    static constexpr size_t POOLED = 256u << 10;
    static constexpr size_t CLASSES = 5;
    static constexpr uint64_t MAX_SPARE = 16u << 20;
    // Queued jobs that wake a writer.
    static constexpr size_t WAKE_BATCH = 8;
    static_assert(POOLED << (CLASSES - 1) == PIECE);

    struct Job {
        const Entry* entry = nullptr;
        common::EntryOutput output;
        std::string place;
        std::deque<Piece> pieces;
        CopyOutcome outcome;                 // the write error, else how reading ended
        std::optional<codecs::io::IoError> read_error;
        bool write_failed = false;
        bool closed = false;   // no more pieces come
        bool written = false;  // closed, every piece written and the output flushed
        bool busy = false;     // a writer holds it
        bool queued = false;   // in ready_
    };

    void work();
    // Under the lock: hands the job to the writers when it has work and nobody holds it.
    void offer(Job& job);
    // Completes the finished files at the front, waiting for more until until() holds. When a
    // completion fails, the rest is abandoned and its error returned.
    template <class Until>
    Result<void> complete_until(std::unique_lock<std::mutex>& lock, Until until);
    Result<void> complete(Job& job);
    // Under the lock: keeps a written piece for reuse when the pool has room.
    void recycle(Piece piece);
    // Discards every pending file; writers drop their pieces.
    void abandon(std::unique_lock<std::mutex>& lock);

    common::Extraction& run_;
    std::string destination_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;  // writers wait for work
    std::condition_variable job_done_;    // the walk waits for space or a finished file
    std::deque<std::unique_ptr<Job>> jobs_;  // pending, in archive order
    std::deque<Job*> ready_;
    std::unordered_map<std::string, size_t> places_;  // place -> pending jobs there
    Job* open_ = nullptr;
    uint64_t in_flight_ = 0;
    std::vector<codecs::FillBuffer> spares_[CLASSES];
    uint64_t spare_bytes_ = 0;
    bool stopping_ = false;
    bool abandoning_ = false;
    std::vector<std::thread> writers_;
};

}  // namespace arkiv::backend::tar
