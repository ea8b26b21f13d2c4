#include "arkiv/backend/sevenz/block_feed.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>

#include "arkiv/pool.hpp"
#include "codecs/decoder.hpp"

namespace arkiv::backend::sevenz {

namespace sz = containers::sevenz;
using codecs::io::IoError;
using codecs::io::IoKind;

namespace {

constexpr size_t PIECE = 1 << 20;
// The reads through the entries in front of pending ones, whose bytes the feed drops.
constexpr size_t SKIP_SCRATCH = 1 << 16;
constexpr size_t MIN_QUEUE = 1 << 16;
constexpr size_t MAX_QUEUE = 32u << 20;

}  // namespace

// A run of one entry's decoded bytes. The last piece of an entry says how the entry ended.
struct BlockFeed::Piece {
    enum class End : uint8_t { More, Entry, Failed };
    uint32_t entry = 0;
    std::unique_ptr<uint8_t[]> data;  // capacity bytes, of which size hold the entry's data
    size_t capacity = 0;
    size_t size = 0;
    End end = End::More;
    IoError error;  // Failed: what the entry's reader gave after the bytes

    size_t weight() const { return capacity + sizeof(Piece); }
};

// Full-size piece buffers come back here once handed out, so that the decoders write into memory
// that is already mapped instead of faulting in fresh pages for every piece.
class BlockFeed::Buffers {
public:
    // Storage for up to want bytes, not initialised.
    Piece piece(uint32_t entry, uint64_t want) {
        Piece p;
        p.entry = entry;
        if (want < PIECE) {
            p.capacity = size_t(want);
            p.data.reset(new uint8_t[p.capacity]);
            return p;
        }
        p.capacity = PIECE;
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                p.data = std::move(spare_.back());
                spare_.pop_back();
                return p;
            }
        }
        p.data.reset(new uint8_t[PIECE]);
        return p;
    }
    void give_back(Piece& p) {
        if (p.capacity == PIECE && p.data) {
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(p.data));
        }
        p.data.reset();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<uint8_t[]>> spare_;
};

// The decoded pieces of one block between its decoder (a pool thread) and the calling thread.
class BlockFeed::Queue {
public:
    explicit Queue(size_t capacity) : capacity_(capacity) {}

    // Waits while the queue is full; false once the reading side closed it.
    bool push(Piece piece) {
        const size_t weight = piece.weight();
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closed_ || queued_ == 0 || queued_ + weight <= capacity_; });
        if (closed_) return false;
        queued_ += weight;
        pieces_.push_back(std::move(piece));
        cv_.notify_all();
        return true;
    }

    // The decoder ended: error is the block's, none when it decoded cleanly or was asked to stop.
    void finish(std::optional<sz::Error> error) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        error_ = std::move(error);
        cv_.notify_all();
    }

    // Waits for the next piece; none once the decoder finished and everything was taken.
    std::optional<Piece> pop() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closed_ || finished_ || !pieces_.empty(); });
        if (pieces_.empty()) return std::nullopt;
        Piece p = std::move(pieces_.front());
        pieces_.pop_front();
        queued_ -= p.weight();
        cv_.notify_all();
        return p;
    }

    // Nothing more is read: the decoder stops at its next piece.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pieces_.clear();
        queued_ = 0;
        cv_.notify_all();
    }

    bool closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // After pop() gave none.
    std::optional<sz::Error> error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Piece> pieces_;
    size_t queued_ = 0;
    const size_t capacity_;
    bool finished_ = false;
    bool closed_ = false;
    std::optional<sz::Error> error_;
};

namespace {

// One entry's data replayed from the queue: its bytes, then its end or its read error. The block's
// own error stands in when the decoder stopped inside the entry.
class QueuedEntry final : public codecs::io::Reader {
public:
    using Piece = BlockFeed::Piece;
    QueuedEntry(BlockFeed::Queue& queue, BlockFeed::Buffers& buffers, Piece first)
        : queue_(queue), buffers_(buffers), piece_(std::move(first)) {}
    ~QueuedEntry() override { buffers_.give_back(piece_); }
    uint32_t entry() const { return piece_.entry; }

    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return 0;
        while (at_ == piece_.size) {
            if (piece_.end == Piece::End::Entry) return 0;
            if (piece_.end == Piece::End::Failed) return std::unexpected(piece_.error);
            buffers_.give_back(piece_);
            if (auto next = queue_.pop()) {
                piece_ = std::move(*next);
            } else {
                const auto e = queue_.error();
                piece_ = Piece{};
                piece_.entry = entry_;
                piece_.end = Piece::End::Failed;
                piece_.error = (e ? *e : sz::Error::corrupt("block data ends early")).into_io();
            }
            at_ = 0;
        }
        const size_t n = std::min(out.size(), piece_.size - at_);
        std::copy_n(piece_.data.get() + at_, n, out.data());
        at_ += n;
        return n;
    }

