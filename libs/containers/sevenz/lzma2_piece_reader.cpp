#include "containers/sevenz/lzma2_piece_reader.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "codecs/large_vector.hpp"

namespace containers::sevenz {
namespace {

namespace io = codecs::io;

// A reset starts a new piece only once the piece before it holds this much, so that a stream reset
// at every chunk does not cost a hand-over per chunk.
constexpr uint64_t MIN_PIECE = 256 << 10;
// A piece that grows past this without a reset (a stream that has none) is left to the sequential
// decoder, so such a stream is never held in memory.
constexpr uint64_t MAX_PIECE = 256u << 20;
// How much a piece decodes between reports, so the calling thread can hand out the front piece while
// it is still decoded.
constexpr size_t STEP = 1 << 20;
// How much of the front piece's output is handed on between giving its pages back.
constexpr size_t RELEASE_STEP = 8 << 20;

struct Piece {
    codecs::FillBuffer packed;  // its chunks as read, headers included
    uint64_t unpacked = 0;      // what its chunk headers promise
    uint64_t cost = 0;          // packed, output and decoder memory
    codecs::FilledBytes out;
    // Under the reader's lock from here on.
    size_t produced = 0;
    bool finished = false;
    bool failed = false;
};

// What the sequential decoder reads when it takes over: the bytes the walk already read, then the
// rest of the packed stream (or the error the walk met there).
class Remainder final : public io::Reader {
public:
    Remainder(codecs::FillBuffer head, io::Reader& rest, std::optional<io::IoError> rest_error)
        : head_(std::move(head)), rest_(rest), rest_error_(std::move(rest_error)) {}

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return 0;
        if (at_ < head_.size()) {
            const size_t n = std::min(out.size(), head_.size() - at_);
            std::memcpy(out.data(), head_.data() + at_, n);
            at_ += n;
            return n;
        }
        if (rest_error_) return std::unexpected(*rest_error_);
        return rest_.read(out);
    }

private:
    codecs::FillBuffer head_;
    size_t at_ = 0;
    io::Reader& rest_;
    std::optional<io::IoError> rest_error_;
};

class Lzma2PieceReader final : public io::Reader {
public:
    Lzma2PieceReader(std::unique_ptr<io::Reader> packed, const codecs::DecoderOptions& options, uint32_t threads,
                     ParallelRun parallel, std::optional<uint64_t> budget)
        : packed_(std::move(packed)), options_(options), declared_(options.unpacked_size.value_or(UINT64_MAX)),
          budget_(std::min(codecs::effective_memory_limit(options), budget.value_or(UINT64_MAX))), threads_(threads),
          parallel_(std::move(parallel)),
          gathering_(std::make_shared<Piece>()) {}

    ~Lzma2PieceReader() override { stop_workers(); }

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return 0;
        for (;;) {
            if (tail_) return tail_->read(out);
            if (front_) {
                size_t available;
                bool finished, failed;
                {
                    std::unique_lock lock(mutex_);
                    progress_cv_.wait(lock, [&] { return front_->produced > taken_ || front_->finished; });
                    available = front_->produced - taken_;
                    finished = front_->finished;
                    failed = front_->failed;
                }
                // The front piece's packed bytes matter only to a take-over after its failure,
                // and what was handed on is never read again: both go back to the system while the
                // rest is handed on, so the pieces decoded ahead hold the memory, not the front.
                if (finished && !failed && !front_->packed.empty()) front_->packed = {};
                if (taken_ - released_ >= RELEASE_STEP) {
                    codecs::release_pages(front_->out.get() + released_, taken_ - released_);
                    released_ = taken_;
                }
                if (available > 0) {
                    const size_t n = std::min(out.size(), available);
                    std::memcpy(out.data(), front_->out.get() + taken_, n);
                    taken_ += n;
                    return n;
                }
                if (failed) {
                    if (auto t = take_over_at_front(); !t) return std::unexpected(t.error());
                    continue;
                }
                before_front_ += front_->unpacked;
                release(front_);
                front_.reset();
                taken_ = released_ = 0;
            }
            dispatch();
            if (!in_flight_.empty()) {
                front_ = std::move(in_flight_.front());
                in_flight_.pop_front();
                continue;
            }
            // Nothing more to decode in pieces: the stream ended cleanly, or the rest goes to the
            // sequential decoder.
            if (ended_cleanly_ && !ready_) {
                // Short of the unpacked size, as the sequential decoder reports it.
                if (options_.unpacked_size && before_front_ < *options_.unpacked_size)
                    return codecs::io_fail(codecs::Error::unexpected_end());
                return 0;
            }
            if (auto t = take_over(std::nullopt); !t) return std::unexpected(t.error());
        }
    }

private:
    // Walks and hands out pieces while fewer than `threads` are held and their memory fits.
    void dispatch() {
        while (in_flight_.size() + (front_ ? 1 : 0) < threads_) {
            if (!ready_) ready_ = walk_piece();
            if (!ready_) return;
            const bool alone = in_flight_.empty() && !front_;
            if (cost_held_ + ready_->cost > budget_) {
                // Too large even alone: it and the rest are decoded in one go.
                if (alone) walk_done_ = true;
                return;
            }
            if (!start_workers()) {
                walk_done_ = true;
                return;
            }
            cost_held_ += ready_->cost;
            {
                std::lock_guard lock(mutex_);
                waiting_.push_back(ready_);
            }
            work_cv_.notify_one();
            in_flight_.push_back(std::move(ready_));
        }
    }

