/*
 * Decodes .Z data, the LZW format of compress, as a forward-only reader. The header gives the
 * largest code width and whether code 256 clears the table. Each step takes one code from a bit
 * buffer, or widens the codes, and unwinds the code's string onto a stack, which read() empties
 * before it takes the next step. The table, code width and previous code persist between reads, so
 * output buffers of any size give the same bytes.
 */
#include "arkiv/backend/stream/lzw.hpp"

#include <algorithm>
#include <vector>

namespace arkiv::backend::stream {

using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

namespace {

constexpr uint32_t FIRST_BITS = 9;
constexpr uint32_t CLEAR = 256;
constexpr size_t INPUT_BUFFER = 1 << 20;

// A string is stored as its last byte in suffix_ and the code of the rest in prefix_. Codes below
// 256 stand for themselves.
class LzwReader final : public codecs::io::Reader {
public:
    LzwReader(std::unique_ptr<codecs::io::Reader> raw, uint32_t max_bits, bool block_mode)
        : raw_(std::move(raw)), input_(INPUT_BUFFER), max_bits_(max_bits), block_mode_(block_mode),
          prefix_(size_t(1) << max_bits), suffix_(size_t(1) << max_bits), stack_((size_t(1) << max_bits) + 2) {
        for (uint32_t i = 0; i < 256; ++i) suffix_[i] = uint8_t(i);
        // With block mode on, 256 is the clear code, so the first string gets 257.
        free_ = block_mode_ ? CLEAR + 1 : CLEAR;
    }

    IoResult<size_t> read(std::span<uint8_t> out) override {
        size_t done = 0;
        while (done < out.size()) {
            if (stack_top_ > 0) {
                size_t n = std::min(out.size() - done, stack_top_);
                // The stack holds the string reversed: its top is the string's first byte.
                for (size_t i = 0; i < n; ++i) out[done + i] = stack_[stack_top_ - 1 - i];
                stack_top_ -= n;
                done += n;
                continue;
            }
            if (ended_) break;
            auto r = step();
            if (!r) {
                if (done) {
                    // Bytes already produced are delivered first; the error is kept for the next
                    // read().
                    pending_error_ = r.error();
                    ended_ = true;
                    break;
                }
                return std::unexpected(r.error());
            }
        }
        if (done == 0 && pending_error_) {
            auto e = std::move(*pending_error_);
            pending_error_.reset();
            return std::unexpected(std::move(e));
        }
        return done;
    }

private:
    // Bits available without reading more input.
    IoResult<bool> ensure_bits(uint32_t n) {
        while (bit_count_ < n) {
            if (in_pos_ == in_len_) {
                if (raw_end_) return false;
                auto got = codecs::io::read_full(*raw_, input_);
                if (!got) return std::unexpected(got.error());
                in_pos_ = 0;
                in_len_ = *got;
                if (*got == 0) {
                    raw_end_ = true;
                    return false;
                }
            }
            // Codes are packed from the lowest bit up, so new bytes go above the bits still held.
            // Requests are at most 32 bits, which keeps the shift well inside 64.
            bits_ |= uint64_t(input_[in_pos_++]) << bit_count_;
            bit_count_ += 8;
        }
        return true;
    }

    // Codes come in groups of code-width bytes; a width change or a clear drops the rest of the group.
    IoResult<void> skip_group_rest() {
        uint64_t group = uint64_t(width_) * 8;
        // At width 9 a group is 72 bits. After three codes, 27 bits, the remaining 45 are dropped
        // as 32 and 13; after eight codes nothing is dropped.
        uint64_t skip = (group - group_bits_ % group) % group;
        while (skip > 0) {
            uint32_t n = uint32_t(std::min<uint64_t>(skip, 32));
            auto have = ensure_bits(n);
            if (!have) return std::unexpected(have.error());
            if (!*have) {
                bit_count_ = 0;
                break;
            }
            bits_ >>= n;
            bit_count_ -= n;
            skip -= n;
        }
        group_bits_ = 0;
        return {};
    }

