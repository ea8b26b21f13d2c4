/*
 * Decodes gzip or zlib data from a reader with ISA-L and keeps copies of the decoder state from
 * which later decodings can start. read calls step, which refills the input buffer when it runs
 * dry, inflates straight into the caller's span and, at the end of a member, lets after_member
 * decide whether another follows. Along the way record saves checkpoints, and the destructor
 * offers them to the shared index unless a read failed. A resumed reader takes its state from such
 * a checkpoint and records none of its own.
 */
#include "codecs/wrapped_inflate.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

namespace codecs {

using io::IoError;
using io::IoKind;
using io::IoResult;
using io::io_fail;

struct InflateCheckpoint {
    inflate_state state;
    uint64_t input = 0;   // where state.next_in stood in the file
    uint64_t output = 0;  // bytes produced before this point
};

void InflateIndex::offer(std::vector<std::shared_ptr<const InflateCheckpoint>> points, uint64_t reached) {
    std::lock_guard lock(mutex_);
    // An equal reach is turned away too, so repeating a full decoding leaves the first set in
    // place.
    if (reached <= reached_) return;
    points_ = std::move(points);
    reached_ = reached;
}

std::vector<std::shared_ptr<const InflateCheckpoint>> InflateIndex::points() const {
    std::lock_guard lock(mutex_);
    // Copies the list under the lock; the shared pointers keep its checkpoints alive even if a
    // later offer replaces the set.
    return points_;
}

namespace {

constexpr size_t INPUT_BUFFER = 1 << 20;

class InflateReader final : public WrappedInflater {
public:
    InflateReader(std::unique_ptr<io::Reader> input, InflateWrapper wrapper, std::shared_ptr<InflateIndex> index)
        : input_(std::move(input)), wrapper_(wrapper), buffer_(INPUT_BUFFER), index_(std::move(index)) {
        start_member();
    }

    // Goes on from a checkpoint; input stands at its input position.
    InflateReader(std::unique_ptr<io::Reader> input, const InflateCheckpoint& from)
        : input_(std::move(input)), wrapper_(InflateWrapper::Gzip), buffer_(INPUT_BUFFER) {
        // The copied pointers refer to the buffers of the reader that recorded the state, so the
        // input side is pointed at this buffer and marked empty, which makes the first read
        // refill. step sets the output side before each inflate call.
        std::memcpy(&state_, &from.state, sizeof state_);
        state_.next_in = buffer_.data();
        state_.avail_in = 0;
        input_read_ = from.input;
        output_ = from.output;
    }

    ~InflateReader() override {
        // A reader dropped before the end offers its points as well, with output_ telling how far
        // it came.
        if (index_ && !failed_) index_->offer(std::move(points_), output_);
    }

    IoResult<size_t> read(std::span<uint8_t> out) override {
        auto got = step(out);
        if (!got) failed_ = true;
        return got;
    }

    bool matches(const InflateCheckpoint& point) const override { return state_.crc == point.state.crc; }

private:
    IoResult<size_t> step(std::span<uint8_t> out) {
        // Tested before done_ and the empty span, so a held error is still reported in both cases.
        if (held_.held()) return held_.release();
        // An empty span must stop here: without room for output the loop below could go round
        // without progress.
        if (done_ || out.empty()) return 0;
        for (;;) {
            if (state_.avail_in == 0 && !input_end_) {
                if (auto r = refill(); !r) return std::unexpected(r.error());
            }
            state_.next_out = out.data();
            // ISA-L counts in 32 bits; what a larger span has left over is filled by later reads.
            state_.avail_out = uint32_t(std::min<size_t>(out.size(), UINT32_MAX));
            int ret = isal_inflate(&state_);
            size_t produced = size_t(state_.next_out - out.data());
            const bool gzip = wrapper_ == InflateWrapper::Gzip;
            // These codes are negative as well, so they are tested before the general ret < 0 to
            // get their own messages.
            if (ret == ISAL_INCORRECT_CHECKSUM)
                return held_.after(produced, IoError(IoKind::InvalidData, gzip ? "gzip CRC32 mismatch" : "zlib Adler-32 mismatch"));
            if (ret == ISAL_INVALID_WRAPPER || ret == ISAL_UNSUPPORTED_METHOD)
                return held_.after(produced, IoError(IoKind::InvalidData, gzip ? "invalid gzip header" : "invalid zlib header"));
            if (ret < 0) return held_.after(produced, IoError(IoKind::InvalidData, "invalid Deflate data"));
            output_ += produced;
            if (state_.block_state == ISAL_BLOCK_FINISH) {
                if (auto r = after_member(); !r) return std::unexpected(r.error());
                // A member can end without giving output in this round, as an empty one does.
                // Returning 0 then would look like the end of the data, so the loop goes on to the
                // next member.
                if (produced) return produced;
                if (done_) return 0;
                continue;
            }
            // Checked between inflate calls, so a point lies at or somewhat after next_point_, not
            // exactly on a multiple of the spacing.
            if (index_ && output_ >= next_point_) record();
            if (produced) return produced;
            if (state_.avail_in == 0 && input_end_) return io_fail(IoKind::UnexpectedEof, "unexpected end of gzip data");
        }
    }

