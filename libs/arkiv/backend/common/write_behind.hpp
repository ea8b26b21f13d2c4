// Writing the files of a run on threads of their own, for readers that decode one stream on one
// thread: the decoding thread hands each file's bytes over in pieces and goes on decoding while
// writer threads write them, flush, restore the file's time and permissions and close it.
//
// Everything that decides about the destination stays with the coordinating thread: the extraction
// creates each file before its bytes are handed over, and records the writers' results in archive
// order (Extraction::write_behind). This class only moves bytes and reports how each file ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "arkiv/backend/common/output.hpp"
#include "arkiv/model.hpp"

namespace arkiv::backend::common {

struct WriteJob;

class WriteBehind {
public:
    // The most bytes of a file handed over at a time: a large file streams in pieces this big.
    static constexpr size_t PIECE = 4u << 20;
    // Memory of pieces handed over and not yet written, at most; the decoder waits past it.
    static constexpr uint64_t MAX_IN_FLIGHT = 96u << 20;
    // Files handed over and not yet recorded, each holding a descriptor.
    static constexpr size_t MAX_PENDING = 128;

    // The disk side of a finished file on a writer thread, as ExtractSink::finish_file does it: given
    // the failure so far, gives the failure to record (the file is then removed unless kept) or none.
    using Settle = std::function<std::optional<std::string>(const Entry& entry, const std::filesystem::path& path,
                                                            std::optional<std::string> failure, int fd)>;
    // How one file ended, in archive order.
    struct Finished {
        Entry entry;
        std::optional<std::string> failure;
        size_t place = 0;  // the caller's tag given to open
        bool discarded = false;
    };

    // budget: the run's; its unpacked-size limit is applied here to the bytes in archive order.
    WriteBehind(uint32_t writers, WriteBudget budget, Settle settle);
    // Ends the writing as abandon does and joins the writers.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Everything below is called on the coordinating thread, except take, hand_over, skip and close,
    // which the thread writing the entry's output calls (one thread per output at a time).

    // Queues a created file. file's own limit check is switched off: writers may finish files out
    // of order, so the limit is applied to the bytes as they are handed over, in archive order.
    std::shared_ptr<WriteJob> open(OutputFile file, const Entry& entry, std::string place_key, size_t place);
    // Copies data into the file's open piece; a full piece is handed over, waiting while too many
    // bytes are in flight. Fails with "unpacked size limit exceeded" when the handed bytes of the run
    // passed the limit (those bytes are handed over still, as a direct write would have made them).
    codecs::io::IoResult<size_t> take(WriteJob& job, std::span<const uint8_t> data);
    // Hands the open piece over as it is.
    codecs::io::IoResult<void> hand_over(WriteJob& job);
    // Hands the open piece over, then n zero bytes that the writer leaves as a hole where the file
    // allows; they count against the limit as written bytes do.
    codecs::io::IoResult<void> skip(WriteJob& job, uint64_t n);
    // No more bytes come; failure is the decoder's. The writers flush and settle the file.
    void close(WriteJob& job, std::optional<std::string> failure);
    // Drops the file's queued bytes, waits until no writer holds it and removes it, now: the next
    // entry may be written at the same path.
    void discard(WriteJob& job);

    // Whether a file not yet recorded lies at this place (see place_key).
    bool pending_at(const std::string& place_key) const;
    size_t pending() const;
    // The oldest pending file once it has ended (waiting for it when wait), none when there is no
    // pending file or it has not ended and wait is false.
    std::optional<Finished> next_finished(bool wait);
    // Ends the run's writing early: files still being fed are dropped (removed), the others written
    // out and settled. Gives how each pending file ended, in archive order.
    std::vector<Finished> abandon();

private:
    void work();
    // Under the lock: gives the job to the writers when it has work and none holds it.
    void offer(WriteJob& job);
    // Under the lock: hands the job's open piece over.
    codecs::io::IoResult<void> hand_over_locked(std::unique_lock<std::mutex>& lock, WriteJob& job);
    void drop_pieces(WriteJob& job);
    // Under the lock: adds n handed bytes to the run's count and applies the unpacked-size limit.
    codecs::io::IoResult<void> charge(uint64_t n);

    WriteBudget budget_;
    Settle settle_;
    uint64_t handed_ = 0;  // bytes handed over by the run, in archive order
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;  // writers wait for work
    std::condition_variable job_done_;    // the coordinator waits for room or a finished file
    std::deque<std::shared_ptr<WriteJob>> jobs_;  // pending, in archive order
    std::deque<WriteJob*> ready_;
    std::unordered_map<std::string, size_t> places_;  // place key -> pending files there
    uint64_t in_flight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> writers_;
};

// Where an entry lands, folded to lower case (on a case-insensitive volume "A" and "a" are one
// file): an entry must not be decided while a pending file lies at its place, since overwriting,
// renaming and the newer-than test look at what is there.
std::string place_key(const ExtractRequest& request, const Entry& entry);

}  // namespace arkiv::backend::common