    IoResult<void> step() {
        // Below the largest width, codes widen once free_ passes the highest code that fits: at 9
        // bits, when it reaches 512. At the largest width the limit is the table size, which free_
        // never exceeds.
        uint32_t max_code = width_ == max_bits_ ? (1u << max_bits_) : (1u << width_) - 1;
        if (free_ > max_code) {
            // Must come before the width changes, because the group's length depends on the old
            // width.
            if (auto r = skip_group_rest(); !r) return r;
            ++width_;
            return {};
        }
        auto have = ensure_bits(width_);
        if (!have) return std::unexpected(have.error());
        // Fewer bits left than one code needs are padding, so this is the normal end of the data.
        if (!*have) {
            ended_ = true;
            return {};
        }
        uint32_t code = uint32_t(bits_ & ((1u << width_) - 1));
        bits_ >>= width_;
        bit_count_ -= width_;
        group_bits_ += width_;

        // The first code has no previous string to extend, so it must be a plain byte and adds no
        // table entry.
        if (old_ < 0) {
            if (code >= 256) return io_fail(IoKind::InvalidData, "corrupt .Z data");
            old_ = int32_t(code);
            last_ = uint8_t(code);
            stack_[stack_top_++] = last_;
            return {};
        }
        if (code == CLEAR && block_mode_) {
            // Set to 256, not 257: the next code still adds an entry built on the old string, and
            // this puts it in slot 256, which is never looked up because that code means clear.
            // Real entries then start at 257.
            free_ = CLEAR;
            if (auto r = skip_group_rest(); !r) return r;
            width_ = FIRST_BITS;
            return {};
        }
        uint32_t in_code = code;
        // The code may name the entry about to be added: the previous string plus its own first
        // byte. In block mode, codes 97 and 257 give "a" and then "aa". That extra byte is pushed
        // first because the stack is emptied in reverse.
        if (code >= free_) {
            if (code > free_) return io_fail(IoKind::InvalidData, "corrupt .Z data");
            stack_[stack_top_++] = last_;
            code = uint32_t(old_);
        }
        // Each prefix is an older, smaller code, so the walk ends at a plain byte, the string's
        // first.
        while (code >= 256) {
            if (stack_top_ >= stack_.size()) return io_fail(IoKind::InvalidData, "corrupt .Z data");
            stack_[stack_top_++] = suffix_[code];
            code = prefix_[code];
        }
        last_ = suffix_[code];
        stack_[stack_top_++] = last_;
        // A full table stays as it is, and decoding goes on with its existing strings.
        if (free_ < (1u << max_bits_)) {
            prefix_[free_] = uint16_t(old_);
            suffix_[free_] = last_;
            ++free_;
        }
        // The code as read, since the walk above has reduced code to a single byte.
        old_ = int32_t(in_code);
        return {};
    }

    std::unique_ptr<codecs::io::Reader> raw_;
    std::vector<uint8_t> input_;
    size_t in_pos_ = 0, in_len_ = 0;
    bool raw_end_ = false;
    uint64_t bits_ = 0;
    uint32_t bit_count_ = 0;
    uint64_t group_bits_ = 0;
    uint32_t max_bits_;
    bool block_mode_;
    uint32_t width_ = FIRST_BITS;
    uint32_t free_ = 0;
    int32_t old_ = -1;
    uint8_t last_ = 0;
    std::vector<uint16_t> prefix_;
    std::vector<uint8_t> suffix_;
    std::vector<uint8_t> stack_;
    size_t stack_top_ = 0;
    bool ended_ = false;
    std::optional<codecs::io::IoError> pending_error_;
};

}  // namespace

// Takes over raw and checks the three-byte header; a short or unknown one is reported as corrupt.
// Widths stop at 16 because prefix_ holds 16-bit codes.
Result<EntryStream> lzw_reader(std::unique_ptr<codecs::io::Reader> raw) {
    uint8_t header[3];
    auto got = codecs::io::read_full(*raw, header);
    if (!got) return fail(Error::io(got.error()));
    uint32_t max_bits = header[2] & 0x1F;
    if (*got < 3 || header[0] != 0x1F || header[1] != 0x9D || max_bits < FIRST_BITS || max_bits > 16)
        return fail(Error::corrupt("invalid Z header"));
    return std::make_unique<LzwReader>(std::move(raw), max_bits, (header[2] & 0x80) != 0);
}

}  // namespace arkiv::backend::stream
