/*
 * Decodes Quantum blocks with an arithmetic coder whose adaptive models pick literals, match
 * lengths and positions. decode_block asks a Model for each symbol; the model finds it from the
 * coder's target, raises its own counts and has the Coder narrow its interval. Models and window
 * carry over between blocks while each block starts a new Coder, so blocks must be decoded in
 * order, with first_block set to start over.
 */
#include "relic/codec/quantum.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace relic::codec::quantum {

namespace {

constexpr uint32_t RESCALE_TOTAL = 3800;
constexpr uint32_t STEP = 8;
constexpr uint32_t MAX_WINDOW_BITS = 21;

std::unexpected<Error> bad_data() { return std::unexpected(Error::corrupt("bad Quantum data")); }

}  // namespace

// Reads two bytes unchecked; decode_block refuses shorter blocks first.
Coder::Coder(std::span<const uint8_t> block) : data_(block.data()), size_(block.size()) {
    offset_ = uint32_t(block[0]) << 8 | block[1];
}

uint32_t Coder::read_bits(uint32_t n) {
    if (n == 0) return 0;
    uint32_t word = 0;
    // Four bytes hold a read of up to 25 bits from a bit offset of at most 7; bytes past the end
    // count as zero.
    for (size_t i = 0; i < 4; ++i) word = word << 8 | (byte_pos_ + i < size_ ? data_[byte_pos_ + i] : 0u);
    uint32_t v = (word << bit_offset_) >> (32 - n);
    bit_offset_ += n;
    byte_pos_ += bit_offset_ / 8;
    bit_offset_ %= 8;
    return v;
}

void Coder::narrow(uint32_t lo_freq, uint32_t hi_freq, uint32_t total) {
    const uint32_t lo = uint32_t(uint64_t(range_) * lo_freq / total);
    const uint32_t hi = uint32_t(uint64_t(range_) * hi_freq / total);
    uint32_t high = (low_ + hi - 1) & 0xFFFF;
    low_ = (low_ + lo) & 0xFFFF;
    offset_ -= lo;
    uint32_t shifts = 0;
    while (((low_ ^ high) & 0x8000) == 0) {
        low_ = (low_ << 1) & 0xFFFF;
        high = ((high << 1) | 1) & 0xFFFF;
        ++shifts;
    }
    // The interval straddles the middle here, and shifting can leave high below low_, so the width
    // is taken modulo 2^16: 0x7000 to 0x8FFF becomes 0x8000 to 0x7FFF after three shifts, a range_
    // of 65,536.
    while ((low_ & 0x4000) && !(high & 0x4000)) {
        low_ = (low_ << 1) & 0xFFFF;
        high = ((high << 1) | 1) & 0xFFFF;
        ++shifts;
    }
    range_ = ((high - low_) & 0xFFFF) + 1;
    // At most 16 shifts at once in a valid stream; on corrupt input each group is read in turn.
    while (shifts > 0) {
        uint32_t n = std::min(shifts, 16u);
        offset_ = (offset_ << n) + read_bits(n);
        shifts -= n;
    }
}

Model::Model(uint32_t first_symbol, uint32_t count) : count_(count) {
    for (uint32_t i = 0; i < count; ++i) {
        symbols_[i] = uint8_t(first_symbol + i);
        cum_[i] = count - i;
    }
    cum_[count] = 0;
}

void Model::prepare() {
    if (cum_[0] <= RESCALE_TOTAL) return;
    if (--shift_counter_ == 0) {
        shift_counter_ = 50;
        std::array<uint32_t, 64> freq{};
        // Counts are halved rounding up, so none drops to zero.
        for (uint32_t i = count_; i-- > 0;) freq[i] = (cum_[i] - cum_[i + 1] + 1) >> 1;
        // Equal counts end up in an order that depends on these very exchanges, and ranks decide
        // the intervals, so another sort could decode different symbols.
        for (uint32_t i = 0; i + 1 < count_; ++i) {
            for (uint32_t j = i + 1; j < count_; ++j) {
                if (freq[i] < freq[j]) {
                    std::swap(freq[i], freq[j]);
                    std::swap(symbols_[i], symbols_[j]);
                }
            }
        }
        cum_[count_] = 0;
        for (uint32_t i = count_; i-- > 0;) cum_[i] = cum_[i + 1] + freq[i];
    } else {
        // Runs from the end because each entry must stay above its already halved neighbour, which
        // leaves every symbol a count of at least 1: 21 over 20 becomes 11 over 10.
        for (uint32_t i = count_; i-- > 0;) cum_[i] = std::max(cum_[i] >> 1, cum_[i + 1] + 1);
    }
}