    // What the visitor left unread, up to the entry's end.
    sz::Result<void> skip_rest() {
        for (;;) {
            at_ = piece_.size;
            uint8_t probe[1];
            auto n = read(probe);
            if (!n) return sz::fail(sz::Error::from_io(n.error()));
            if (*n == 0) return {};
        }
    }

private:
    BlockFeed::Queue& queue_;
    BlockFeed::Buffers& buffers_;
    Piece piece_;
    const uint32_t entry_ = piece_.entry;
    size_t at_ = 0;
};

// Reads into buf until it is full, the data ends (ended) or a read fails (error); gives the count.
size_t fill(codecs::io::Reader& data, std::span<uint8_t> buf, std::optional<IoError>& error, bool& ended) {
    size_t got = 0;
    while (got < buf.size()) {
        auto n = data.read(buf.subspan(got));
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            error = n.error();
            break;
        }
        if (*n == 0) {
            ended = true;
            break;
        }
        got += *n;
    }
    return got;
}

}  // namespace

FeedPlan plan_feed(const sz::Database& db, const std::vector<uint32_t>& blocks, const std::vector<bool>& pending,
                   const sz::DecodeOptions& options, const OpContext& ctx) {
    FeedPlan plan;
    const uint32_t threads = std::max<uint32_t>(options.threads, 1);
    if (threads < 2 || blocks.size() < 2) return plan;
    std::vector<uint64_t> pending_bytes(db.blocks.size(), 0);
    for (size_t i = 0; i < db.entries.size(); ++i)
        if (pending[i] && db.entry_block[i]) pending_bytes[*db.entry_block[i]] += db.entries[i].size;
    uint64_t largest_data = 0, largest_decoder = 0;
    for (uint32_t b : blocks) {
        largest_data = std::max(largest_data, pending_bytes[b]);
        largest_decoder = std::max(largest_decoder, sz::block_memory(db, b));
    }
    // Room for a whole block ahead when blocks are small; a share of MAX_QUEUE otherwise.
    const size_t capacity = size_t(std::clamp<uint64_t>(largest_data + PIECE / 16, MIN_QUEUE, MAX_QUEUE));
    const uint64_t budget = ctx.memory_limit.value_or(codecs::default_memory_ceiling());
    const uint64_t per_block = largest_decoder + capacity + PIECE;
    const uint64_t fits = budget / std::max<uint64_t>(per_block, 1);
    // More decoders than processors would only take turns.
    const uint32_t parallel = uint32_t(std::min<uint64_t>({threads, online_processors(), blocks.size(), fits}));
    if (parallel < 2) return plan;
    plan.parallel = parallel;
    plan.threads_per_block = std::max<uint32_t>(1, threads / parallel);
    plan.queue_capacity = capacity;
    return plan;
}

BlockFeed::BlockFeed(const SevenZBackend& backend, const std::vector<uint32_t>& blocks, std::vector<uint32_t> largest,
                     const std::vector<bool>& pending, const sz::DecodeOptions& options, const FeedPlan& plan,
                     const OpContext& ctx)
    : backend_(backend), blocks_(blocks), largest_(std::move(largest)), pending_(pending), options_(options), ctx_(ctx),
      queue_capacity_(plan.queue_capacity), buffers_(std::make_unique<Buffers>()) {
    options_.threads = plan.threads_per_block;
    queues_.resize(blocks.size());
    const uint32_t parallel = plan.parallel;
    try {
        dispatcher_ = std::thread([this, parallel] {
            // Each worker takes the next block in list order, so the block the calling thread waits
            // for is always being decoded.
            pool::for_each_piece(parallel, parallel, [this](size_t, size_t) {
                for (;;) {
                    const size_t k = next_.fetch_add(1);
                    if (k >= blocks_.size() || stopping_.load()) return;
                    produce(k);
                }
            });
        });
    } catch (const std::system_error&) {
    }
}