    // Reads chunks into the gathering piece until a reset cuts it off; gives the finished piece, or
    // none once the walk is over (gathering then holds what the sequential decoder starts from).
    std::shared_ptr<Piece> walk_piece() {
        while (!walk_done_) {
            codecs::FillBuffer& bytes = gathering_->packed;
            const size_t at = bytes.size();
            if (!take(1)) return stop_walk(nullptr);
            const uint8_t control = bytes[at];
            if (control == 0x00) {
                bytes.pop_back();  // the piece decoder adds its own end byte
                walk_done_ = true;
                ended_cleanly_ = true;
                if (gathering_->unpacked == 0) return nullptr;
                return finish_piece(std::exchange(gathering_, std::make_shared<Piece>()));
            }
            const bool stored = control == 0x01 || control == 0x02;
            if (!stored && control < 0x80) return stop_walk(nullptr);
            if (!take(control >= 0xC0 ? 5 : stored ? 2 : 4)) return stop_walk(nullptr);
            const uint8_t* h = bytes.data() + at;
            uint64_t unpacked, data;
            if (stored) {
                unpacked = data = ((uint64_t(h[1]) << 8) | h[2]) + 1;
            } else {
                unpacked = ((uint64_t(control & 0x1F) << 16) | (uint64_t(h[1]) << 8) | h[2]) + 1;
                data = ((uint64_t(h[3]) << 8) | h[4]) + 1;
            }
            // Dictionary, state and properties reset: the decoder needs nothing before this chunk.
            const bool independent = control >= 0xE0;
            if (at == 0 && before_walk_ == 0 && !independent) return stop_walk(nullptr);
            std::shared_ptr<Piece> cut;
            if (independent && at > 0 && gathering_->unpacked >= MIN_PIECE) {
                auto next = std::make_shared<Piece>();
                next->packed.assign(bytes.begin() + std::ptrdiff_t(at), bytes.end());
                bytes.resize(at);
                cut = std::exchange(gathering_, std::move(next));
                finish_piece(cut);
            }
            walked_ += unpacked;
            if (walked_ > declared_ || gathering_->unpacked + unpacked > MAX_PIECE) return stop_walk(cut);
            if (!take(size_t(data))) return stop_walk(cut);
            gathering_->unpacked += unpacked;
            if (cut) return cut;
        }
        return nullptr;
    }

    std::shared_ptr<Piece> stop_walk(std::shared_ptr<Piece> cut) {
        walk_done_ = true;
        return cut;
    }

    std::shared_ptr<Piece> finish_piece(std::shared_ptr<Piece> piece) {
        before_walk_ += piece->unpacked;
        auto decoder = codecs::lzma2_piece_decoder_memory(options_.properties, piece->unpacked);
        piece->cost = piece->packed.size() + piece->unpacked + decoder.value_or(UINT64_MAX / 4);
        return piece;
    }

    // Appends n bytes of the packed stream to the gathering piece; false when it ends or fails first
    // (what was read stays).
    bool take(size_t n) {
        codecs::FillBuffer& bytes = gathering_->packed;
        const size_t at = bytes.size();
        if (bytes.capacity() < at + n) {
            // Pieces run to tens of MiB: grown in large steps, on huge pages from 2 MiB.
            bytes.reserve(std::max({at + n, bytes.capacity() * 2, size_t(1) << 20}));
        }
        bytes.resize(at + n);
        auto got = io::read_full(*packed_, std::span(bytes).subspan(at));
        if (!got) {
            bytes.resize(at);
            read_error_ = got.error();
            return false;
        }
        bytes.resize(at + *got);
        return *got == n;
    }

    // The front piece failed: the sequential decoder takes over from its start, skipping what was
    // already handed out.
    io::IoResult<void> take_over_at_front() {
        const size_t skip = taken_;
        stop_workers();
        codecs::FillBuffer head = std::move(front_->packed);
        for (auto& p : in_flight_) head.insert(head.end(), p->packed.begin(), p->packed.end());
        in_flight_.clear();
        front_.reset();
        if (auto t = take_over(std::move(head)); !t) return t;
        std::vector<uint8_t> scratch(std::min<size_t>(skip, 1 << 16));
        for (size_t left = skip; left > 0;) {
            auto n = tail_->read(std::span(scratch).first(std::min(left, scratch.size())));
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            left -= *n;
        }
        return {};
    }