void Model::take(uint32_t rank) {
    // cum_ falls with rank, so raising entries 0 to rank adds 8 to this one symbol's count.
    for (uint32_t i = 0; i <= rank; ++i) cum_[i] += STEP;
}

uint32_t Model::decode_symbol(Coder& coder) {
    prepare();
    const uint32_t total = cum_[0];
    const uint64_t target = coder.target(total);
    uint32_t rank = 0;
    while (rank + 1 < count_ && cum_[rank + 1] > target) ++rank;
    // The bounds are read before take raises them, as narrow needs the counts that gave the
    // target.
    const uint32_t lo = cum_[rank + 1], hi = cum_[rank];
    take(rank);
    coder.narrow(lo, hi, total);
    return symbols_[rank];
}

// Windows below 2^15 still get 2^15 bytes, while window_bits_ keeps the requested value because it
// sizes the position models.
Decoder::Decoder(uint32_t window_bits)
    : window_(new uint8_t[size_t(1) << std::max(window_bits, 15u)]()),
      window_size_(size_t(1) << std::max(window_bits, 15u)),
      window_bits_(window_bits) {}

Result<Decoder> Decoder::create(uint32_t window_bits) {
    if (window_bits > MAX_WINDOW_BITS) {
        return std::unexpected(Error::unsupported("Quantum window 2^" + std::to_string(window_bits)));
    }
    return Decoder(window_bits);
}

void Decoder::set_up_models() {
    selector_ = Model(0, 7);
    for (uint32_t i = 0; i < 4; ++i) literal_[i] = Model(i * 64, 64);
    const uint32_t n = window_bits_ == 0 ? 1 : 2 * window_bits_;
    position_models_[0] = Model(0, std::min(24u, n));
    position_models_[1] = Model(0, std::min(36u, n));
    position_models_[2] = Model(0, std::min(42u, n));
    length_ = Model(5, 27);
    models_ready_ = true;
}

Result<std::span<const uint8_t>> Decoder::decode_block(std::span<const uint8_t> block, uint32_t size,
                                                       bool first_block) {
    if (block.size() < 2) return bad_data();
    if (first_block || !models_ready_) {
        set_up_models();
        position_ = 0;
        wrapped_ = false;
    }
    if (position_ == window_size_) {
        position_ = 0;
        wrapped_ = true;
    }
    if (size > window_size_ - position_) return bad_data();

    Coder coder(block);
    uint8_t* window = window_.get();
    const size_t start = position_;
    uint64_t owed = size;
    while (owed > 0) {
        if (coder.past_end()) return bad_data();
        uint32_t sel = selector_.decode_symbol(coder);
        if (sel < 4) {
            window[position_++] = uint8_t(literal_[sel].decode_symbol(coder));
            --owed;
            continue;
        }
        uint64_t length;
        Model* positions;
        if (sel == 4) {
            length = 3;
            positions = &position_models_[0];
        } else if (sel == 5) {
            length = 4;
            positions = &position_models_[1];
        } else {
            uint32_t m = length_.decode_symbol(coder);
            if (m <= 10) {
                length = m;
            } else {
                uint32_t k = m - 7;
                // Symbols 11 to 30 add k >> 2 raw bits: 11 covers lengths 11 and 12, 30 covers 227
                // to 258. Symbol 31 is length 259 alone.
                length = (uint64_t(4 + (k & 3)) << (k >> 2)) + 3;
                if (m <= 30) length += coder.read_bits(k >> 2);
            }
            positions = &position_models_[2];
        }
        uint32_t p = positions->decode_symbol(coder);
        // Symbol 7 gives 12 plus two raw bits, so distances 13 to 16.
        uint64_t offset = p < 4 ? p : (uint64_t(2 + (p & 1)) << ((p >> 1) - 1)) + coder.read_bits((p >> 1) - 1);
        uint64_t distance = offset + 1;
        if (length > owed || distance > window_size_ || (!wrapped_ && distance > position_)) return bad_data();
        size_t src = (position_ + window_size_ - size_t(distance)) % window_size_;
        // One byte at a time, as the source may overlap the output or pass the window's end.
        for (uint64_t i = 0; i < length; ++i) {
            window[position_++] = window[src];
            if (++src == window_size_) src = 0;
        }
        owed -= length;
    }
    return std::span<const uint8_t>(window + start, size);
}

}  // namespace relic::codec::quantum
