/*
 * Turns a compressed stream into bytes on demand, one block at a time. A read drains the pending
 * repeats, then the current block, and decodes another block only when both are used up. Decoding
 * a block reads its tables and symbols into a shared array, then threads that array into a chain
 * which later reads follow byte by byte. Bit position, chain position and run state live in the
 * reader, so output may stop at any byte and resume in the next call.
 */
#include "relic/nsis/bzip2.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "codecs/error.hpp"
#include "codecs/pull_input.hpp"

namespace relic::nsis {

namespace {

namespace io = codecs::io;

constexpr uint8_t BLOCK_MARK = 0x31;
constexpr uint8_t END_MARK = 0x17;
// The installer's decoder sizes its block buffer for level 9.
constexpr uint32_t MAX_BLOCK = 900000;
constexpr uint32_t MAX_CODE_LENGTH = 20;
constexpr uint32_t MAX_GROUPS = 6;
constexpr uint32_t MAX_ALPHABET = 258;
constexpr uint32_t GROUP_SIZE = 50;

// One group's canonical code in the classic limit/base/permutation form, MSB first.
struct Code {
    // Two spare slots because build_code counts a length l at index l + 1, which reaches 21 for
    // the longest code.
    std::array<int32_t, MAX_CODE_LENGTH + 2> limit{};
    std::array<int32_t, MAX_CODE_LENGTH + 2> base{};
    std::array<uint16_t, MAX_ALPHABET> perm{};
    uint32_t min_length = 0;
    uint32_t symbols = 0;
};

// Lengths must lie in 1 to 20. Lengths {1, 2, 2} give perm {0, 1, 2}, limit[1] = 0, limit[2] = 3
// and base[2] = 1, so code 10 (2) maps to perm[1] and code 11 (3) to perm[2].
void build_code(Code& code, std::span<const uint8_t> lengths) {
    uint32_t lo = MAX_CODE_LENGTH, hi = 0;
    for (uint8_t l : lengths) lo = std::min<uint32_t>(lo, l), hi = std::max<uint32_t>(hi, l);
    size_t p = 0;
    for (uint32_t l = lo; l <= hi; ++l)
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == l) code.perm[p++] = uint16_t(s);
    std::array<int32_t, MAX_CODE_LENGTH + 2> count{};
    for (uint8_t l : lengths) ++count[l + 1];
    // After this sum, count[l] is the number of symbols with codes shorter than l, which is where
    // length l begins in perm.
    for (size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
    // Lengths beyond the longest one keep -1, so no value matches there and symbol() runs on to
    // its length check.
    code.limit.fill(-1);
    int32_t vec = 0;
    for (uint32_t l = lo; l <= hi; ++l) {
        vec += count[l + 1] - count[l];
        code.limit[l] = vec - 1;
        vec <<= 1;
    }
    code.base = count;
    for (uint32_t l = lo + 1; l <= hi; ++l) code.base[l] = ((code.limit[l - 1] + 1) << 1) - count[l];
    code.min_length = lo;
    code.symbols = uint32_t(lengths.size());
}

class Bzip2Reader final : public io::Reader {
public:
    explicit Bzip2Reader(std::unique_ptr<io::Reader> input) : in_(std::move(input)) {}

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        size_t n = 0;
        while (n < out.size()) {
            // Repeats go first because the count may be a block's last byte, and its output must
            // precede the next block or the end.
            if (repeat_ > 0) {
                const size_t k = std::min<size_t>(repeat_, out.size() - n);
                std::memset(out.data() + n, prev_, k);
                n += k;
                repeat_ -= uint32_t(k);
                continue;
            }
            if (block_left_ == 0) {
                if (done_) break;
                if (auto b = next_block(); !b) return std::unexpected(b.error());
                continue;
            }
            // Inverse BWT step, then the initial run-length layer: four equal bytes and a count.
            const uint32_t entry = tt_[pos_];
            const uint8_t b = uint8_t(entry);
            pos_ = entry >> 8;
            --block_left_;
            // After four equal bytes the next one is a count from 0 to 255 and is not output
            // itself: 41 41 41 41 03 yields seven 0x41. Clearing run_ makes a following equal byte
            // start a new run.
            if (run_ == 4) {
                repeat_ = b;
                run_ = 0;
                continue;
            }
            if (run_ > 0 && b == prev_) {
                ++run_;
            } else {
                run_ = 1;
                prev_ = b;
            }
            out[n++] = b;
        }
        return n;
    }

private:
    static std::unexpected<io::IoError> bad() { return codecs::io_fail(codecs::Error::corrupt("bad NSIS bzip2 data")); }