    // Hands the rest of the stream to the sequential decoder: `head` (the failed pieces), the piece
    // that did not fit, what the walk gathered, then the packed stream.
    io::IoResult<void> take_over(std::optional<codecs::FillBuffer> head) {
        stop_workers();
        codecs::FillBuffer bytes = head ? std::move(*head) : codecs::FillBuffer{};
        if (ready_) bytes.insert(bytes.end(), ready_->packed.begin(), ready_->packed.end());
        ready_.reset();
        // Whatever the walk read after the end byte, the sequential decoder reads it as it would.
        if (ended_cleanly_) bytes.push_back(0x00);
        bytes.insert(bytes.end(), gathering_->packed.begin(), gathering_->packed.end());
        gathering_ = std::make_shared<Piece>();
        codecs::DecoderOptions opts = options_;
        opts.threads = 1;
        if (opts.unpacked_size) opts.unpacked_size = *opts.unpacked_size - std::min(*opts.unpacked_size, before_front_);
        auto remainder = std::make_unique<Remainder>(std::move(bytes), *packed_, std::move(read_error_));
        auto decoder = codecs::make_decoder(codecs::Method::Lzma2, std::move(remainder), opts);
        if (!decoder) return codecs::io_fail(decoder.error());
        tail_ = std::move(*decoder);
        return {};
    }

    void release(const std::shared_ptr<Piece>& piece) {
        cost_held_ -= std::min(cost_held_, piece->cost);
        piece->out.reset();
        piece->packed = {};
    }

    void decode(Piece& piece, std::unique_ptr<codecs::Lzma2PieceDecoder>& decoder) {
        bool ok = false;
        if (!decoder) {
            if (auto made = codecs::Lzma2PieceDecoder::make(options_.properties)) decoder = std::move(*made);
        }
        if (decoder) piece.out = codecs::allocate_filled_bytes(size_t(piece.unpacked));
        if (decoder && piece.out) {
            auto r = decoder->decode(piece.packed, {piece.out.get(), size_t(piece.unpacked)}, STEP, [&](size_t n) {
                std::lock_guard lock(mutex_);
                piece.produced = n;
                progress_cv_.notify_all();
                return !stopping_;
            });
            ok = bool(r);
        }
        std::lock_guard lock(mutex_);
        piece.finished = true;
        piece.failed = !ok;
        progress_cv_.notify_all();
    }

    // Each worker keeps one piece decoder while pieces wait for it, and lets it go (its dictionary
    // is as large as a piece's) once none does, while the pieces decoded ahead are still held.
    void work() {
        std::unique_ptr<codecs::Lzma2PieceDecoder> decoder;
        for (;;) {
            std::shared_ptr<Piece> piece;
            {
                std::unique_lock lock(mutex_);
                if (waiting_.empty() && decoder) {
                    lock.unlock();
                    decoder.reset();
                    lock.lock();
                }
                work_cv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (stopping_) return;
                piece = std::move(waiting_.front());
                waiting_.pop_front();
            }
            decode(*piece, decoder);
        }
    }

    bool start_workers() { return workers_.start(parallel_, threads_, [this] { work(); }); }

    // Pieces no worker has taken are dropped; those being decoded stop at their next step.
    void stop_workers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            waiting_.clear();
        }
        work_cv_.notify_all();
        workers_.join(true);
    }

    std::unique_ptr<io::Reader> packed_;
    const codecs::DecoderOptions options_;
    const uint64_t declared_;
    const uint64_t budget_;
    const uint32_t threads_;
    ParallelRun parallel_;

    // The walk, on the calling thread.
    std::shared_ptr<Piece> gathering_;
    std::shared_ptr<Piece> ready_;  // walked, waiting for memory to be handed out
    std::optional<io::IoError> read_error_;
    uint64_t walked_ = 0;       // unpacked bytes the walked chunk headers promise
    uint64_t before_walk_ = 0;  // unpacked bytes of the pieces cut off so far
    bool walk_done_ = false;
    bool ended_cleanly_ = false;

    // Handing out, on the calling thread.
    std::deque<std::shared_ptr<Piece>> in_flight_;  // handed to the workers, after the front
    std::shared_ptr<Piece> front_;
    size_t taken_ = 0;           // bytes of the front piece handed out
    size_t released_ = 0;        // of those, bytes whose pages went back to the system
    uint64_t before_front_ = 0;  // unpacked bytes of the pieces before the front one
    uint64_t cost_held_ = 0;
    std::unique_ptr<io::Reader> tail_;

    std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable progress_cv_;
    std::deque<std::shared_ptr<Piece>> waiting_;  // not yet taken by a worker
    bool stopping_ = false;
    PoolWorkers workers_;
};

}  // namespace

std::unique_ptr<io::Reader> make_lzma2_piece_reader(std::unique_ptr<io::Reader> packed, const codecs::DecoderOptions& options,
                                                    uint32_t threads, ParallelRun parallel, std::optional<uint64_t> budget) {
    return std::make_unique<Lzma2PieceReader>(std::move(packed), options, std::max<uint32_t>(threads, 1), std::move(parallel),
                                              budget);
}

}  // namespace containers::sevenz