BlockFeed::~BlockFeed() {
    stopping_.store(true);
    {
        std::lock_guard lock(queues_mutex_);
        for (auto& q : queues_)
            if (q) q->close();
    }
    if (dispatcher_.joinable()) dispatcher_.join();
}

// Queues exist only while their block is decoded or handed out, so an archive of very many blocks
// costs no more than the blocks in flight.
std::shared_ptr<BlockFeed::Queue> BlockFeed::open_queue(size_t k) {
    auto q = std::make_shared<Queue>(queue_capacity_);
    std::lock_guard lock(queues_mutex_);
    if (stopping_.load()) q->close();
    queues_[k] = q;
    queues_cv_.notify_all();
    return q;
}

std::shared_ptr<BlockFeed::Queue> BlockFeed::take_queue(size_t k) {
    std::unique_lock lock(queues_mutex_);
    queues_cv_.wait(lock, [&] { return queues_[k] != nullptr; });
    return std::move(queues_[k]);
}

void BlockFeed::produce(size_t k) {
    const auto queue_ref = open_queue(k);
    Queue& queue = *queue_ref;
    const uint32_t block = blocks_[k];
    const uint32_t largest = largest_[k];
    const sz::Database& db = backend_.database();

    std::vector<uint8_t> scratch;  // for the entries in front of pending ones
    auto visit = [&](uint32_t i, codecs::io::Reader& data) -> sz::Result<sz::Step> {
        const sz::Step after = i >= largest ? sz::Step::Stop : sz::Step::Continue;
        if (!pending_[i]) {
            scratch.resize(SKIP_SCRATCH);
            for (;;) {
                if (queue.closed()) return sz::Step::Stop;
                auto n = data.read(scratch);
                if (!n) {
                    if (n.error().kind() == IoKind::Interrupted) continue;
                    return sz::fail(sz::Error::from_io(n.error()));
                }
                if (*n == 0) return after;
            }
        }
        uint64_t left = db.entries[i].size;
        for (;;) {
            if (auto c = ctx_.checkpoint(); !c) return sz::fail(sz::Error::io(c.error().into_io()));
            Piece piece = buffers_->piece(i, std::min<uint64_t>(left, PIECE));
            std::optional<IoError> error;
            bool ended = false;
            piece.size = fill(data, {piece.data.get(), piece.capacity}, error, ended);
            left -= std::min<uint64_t>(left, piece.size);
            // The read after the last byte is the one that checks the entry's CRC.
            if (!error && !ended && left == 0) {
                uint8_t probe[1];
                fill(data, probe, error, ended);
            }
            piece.end = error ? Piece::End::Failed : ended ? Piece::End::Entry : Piece::End::More;
            if (error) piece.error = std::move(*error);
            const Piece::End end = piece.end;
            if (!queue.push(std::move(piece)) || end == Piece::End::Failed) return sz::Step::Stop;
            if (end == Piece::End::Entry) return after;
        }
    };

    try {
        auto reader = reopen_source(backend_.source(), backend_.start());
        if (!reader) return queue.finish(sz::Error::io(reader.error()));
        if (db.blocks[block].entry_count == 0) return queue.finish(std::nullopt);
        auto decoded = sz::decode_block(**reader, db, block, options_, visit);
        queue.finish(decoded ? std::nullopt : std::optional(decoded.error()));
    } catch (const std::bad_alloc&) {
        queue.finish(sz::Error::limit_exceeded("decoded data"));
    }
}

sz::Result<void> BlockFeed::replay(size_t k, const sz::EntryVisitor& visit) {
    const auto queue_ref = take_queue(k);
    Queue& queue = *queue_ref;
    struct CloseAtEnd {
        Queue& q;
        ~CloseAtEnd() { q.close(); }
    } close_at_end{queue};
    for (auto piece = queue.pop(); piece; piece = queue.pop()) {
        QueuedEntry data(queue, *buffers_, std::move(*piece));
        auto step = visit(data.entry(), data);
        if (!step) return sz::fail(step.error());
        if (*step == sz::Step::Stop) return {};
        if (auto s = data.skip_rest(); !s) return s;
    }
    if (auto e = queue.error()) return sz::fail(std::move(*e));
    return {};
}

}  // namespace arkiv::backend::sevenz