    // Takes the next n bits, highest first. Requests here are at most 24 bits, so fewer than 32
    // are ever held, and consumed bits left above count_ are masked off.
    io::IoResult<uint32_t> bits(uint32_t n) {
        while (count_ < n) {
            auto b = in_.byte();
            if (!b) return std::unexpected(b.error());
            if (*b < 0) return codecs::io_fail(codecs::Error::unexpected_end());
            window_ = window_ << 8 | uint64_t(*b);
            count_ += 8;
        }
        count_ -= n;
        return uint32_t(window_ >> count_) & ((1u << n) - 1);
    }

    io::IoResult<uint16_t> symbol(const Code& code) {
        uint32_t length = code.min_length;
        auto first = bits(length);
        if (!first) return std::unexpected(first.error());
        int32_t vec = int32_t(*first);
        // Grows the code bit by bit until it is no larger than the last code of its length.
        while (vec > code.limit[length]) {
            if (++length > MAX_CODE_LENGTH) return bad();
            auto bit = bits(1);
            if (!bit) return std::unexpected(bit.error());
            vec = vec << 1 | int32_t(*bit);
        }
        const int32_t index = vec - code.base[length];
        // An incomplete or overfull set of lengths can lead outside the permutation, so the index
        // is checked before use.
        if (index < 0 || uint32_t(index) >= code.symbols) return bad();
        return code.perm[size_t(index)];
    }

// Declares name in the enclosing scope and returns from the enclosing function on error. It
// expands to several statements, so it needs a braced body.
#define NSIS_BITS(name, n)                                \
    auto name##_read = bits(n);                           \
    if (!name##_read) return std::unexpected(name##_read.error()); \
    const uint32_t name = *name##_read

    io::IoResult<void> next_block() {
        NSIS_BITS(mark, 8);
        if (mark == END_MARK) {
            done_ = true;
            return {};
        }
        if (mark != BLOCK_MARK) return bad();
        NSIS_BITS(origin, 24);

        std::array<uint8_t, 256> seq_to_byte{};
        uint32_t in_use = 0;
        NSIS_BITS(used16, 16);
        for (uint32_t i = 0; i < 16; ++i) {
            if (!(used16 & (0x8000u >> i))) continue;
            NSIS_BITS(used, 16);
            // A two-level bitmap: bit i selects a range of 16 byte values and bit j a value in it,
            // so i = 4, j = 1 marks 0x41.
            for (uint32_t j = 0; j < 16; ++j)
                if (used & (0x8000u >> j)) seq_to_byte[in_use++] = uint8_t(i * 16 + j);
        }
        if (in_use == 0) return bad();
        // Two run symbols, in_use - 1 move-to-front positions and the end mark; position 0 needs
        // no symbol since runs express it.
        const uint32_t alphabet = in_use + 2;

        NSIS_BITS(groups, 3);
        if (groups < 2 || groups > MAX_GROUPS) return bad();
        NSIS_BITS(selector_count, 15);
        if (selector_count == 0) return bad();
        selectors_.resize(selector_count);
        std::array<uint8_t, MAX_GROUPS> order{};
        std::iota(order.begin(), order.end(), uint8_t(0));
        for (uint32_t i = 0; i < selector_count; ++i) {
            uint32_t j = 0;
            for (;;) {
                NSIS_BITS(more, 1);
                if (!more) break;
                if (++j >= groups) return bad();
            }
            // Selectors are move-to-front coded: with order 0, 1, 2 and j = 2, table 2 is chosen
            // and the order becomes 2, 0, 1.
            const uint8_t g = order[j];
            std::copy_backward(order.begin(), order.begin() + j, order.begin() + j + 1);
            order[0] = g;
            selectors_[i] = g;
        }

        std::array<uint8_t, MAX_ALPHABET> lengths{};
        for (uint32_t g = 0; g < groups; ++g) {
            NSIS_BITS(start, 5);
            int32_t current = int32_t(start);
            for (uint32_t s = 0; s < alphabet; ++s) {
                for (;;) {
                    // Checked before every bit, so each stored length is one build_code can index
                    // with. The value carries over from symbol to symbol.
                    if (current < 1 || current > int32_t(MAX_CODE_LENGTH)) return bad();
                    NSIS_BITS(change, 1);
                    if (!change) break;
                    NSIS_BITS(down, 1);
                    current += down ? -1 : 1;
                }
                lengths[s] = uint8_t(current);
            }
            build_code(codes_[g], std::span<const uint8_t>(lengths.data(), alphabet));
        }

        std::array<uint32_t, 256> counts{};
        std::array<uint8_t, 256> mtf{};
        std::iota(mtf.begin(), mtf.end(), uint8_t(0));
        const uint32_t end_of_block = in_use + 1;
        uint32_t size = 0, group_left = 0, selector = 0;
        uint32_t run = 0, weight = 1;
        const Code* code = nullptr;
        for (;;) {
            if (group_left == 0) {
                if (selector >= selector_count) return bad();
                code = &codes_[selectors_[selector++]];
                group_left = GROUP_SIZE;
            }
            --group_left;
            auto sym = symbol(*code);
            if (!sym) return std::unexpected(sym.error());
            if (*sym <= 1) {
                // RUNA / RUNB: a bijective base-2 count of repeats of the front symbol.
                if (weight > MAX_BLOCK) return bad();
                // RUNA then RUNB gives 1 * 1 + 2 * 2 = 5 repeats.
                run += (uint32_t(*sym) + 1) * weight;
                weight <<= 1;
                if (run > MAX_BLOCK) return bad();
                continue;
            }
            // A run is written out before the end mark is tested, as a block may end in one.
            if (run > 0) {
                if (run > MAX_BLOCK - size) return bad();
                const uint8_t b = seq_to_byte[mtf[0]];
                make_room(size + run);
                counts[b] += run;
                // Whole entries are assigned, clearing positions left by an earlier block; the
                // linking step below only ORs into them.
                std::fill_n(tt_.begin() + size, run, uint32_t(b));
                size += run;
                run = 0;
                weight = 1;
            }
            if (*sym == end_of_block) break;
            if (size >= MAX_BLOCK) return bad();
            const uint32_t at = uint32_t(*sym) - 1;
            const uint8_t index = mtf[at];
            std::copy_backward(mtf.begin(), mtf.begin() + at, mtf.begin() + at + 1);
            mtf[0] = index;
            const uint8_t b = seq_to_byte[index];
            make_room(size + 1);
            ++counts[b];
            tt_[size++] = b;
        }
        // Also rejects an empty block, so success always leaves bytes to read.
        if (origin >= size) return bad();

        std::array<uint32_t, 256> next{};
        for (uint32_t b = 0, sum = 0; b < 256; ++b) next[b] = sum, sum += counts[b];
        // A counting sort links each sorted position to its source index in the upper 24 bits.
        // Bytes {b, a} give tt_[1] index 0 and tt_[0] index 1; from origin 0 the output is "ab".
        for (uint32_t i = 0; i < size; ++i) tt_[next[tt_[i] & 0xFF]++] |= i << 8;
        pos_ = tt_[origin] >> 8;
        block_left_ = size;
        // Runs do not continue across blocks, even when the next one starts with the same byte.
        run_ = 0;
        return {};
    }
#undef NSIS_BITS

    // The block buffer grows with the block: a short stream never pays for a full 900 kB one.
    void make_room(uint32_t needed) {
        // Callers keep needed within MAX_BLOCK, so the cap never cuts below it. Doubling keeps the
        // cost of repeated growth low.
        if (needed > tt_.size()) tt_.resize(std::min<size_t>(MAX_BLOCK, std::max<size_t>({needed, tt_.size() * 2, 65536})));
    }

    codecs::detail::PullInput in_;
    uint64_t window_ = 0;
    uint32_t count_ = 0;
    // Low 8 bits hold a byte, the upper 24 the position of the next entry.
    std::vector<uint32_t> tt_;
    std::vector<uint8_t> selectors_;
    std::array<Code, MAX_GROUPS> codes_{};
    uint32_t pos_ = 0, block_left_ = 0;
    uint32_t run_ = 0, repeat_ = 0;
    uint8_t prev_ = 0;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<codecs::io::Reader> make_bzip2_reader(std::unique_ptr<codecs::io::Reader> input) {
    return std::make_unique<Bzip2Reader>(std::move(input));
}

}  // namespace relic::nsis