    void start_member() {
        isal_inflate_init(&state_);
        // Set after isal_inflate_init, which resets the flag along with the rest of the state.
        state_.crc_flag = wrapper_ == InflateWrapper::Gzip ? ISAL_GZIP : ISAL_ZLIB;
    }

    void record() {
        // With 64 points about 4 MiB apart, those near 8, 16 and so on up to 256 MiB move to the
        // front, 32 remain and the spacing becomes 8 MiB. Each target index is below its source,
        // so no point still needed is overwritten.
        if (points_.size() == InflateIndex::MAX_POINTS) {
            // Keep every other point: the spacing doubles.
            for (size_t i = 1; i < points_.size(); i += 2) points_[i / 2] = std::move(points_[i]);
            points_.resize(points_.size() / 2);
            spacing_ *= 2;
        }
        auto point = std::make_shared<InflateCheckpoint>();
        std::memcpy(&point->state, &state_, sizeof state_);
        // Bytes read but not yet consumed are taken off: with 2097152 read and 300 left in the
        // buffer, the checkpoint stands at 2096852.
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
        // Counts new bytes only; kept ones were counted by the refill that read them.
        input_read_ += *got;
        state_.next_in = buffer_.data();
        state_.avail_in = uint32_t(keep + *got);
        return {};
    }

    // A concatenated gzip file goes on when the next bytes begin another member; anything else
    // after a member (zero padding, trailing junk) ends the data, as gzip itself treats it.
    IoResult<void> after_member() {
        if (wrapper_ != InflateWrapper::Gzip) {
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
        // These two bytes alone decide. If they are not followed by a proper header, the next
        // inflate call reports it as an error instead of ending the data quietly.
        if (avail >= 2 && next[0] == 0x1F && next[1] == 0x8B) {
            // Initialising clears the input pointers, so the unread bytes saved in next and avail
            // are put back afterwards.
            start_member();
            state_.next_in = next;
            state_.avail_in = avail;
            return {};
        }
        done_ = true;
        return {};
    }

    std::unique_ptr<io::Reader> input_;
    InflateWrapper wrapper_;
    std::vector<uint8_t> buffer_;
    inflate_state state_{};
    bool input_end_ = false;
    bool done_ = false;
    bool failed_ = false;
    io::HeldError held_;
    // A position in the whole input: a resumed reader starts it at the checkpoint's, not at 0.
    uint64_t input_read_ = 0;
    uint64_t output_ = 0;
    // Recording checkpoints for index_.
    std::shared_ptr<InflateIndex> index_;
    std::vector<std::shared_ptr<const InflateCheckpoint>> points_;
    uint64_t spacing_ = InflateIndex::FIRST_SPACING;
    uint64_t next_point_ = InflateIndex::FIRST_SPACING;
};

}  // namespace

uint64_t checkpoint_input(const InflateCheckpoint& point) { return point.input; }
uint64_t checkpoint_output(const InflateCheckpoint& point) { return point.output; }

std::unique_ptr<WrappedInflater> WrappedInflater::open(std::unique_ptr<io::Reader> input, InflateWrapper wrapper,
                                                       std::shared_ptr<InflateIndex> index) {
    // The index is dropped for zlib because resuming always takes the data for gzip.
    return std::make_unique<InflateReader>(std::move(input), wrapper,
                                           wrapper == InflateWrapper::Gzip ? std::move(index) : nullptr);
}

std::unique_ptr<WrappedInflater> WrappedInflater::resume(std::unique_ptr<io::Reader> input,
                                                         const InflateCheckpoint& from) {
    return std::make_unique<InflateReader>(std::move(input), from);
}

}  // namespace codecs
