/*
 * Decodes LZX units into a sliding window and copies each finished unit out of it. decode_into
 * reads a block header whenever the current block is used up, then copies raw bytes or runs
 * decode_symbols for as much as both the block and the call still need. Block, code lengths,
 * repeated offsets and window position live in the decoder, so a unit with keep_state must follow
 * the previous one in stream order. The x86 translation touches the copy only, as later matches
 * refer to the untranslated window bytes.
 */
#include "relic/codec/lzx.hpp"

#include <algorithm>
#include <cstring>

#include <string>

#include "codecs/try.hpp"
#include "relic/codec/copy.hpp"

namespace relic::codec::lzx {

namespace {

constexpr uint32_t E8_TRANSLATION_LIMIT = 1u << 30;
constexpr uint32_t WIM_E8_SIZE = 12000000;
constexpr uint32_t PRETREE_SYMBOLS = 20;
constexpr uint32_t ALIGNED_SYMBOLS = 8;

struct SlotTables {
    // Extra bits and base - 2 per slot (the repeated-offset slots 0-2 keep 0).
    std::array<uint8_t, 50> extra{};
    std::array<uint32_t, 50> base_minus_2{};
};

// Slots 4 to 35 come in pairs sharing a bit count; from 36 on the count stays at 17. Coded offsets
// are the distance plus 2, hence the 2 taken off each base: slot 5 has 1 extra bit and base 6,
// stored as 4, and so covers distances 4 and 5.
constexpr SlotTables make_slot_tables() {
    SlotTables t;
    for (uint32_t s = 3; s < 50; ++s) {
        uint32_t base = 0, extra = 0;
        if (s == 3) {
            base = 3;
        } else if (s < 36) {
            extra = s / 2 - 1;
            base = ((s & 1) ? 3u : 2u) << extra;
        } else {
            extra = 17;
            base = 131072 * (s - 34);
        }
        t.extra[s] = uint8_t(extra);
        t.base_minus_2[s] = base - 2;
    }
    return t;
}

constexpr SlotTables SLOTS = make_slot_tables();
// Indexed by window_bits - 15. Each count is the slot whose base reaches the window size: slot 30
// has base 32,768, so a 2^15 window stops at slot 29.
constexpr std::array<uint32_t, 7> SLOT_COUNT = {30, 32, 34, 36, 38, 42, 50};

std::unexpected<Error> bad_data() { return std::unexpected(Error::corrupt("bad LZX data")); }
std::unexpected<Error> bad_tree() { return std::unexpected(Error::corrupt("bad LZX tree")); }
std::unexpected<Error> bad_header() { return std::unexpected(Error::corrupt("bad LZX block header")); }

// A symbol of a table through the window lookup; no match is the caller's failure.
std::optional<uint16_t> read_symbol(BitReader& bits, const huff::Table& table) {
    auto m = table.lookup(bits.window());
    if (!m) return std::nullopt;
    bits.consume(m->length);
    return m->symbol;
}

}  // namespace

Result<void> read_lengths(BitReader& bits, huff::Table& pretree, std::span<uint8_t> lengths) {
    std::array<uint8_t, PRETREE_SYMBOLS> pre{};
    for (auto& len : pre) len = uint8_t(bits.bits(4));
    if (!pretree.build(pre)) return bad_tree();

    const size_t count = lengths.size();
    for (size_t i = 0; i < count;) {
        auto x = read_symbol(bits, pretree);
        if (!x) return bad_tree();
        if (*x <= 16) {
            // Differences wrap modulo 17: an old length of 5 with code 3 becomes 2, and 2 with
            // code 5 becomes 14.
            lengths[i] = uint8_t((lengths[i] + 17 - *x) % 17);
            ++i;
            continue;
        }
        size_t run = 0;
        uint8_t value = 0;
        if (*x == 17) {
            run = 4 + bits.bits(4);
        } else if (*x == 18) {
            run = 20 + bits.bits(5);
        } else {
            run = 4 + bits.bits(1);
            auto y = read_symbol(bits, pretree);
            if (!y || *y > 16) return bad_tree();
            // The difference is taken from the first entry of the run alone and the result fills
            // the whole run, whatever the other entries held.
            value = uint8_t((lengths[i] + 17 - *y) % 17);
        }
        if (run > count - i) return bad_tree();
        std::fill_n(lengths.begin() + i, run, value);
        i += run;
        // Input past the end reads as zeros, which could go on decoding as lengths, so a truncated
        // stream is stopped here.
        if (bits.byte_position() > bits.input_size() + 2) return bad_tree();
    }
    return {};
}

Decoder::Decoder(uint32_t window_bits, bool wim)
    : window_(new uint8_t[size_t(1) << window_bits]),
      window_size_(size_t(1) << window_bits),
      window_mask_((size_t(1) << window_bits) - 1),
      wim_(wim),
      window_bits_(window_bits),
      slots_(SLOT_COUNT[window_bits - 15]) {}

Result<Decoder> Decoder::create(uint32_t window_bits, bool wim) {
    if (window_bits < 15 || window_bits > 21) {
        return std::unexpected(Error::unsupported("LZX window 2^" + std::to_string(window_bits)));
    }
    return Decoder(window_bits, wim);
}

// Code lengths go back to zero because the first block's are differences against them. The window
// and position are left to decode_into.
void Decoder::reset() {
    block_ = Block::None;
    block_left_ = 0;
    odd_size_ = false;
    aligned_on_ = false;
    main_lengths_.fill(0);
    length_lengths_.fill(0);
    repeated_ = {1, 1, 1};
    e8_total_ = 0;
    e8_size_ = WIM_E8_SIZE;
}

Result<std::span<const uint8_t>> Decoder::decode(std::span<const uint8_t> input, uint32_t n, bool keep_state) {
    output_.resize(n);
    ZK_CHECK(decode_into(input, output_, keep_state));
    return std::span<const uint8_t>(output_);
}

Result<void> Decoder::decode_into(std::span<const uint8_t> input, std::span<uint8_t> out, bool keep_state) {
    const size_t n = out.size();
    if (keep_state) {
        // The wrap waits for the next call, so position_ may rest at window_size_ between calls.
        // From then on wrapped_ lets matches reach bytes ahead of the position.
        if (position_ == window_size_) {
            position_ = 0;
            wrapped_ = true;
        }
    } else {
        position_ = 0;
        wrapped_ = false;
    }
    // A unit has to fit before the window's end; that keeps its bytes contiguous for the single
    // copy out below.
    if (n > window_size_ - position_) return std::unexpected(Error::corrupt("LZX chunk larger than window"));

    BitReader bits(input, 0);
    size_t raw_pos = 0;
    if (!keep_state) {
        reset();
        if (!wim_) {
            e8_size_ = 0;
            if (bits.bits(1)) {
                uint32_t high = bits.bits(16);
                e8_size_ = high << 16 | bits.bits(16);
            }
        }
    }

    const size_t start = position_;
    size_t owed = n;
    while (owed > 0) {
        // A zero-sized block simply leads to another header. That ends at the latest when the
        // input runs out, since zero bits give type 0, which is refused.
        if (block_left_ == 0) ZK_CHECK(read_block_header(bits, input, raw_pos));
        size_t seg = std::min(owed, block_left_);
        if (block_ == Block::Uncompressed) {
            if (raw_pos > input.size() || seg > input.size() - raw_pos) return bad_data();
            std::memcpy(window_.get() + position_, input.data() + raw_pos, seg);
            raw_pos += seg;
            position_ += seg;
        } else {
            ZK_CHECK(decode_symbols(bits, seg));
            if (bits.byte_position() > input.size() + 2) return bad_data();
        }
        block_left_ -= seg;
        owed -= seg;
    }
    // An odd-sized uncompressed block that ends with the call may have its padding byte here.
    if (block_ == Block::Uncompressed && block_left_ == 0 && odd_size_ && raw_pos < input.size() &&
        input.size() - raw_pos == 1) {
        odd_size_ = false;
    }

    if (n != 0) std::memcpy(out.data(), window_.get() + start, n);
    if (e8_size_ != 0) translate_x86(out);
    return {};
}

Result<void> Decoder::read_block_header(BitReader& bits, std::span<const uint8_t> input, size_t& raw_pos) {
    if (block_ == Block::Uncompressed) {
        // The bits go on after the uncompressed bytes and the padding byte of an odd-sized block.
        if (odd_size_) {
            // The padding byte may be the first byte of this call's input, when the previous
            // call's input ended exactly at the block's last byte.
            if (raw_pos >= input.size() || input[raw_pos] != 0) return bad_data();
            ++raw_pos;
            odd_size_ = false;
        }
        bits = BitReader(input, raw_pos);
    }

    uint32_t type = bits.bits(3);
    if (type < 1 || type > 3) return bad_header();
    size_t size = 0;
    if (wim_) {
        if (bits.bits(1)) {
            size = 32768;
        } else {
            size = bits.bits(16);
            if (window_bits_ >= 16) size = size << 8 | bits.bits(8);
        }
    } else {
        size_t high = bits.bits(16);
        size = high << 8 | bits.bits(8);
    }
    block_left_ = size;
    odd_size_ = false;

    if (type == 3) {
        block_ = Block::Uncompressed;
        odd_size_ = (size & 1) != 0;
        // What follows is read as whole bytes, so from here on raw_pos leads and bits is stale
        // until the next header rebuilds it.
        raw_pos = bits.align_to_word();
        if (raw_pos > input.size() || input.size() - raw_pos < 12) return bad_data();
        for (int i = 0; i < 3; ++i) {
            uint32_t r = codecs::le32(input.data() + raw_pos + 4 * i);
            if (r < 1 || r > window_size_ - 3) return bad_data();
            repeated_[i] = r;
        }
        raw_pos += 12;
        return {};
    }

    block_ = type == 1 ? Block::Verbatim : Block::Aligned;
    aligned_on_ = false;
    if (type == 2) {
        std::array<uint8_t, ALIGNED_SYMBOLS> aligned{};
        bool all_three = true;
        for (auto& len : aligned) {
            len = uint8_t(bits.bits(3));
            all_three = all_three && len == 3;
        }
        // Eight 3-bit codes are the identity: such a block decodes exactly as a verbatim one.
        if (!all_three) {
            if (!aligned_.build(aligned)) return bad_header();
            aligned_on_ = true;
        }
    }

    const size_t main_count = 256 + 8 * size_t(slots_);
    // Literals and matches each come with their own pre-tree, so the order of these reads is
    // fixed. The array still holds the previous block's lengths, which the differences adjust; a
    // 2^15 window uses 256 + 240 = 496 entries.
    ZK_CHECK(read_lengths(bits, pretree_, std::span(main_lengths_).first(256)));
    ZK_CHECK(read_lengths(bits, pretree_, std::span(main_lengths_).subspan(256, main_count - 256)));
    if (!main_.build(std::span(main_lengths_).first(main_count))) return bad_header();
    ZK_CHECK(read_lengths(bits, pretree_, length_lengths_));
    if (!length_.build(length_lengths_)) return bad_header();
    return {};
}

Result<void> Decoder::decode_symbols(BitReader& bits, size_t count) {
    uint8_t* window = window_.get();
    size_t pos = position_;
    const size_t end = pos + count;
    while (pos < end) {
        auto m = main_.lookup(bits.window());
        if (!m) return bad_data();
        bits.consume(m->length);
        if (m->symbol < 256) {
            window[pos++] = uint8_t(m->symbol);
            continue;
        }
        // There are eight symbols per slot, the low three bits giving the length: symbol 300 has h
        // = 44, so slot 5 and length 4 + 2 = 6.
        uint32_t h = m->symbol - 256u;
        uint32_t slot = h >> 3;
        size_t length = (h & 7) + 2;
        // The main code, a length code and 17 extra bits together fit in the 49 bits one refill
        // leaves, so the rest of a verbatim match reads from the buffer.
        if ((h & 7) == 7) {
            auto l = length_.lookup(bits.window_buffered());
            if (!l) return bad_data();
            bits.consume(l->length);
            length = 9 + size_t(l->symbol);
        }
        uint32_t distance;
        if (slot == 0) {
            distance = repeated_[0];
        } else if (slot == 1) {
            distance = repeated_[1];
            repeated_[1] = repeated_[0];
            repeated_[0] = distance;
        } else if (slot == 2) {
            distance = repeated_[2];
            repeated_[2] = repeated_[0];
            repeated_[0] = distance;
        } else {
            uint32_t extra = SLOTS.extra[slot];
            if (aligned_on_ && slot >= 8) {
                // Slot 8 is the first with 3 extra bits. The upper ones are read raw and the low
                // three come from the aligned code: slot 10 with raw bit 1 and symbol 5 gives 30 +
                // 8 + 5 = 43.
                distance = SLOTS.base_minus_2[slot] + (bits.bits(extra - 3) << 3);
                auto a = aligned_.lookup(bits.window());
                if (!a) return bad_data();
                bits.consume(a->length);
                distance += a->symbol;
            } else {
                distance = SLOTS.base_minus_2[slot] + bits.bits_buffered(extra);
            }
            repeated_[2] = repeated_[1];
            repeated_[1] = repeated_[0];
            repeated_[0] = distance;
        }
        if (length > end - pos || (!wrapped_ && distance > pos)) return bad_data();
        if (distance <= pos) {
            // Once wrapped, the bytes ahead of the position are history a later match may read.
            copy_match(window + pos, distance, length, wrapped_ ? length : window_size_ - pos);
        } else {
            // The source starts near the window's end and may run over it, so both indexes are
            // masked: position 10 and distance 20 in a 32,768-byte window start at 32,758.
            size_t src = (pos - distance) & window_mask_;
            for (size_t i = 0; i < length; ++i) window[pos + i] = window[(src + i) & window_mask_];
        }
        pos += length;
    }
    position_ = pos;
    return {};
}

void Decoder::translate_x86(std::span<uint8_t> out) {
    const size_t size = out.size();
    if (size >= 11) {
        uint8_t* data = out.data();
        for (size_t i = 0; i < size - 10;) {
            // Text has few E8 bytes: jump to the next one.
            auto* hit = static_cast<uint8_t*>(std::memchr(data + i, 0xE8, size - 10 - i));
            if (!hit) break;
            i = size_t(hit - data);
            // Modular arithmetic throughout: operands and positions are 32-bit quantities.
            uint32_t cur = e8_total_ + uint32_t(i);
            uint32_t v = codecs::le32(&out[i + 1]);
            // The stored operand is an absolute target and becomes relative again: at position
            // 1,000, 5,000 turns into 4,000. A value from -cur to -1 gets e8_size_ added instead:
            // -200 with a size of 12,000,000 becomes 11,999,800. At position 0 that range is
            // empty, but the comparison alone would let every value through, hence the cur != 0
            // test.
            if (v < e8_size_) {
                codecs::set_le32(&out[i + 1], v - cur);
            } else if (cur != 0 && v >= 0u - cur) {
                codecs::set_le32(&out[i + 1], v + e8_size_);
            }
            // Skips the operand too, so an E8 byte inside it is not taken for another call.
            i += 5;
        }
    }
    e8_total_ += uint32_t(size);
    if (e8_total_ >= E8_TRANSLATION_LIMIT) e8_size_ = 0;
}

}  // namespace relic::codec::lzx
