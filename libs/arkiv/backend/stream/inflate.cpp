#include "arkiv/backend/stream/inflate.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "arkiv/pipe.hpp"

namespace arkiv::backend::stream {

using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

struct InflateCheckpoint {
    inflate_state state;
    uint64_t input = 0;   // where state.next_in stood in the file
    uint64_t output = 0;  // bytes produced before this point
};

void InflateIndex::offer(std::vector<std::shared_ptr<const InflateCheckpoint>> points, uint64_t reached) {
    std::lock_guard lock(mutex_);
    if (reached <= reached_) return;
    points_ = std::move(points);
    reached_ = reached;
}

std::vector<std::shared_ptr<const InflateCheckpoint>> InflateIndex::points() const {
    std::lock_guard lock(mutex_);
    return points_;
}

namespace {

constexpr size_t INPUT_BUFFER = 1 << 20;
// Parallel pieces: the largest piece, and the memory the pieces decoded ahead may take.
constexpr uint64_t MAX_PIECE = 16u << 20;
constexpr uint64_t PIECES_IN_MEMORY = 32u << 20;

class InflateReader final : public codecs::io::Reader {
public:
    InflateReader(std::unique_ptr<codecs::io::Reader> input, Wrapper wrapper, std::shared_ptr<InflateIndex> index)
        : input_(std::move(input)), wrapper_(wrapper), buffer_(INPUT_BUFFER), index_(std::move(index)) {
        start_member();
    }

    // Goes on from a checkpoint; input stands at its input position.
    InflateReader(std::unique_ptr<codecs::io::Reader> input, const InflateCheckpoint& from)
        : input_(std::move(input)), wrapper_(Wrapper::Gzip), buffer_(INPUT_BUFFER) {
        std::memcpy(&state_, &from.state, sizeof state_);
        state_.next_in = buffer_.data();
        state_.avail_in = 0;
        input_read_ = from.input;
        output_ = from.output;
    }

    ~InflateReader() override {
        if (index_ && !failed_) index_->offer(std::move(points_), output_);
    }

    IoResult<size_t> read(std::span<uint8_t> out) override {
        auto got = step(out);
        if (!got) failed_ = true;
        return got;
    }

    // The running checksum of the current member.
    uint32_t crc() const { return state_.crc; }

private:
    IoResult<size_t> step(std::span<uint8_t> out) {
        if (held_.held()) return held_.release();
        if (done_ || out.empty()) return 0;
        for (;;) {
            if (state_.avail_in == 0 && !input_end_) {
                if (auto r = refill(); !r) return std::unexpected(r.error());
            }
            state_.next_out = out.data();
            state_.avail_out = uint32_t(std::min<size_t>(out.size(), UINT32_MAX));
            int ret = isal_inflate(&state_);
            size_t produced = size_t(state_.next_out - out.data());
            if (ret == ISAL_INCORRECT_CHECKSUM)
                return held_.after(produced, IoError(IoKind::InvalidData, wrapper_ == Wrapper::Gzip ? "gzip CRC32 mismatch"
                                                                                                  : "zlib Adler-32 mismatch"));
            if (ret == ISAL_INVALID_WRAPPER || ret == ISAL_UNSUPPORTED_METHOD)
                return held_.after(produced, IoError(IoKind::InvalidData, wrapper_ == Wrapper::Gzip ? "invalid gzip header"
                                                                                                  : "invalid zlib header"));
            if (ret < 0) return held_.after(produced, IoError(IoKind::InvalidData, "invalid Deflate data"));
            output_ += produced;
            if (state_.block_state == ISAL_BLOCK_FINISH) {
                if (auto r = after_member(); !r) return std::unexpected(r.error());
                if (produced) return produced;
                if (done_) return 0;
                continue;
            }
            if (index_ && output_ >= next_point_) record();
            if (produced) return produced;
            if (state_.avail_in == 0 && input_end_) return io_fail(IoKind::UnexpectedEof, "unexpected end of gzip data");
        }
    }

    void start_member() {
        isal_inflate_init(&state_);
        state_.crc_flag = wrapper_ == Wrapper::Gzip ? ISAL_GZIP : ISAL_ZLIB;
    }

