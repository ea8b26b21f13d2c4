// BCJ2 decoding (7z): x86 CALL and JMP targets were moved out of the code into two big-endian
// streams, and a range-coded stream of bits says, per E8 / E9 / Jcc opcode, whether its target was
// moved. The output ends with the main stream (or at the unpacked size).
#include <array>

#include "codecs/decoder.hpp"
#include "codecs/pull_input.hpp"

namespace codecs {

namespace {

using detail::PullInput;

constexpr uint32_t TOP = 1u << 24;
constexpr unsigned MODEL_BITS = 11, MOVE_BITS = 5;
// A stream's flush bytes are all present in a complete stream; a few missing ones read as zero.
constexpr unsigned MAX_PADDING = 4;

// Copies the main stream to the output and, after each branch opcode, decodes one bit that says
// whether a four-byte operand must be rebuilt from the call or jump stream. The state between
// calls (pending_, prev_, pos_ and the range coder) lets a read stop at any byte, even inside an
// operand.
class Bcj2Reader final : public io::Reader {
public:
    explicit Bcj2Reader(std::array<std::unique_ptr<io::Reader>, 4> inputs)
        : main_(std::move(inputs[0])), call_(std::move(inputs[1])), jump_(std::move(inputs[2])), rc_(std::move(inputs[3])) {
        // Each probability starts at 1024 of 2048, giving both bit values even odds.
        probs_.fill(1u << (MODEL_BITS - 1));
    }

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (!started_) {
            started_ = true;
            // Five bytes are loaded into a 32-bit code_, so the first one is shifted out again.
            for (int i = 0; i < 5; ++i) {
                auto b = rc_byte();
                if (!b) return std::unexpected(b.error());
                code_ = (code_ << 8) | *b;
            }
        }
        size_t n = 0;
        while (n < out.size()) {
            // Operand bytes go out before more of the main stream is read. They skip the opcode
            // test below, so an E8 inside an operand is not taken for an opcode.
            if (pending_len_) {
                out[n++] = pending_[pending_pos_++];
                --pending_len_;
                ++pos_;
                continue;
            }
            if (done_) break;
            auto next = main_.byte();
            if (!next) return std::unexpected(next.error());
            if (*next < 0) {
                done_ = true;
                break;
            }
            const uint8_t b = uint8_t(*next);
            out[n++] = b;
            ++pos_;
            // Matches E8, E9 and the two-byte conditional jumps 0F 80 to 0F 8F, which is why the
            // previous byte is tracked.
            const bool jump = (b & 0xFE) == 0xE8 || (prev_ == 0x0F && (b & 0xF0) == 0x80);
            if (!jump) {
                prev_ = b;
                continue;
            }
            // E8 has a separate probability for each possible preceding byte; E9 shares one and
            // the conditional jumps another.
            uint16_t& prob = b == 0xE8 ? probs_[prev_] : b == 0xE9 ? probs_[256] : probs_[257];
            auto bit = decode_bit(prob);
            if (!bit) return std::unexpected(bit.error());
            if (*bit == 0) {
                prev_ = b;
                continue;
            }
            PullInput& src = b == 0xE8 ? call_ : jump_;
            uint32_t target = 0;
            for (int i = 0; i < 4; ++i) {
                auto t = src.byte();
                if (!t) return std::unexpected(t.error());
                if (*t < 0) return io_fail(Error::unexpected_end());
                target = (target << 8) | uint32_t(*t);
            }
            // Turns the absolute target back into a distance from the end of the operand. pos_
            // already counts the opcode: with pos_ 0x11 and target 0x1000 the result is 0x1000 -
            // 0x15 = 0xFEB, stored little-endian as EB 0F 00 00. Unsigned wraparound covers
            // backward jumps.
            const uint32_t dest = target - uint32_t(pos_ + 4);
            for (int i = 0; i < 4; ++i) pending_[i] = uint8_t(dest >> (8 * i));
            pending_pos_ = 0;
            pending_len_ = 4;
            // The operand's last byte becomes the context for the next opcode, since the pending
            // path does not update prev_.
            prev_ = uint8_t(dest >> 24);
        }
        return n;
    }

private:
    io::IoResult<uint32_t> rc_byte() {
        auto b = rc_.byte();
        if (!b) return std::unexpected(b.error());
        if (*b < 0) {
            // The count runs over the whole stream, so the fifth missing byte is an error.
            if (++padding_ > MAX_PADDING) return io_fail(Error::unexpected_end());
            return 0u;
        }
        return uint32_t(*b);
    }

    io::IoResult<unsigned> decode_bit(uint16_t& prob) {
        // Splits the range in proportion to the chance of a 0. At the start this is 0x1FFFFF *
        // 1024 = 0x7FFFFC00; a code_ below it means 0.
        const uint32_t bound = (range_ >> MODEL_BITS) * prob;
        unsigned bit;
        if (code_ < bound) {
            range_ = bound;
            // Moves the probability 1/32 of the way towards the bit just seen: from 1024 to 1056
            // after a 0, or to 992 after a 1.
            prob = uint16_t(prob + (((1u << MODEL_BITS) - prob) >> MOVE_BITS));
            bit = 0;
        } else {
            range_ -= bound;
            code_ -= bound;
            prob = uint16_t(prob - (prob >> MOVE_BITS));
            bit = 1;
        }
        // Refills the low byte once the range drops under 24 bits, so that the next split keeps
        // enough precision.
        if (range_ < TOP) {
            auto b = rc_byte();
            if (!b) return std::unexpected(b.error());
            range_ <<= 8;
            code_ = (code_ << 8) | *b;
        }
        return bit;
    }

    PullInput main_, call_, jump_, rc_;
    std::array<uint16_t, 258> probs_;
    uint32_t code_ = 0, range_ = 0xFFFFFFFF;
    unsigned padding_ = 0;
    uint64_t pos_ = 0;
    uint8_t prev_ = 0;
    std::array<uint8_t, 4> pending_{};
    unsigned pending_pos_ = 0, pending_len_ = 0;
    bool started_ = false;
    bool done_ = false;
};

}  // namespace

Result<std::unique_ptr<io::Reader>> make_bcj2_decoder(std::array<std::unique_ptr<io::Reader>, 4> inputs,
                                                      const DecoderOptions& options) {
    for (auto& in : inputs)
        if (!in) return fail(Error::unsupported("BCJ2 without all four inputs"));
    std::unique_ptr<io::Reader> r = std::make_unique<Bcj2Reader>(std::move(inputs));
    // With a known size the output is bounded by it; otherwise it ends where the main stream does.
    if (options.unpacked_size) r = std::make_unique<detail::SizedReader>(std::move(r), *options.unpacked_size);
    return r;
}

}  // namespace codecs