    void record() {
        if (points_.size() == InflateIndex::MAX_POINTS) {
            // Keep every other point: the spacing doubles.
            for (size_t i = 1; i < points_.size(); i += 2) points_[i / 2] = std::move(points_[i]);
            points_.resize(points_.size() / 2);
            spacing_ *= 2;
        }
        auto point = std::make_shared<InflateCheckpoint>();
        std::memcpy(&point->state, &state_, sizeof state_);
        point->input = input_read_ - state_.avail_in;
        point->output = output_;
        points_.push_back(std::move(point));
        next_point_ = output_ + spacing_;
    }

    // Reads after the first `keep` bytes of the buffer, which the caller has filled.
    IoResult<void> refill(size_t keep = 0) {
        IoResult<size_t> got;
        do got = input_->read(std::span(buffer_).subspan(keep));
        while (!got && got.error().kind() == IoKind::Interrupted);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) input_end_ = true;
        input_read_ += *got;
        state_.next_in = buffer_.data();
        state_.avail_in = uint32_t(keep + *got);
        return {};
    }

    // A concatenated gzip file goes on when the next bytes begin another member; anything else
    // after a member (zero padding, trailing junk) ends the data, as gzip itself treats it.
    IoResult<void> after_member() {
        if (wrapper_ != Wrapper::Gzip) {
            done_ = true;
            return {};
        }
        uint8_t* next = state_.next_in;
        uint32_t avail = state_.avail_in;
        if (avail < 2 && !input_end_) {
            // Read on, keeping a leftover byte, so a member that starts across a refill is seen.
            if (avail) buffer_[0] = next[0];
            if (auto r = refill(avail); !r) return r;
            next = state_.next_in;
            avail = state_.avail_in;
        }
        if (avail >= 2 && next[0] == 0x1F && next[1] == 0x8B) {
            start_member();
            state_.next_in = next;
            state_.avail_in = avail;
            return {};
        }
        done_ = true;
        return {};
    }

    std::unique_ptr<codecs::io::Reader> input_;
    Wrapper wrapper_;
    std::vector<uint8_t> buffer_;
    inflate_state state_{};
    bool input_end_ = false;
    bool done_ = false;
    bool failed_ = false;
    codecs::io::HeldError held_;
    uint64_t input_read_ = 0;
    uint64_t output_ = 0;
    // Recording checkpoints for index_.
    std::shared_ptr<InflateIndex> index_;
    std::vector<std::shared_ptr<const InflateCheckpoint>> points_;
    uint64_t spacing_ = InflateIndex::FIRST_SPACING;
    uint64_t next_point_ = InflateIndex::FIRST_SPACING;
};

using Points = std::vector<std::shared_ptr<const InflateCheckpoint>>;

// A decoder from the checkpoint (the start when null), over a reader of its own.
IoResult<std::unique_ptr<InflateReader>> decoder_at(const ArchiveSource& source, const InflateCheckpoint* from) {
    auto raw = source.open_reader();
    if (!raw) return std::unexpected(raw.error());
    if (!from) return std::make_unique<InflateReader>(std::move(*raw), Wrapper::Gzip, nullptr);
    if (auto r = (*raw)->seek(int64_t(from->input), codecs::io::Whence::Start); !r) return std::unexpected(r.error());
    return std::make_unique<InflateReader>(std::move(*raw), *from);
}

// Piece i runs from checkpoint i-1 (the start for 0) to checkpoint i and must end in its state.
IoResult<std::vector<uint8_t>> decode_piece(const ArchiveSource& source, const Points& points, size_t i,
                                            std::vector<uint8_t> bytes) {
    const InflateCheckpoint* from = i == 0 ? nullptr : points[i - 1].get();
    const InflateCheckpoint& to = *points[i];
    auto decoder = decoder_at(source, from);
    if (!decoder) return std::unexpected(decoder.error());
    const size_t length = size_t(to.output - (from ? from->output : 0));
    // A recycled buffer is taken when it fits (growing one would copy it); room to spare lets it
    // fit the next pieces, whose lengths differ a little.
    if (bytes.capacity() < length) {
        bytes = {};
        bytes.reserve(length + length / 8);
    }
    bytes.resize(length);
    size_t filled = 0;
    while (filled < bytes.size()) {
        auto got = (*decoder)->read(std::span(bytes).subspan(filled));
        if (!got) {
            if (got.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(got.error());
        }
        if (*got == 0) return io_fail(IoKind::UnexpectedEof, "unexpected end of gzip data");
        filled += *got;
    }
    // The running checksum ties this piece to what the first decoding saw there.
    if ((*decoder)->crc() != to.state.crc) return io_fail(IoKind::InvalidData, "gzip CRC32 mismatch");
    return bytes;
}

// Decoded pieces waiting to be handed on in order, and the writers' turn-taking.
struct Pieces {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<IoResult<std::vector<uint8_t>>>> done;
    size_t next_claim = 0;
    size_t handed_on = 0;
    size_t window = 0;
    bool stop = false;
};

}  // namespace

std::unique_ptr<codecs::io::Reader> inflate_reader(std::unique_ptr<codecs::io::Reader> input, Wrapper wrapper,
                                                   std::shared_ptr<InflateIndex> index) {
    return std::make_unique<InflateReader>(std::move(input), wrapper, wrapper == Wrapper::Gzip ? std::move(index) : nullptr);
}

std::unique_ptr<codecs::io::Reader> parallel_inflate(ArchiveSource source, Points points, uint32_t threads) {
    if (points.size() < 2 || threads < 2) return nullptr;
    uint64_t largest = points[0]->output;
    for (size_t i = 1; i < points.size(); ++i) largest = std::max(largest, points[i]->output - points[i - 1]->output);
    if (largest > MAX_PIECE) return nullptr;
    // Pieces decoded ahead of the one handed on: bounds the memory.
    const size_t window = std::clamp<size_t>(size_t(PIECES_IN_MEMORY / largest), 2, std::min<uint32_t>(threads, 8) + 1);
    return spawn_entry_decoder([source = std::move(source), points = std::move(points), window](PipeWriter& out) -> Result<void> {
        Pieces pieces;
        pieces.done.resize(points.size());
        const size_t workers = window - 1;
        pieces.window = window;
        std::vector<std::thread> crew;
        auto work = [&] {
            std::unique_lock lock(pieces.mutex);
            for (;;) {
                pieces.changed.wait(lock, [&] {
                    return pieces.stop || pieces.next_claim >= pieces.done.size() ||
                           pieces.next_claim < pieces.handed_on + pieces.window;
                });
                if (pieces.stop || pieces.next_claim >= pieces.done.size()) return;
                size_t i = pieces.next_claim++;
                lock.unlock();
                auto decoded = decode_piece(source, points, i, out.take_spare());
                lock.lock();
                pieces.done[i] = std::move(decoded);
                pieces.changed.notify_all();
            }
        };
        for (size_t w = 0; w < workers; ++w) crew.emplace_back(work);
        auto stop_crew = [&] {
            {
                std::lock_guard lock(pieces.mutex);
                pieces.stop = true;
                pieces.changed.notify_all();
            }
            for (auto& t : crew) t.join();
        };

        for (size_t i = 0; i < points.size(); ++i) {
            std::unique_lock lock(pieces.mutex);
            pieces.changed.wait(lock, [&] { return pieces.done[i].has_value(); });
            auto piece = std::move(*pieces.done[i]);
            pieces.done[i].reset();
            pieces.handed_on = i + 1;
            pieces.changed.notify_all();
            lock.unlock();
            if (!piece) {
                out.store_error(piece.error());
                stop_crew();
                return {};
            }
            // Once the reader has gone, the failed write ends the job.
            if (auto w = out.write_buffer(std::move(*piece)); !w) {
                stop_crew();
                return {};
            }
        }
        stop_crew();

        // The rest, from the last checkpoint to the end, with the trailer checked there.
        auto tail = decoder_at(source, points.empty() ? nullptr : points.back().get());
        if (!tail) {
            out.store_error(tail.error());
            return {};
        }
        for (;;) {
            std::vector<uint8_t> chunk = out.take_spare();
            chunk.resize(INPUT_BUFFER);
            auto got = (*tail)->read(chunk);
            if (!got) {
                if (got.error().kind() == IoKind::Interrupted) continue;
                out.store_error(got.error());
                return {};
            }
            if (*got == 0) return {};
            chunk.resize(*got);
            if (auto w = out.write_buffer(std::move(chunk)); !w) return {};
        }
    });
}

}  // namespace arkiv::backend::stream
