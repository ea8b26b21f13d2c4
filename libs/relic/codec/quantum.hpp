// Quantum, a cabinet compression method: an LZ77 window coded with an adaptive arithmetic coder
// over adaptive frequency models. One decoder serves one cabinet folder; window and models carry
// over from block to block, the arithmetic coder restarts with every block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "relic/error.hpp"

namespace relic::codec::quantum {

// The arithmetic decoder of one block. Bits are read most significant first; bytes past the block
// read as 0.
class Coder {
public:
    explicit Coder(std::span<const uint8_t> block);

    uint32_t read_bits(uint32_t n);
    bool past_end() const { return byte_pos_ > size_; }

    // Narrows the interval to [lo, hi) of total and renormalises (V reads the shifted-in bits).
    void narrow(uint32_t lo, uint32_t hi, uint32_t total);
    // The scaled code value a model looks its symbol up with.
    uint64_t target(uint32_t total) const { return ((uint64_t(offset_) + 1) * total - 1) / range_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t byte_pos_ = 2;
    uint32_t bit_offset_ = 0;
    uint32_t low_ = 0;       // 16 bits
    uint32_t range_ = 0x10000;
    uint32_t offset_;        // the code value minus low, modulo 2^32 on corrupt input
};

// An adaptive model of at most 64 symbols, ranked by frequency; cum[i] is the total frequency of
// ranks i and up.
class Model {
public:
    Model() = default;
    Model(uint32_t first_symbol, uint32_t count);

    uint32_t decode_symbol(Coder& coder);

    // Rescales when the total has grown past its limit; then the symbol at `rank` is taken: its
    // bounds are (cum[rank + 1], cum[rank]) of cum[0] before the update. For encoders and decoders.
    void prepare();
    void take(uint32_t rank);
    uint32_t count() const { return count_; }
    uint8_t symbol(uint32_t rank) const { return symbols_[rank]; }
    uint32_t cumulative(uint32_t rank) const { return cum_[rank]; }

private:
    std::array<uint8_t, 64> symbols_{};
    std::array<uint32_t, 65> cum_{};
    uint32_t count_ = 0;
    uint32_t shift_counter_ = 4;
};

class Decoder {
public:
    // w: the folder's window bits (0-21).
    static Result<Decoder> create(uint32_t window_bits);

    // One data block of the folder into exactly `size` bytes, a view of the window valid until the
    // next call. first_block starts the folder over (models and position; the window bytes stay).
    Result<std::span<const uint8_t>> decode_block(std::span<const uint8_t> block, uint32_t size, bool first_block);

private:
    explicit Decoder(uint32_t window_bits);
    void set_up_models();

    std::unique_ptr<uint8_t[]> window_;
    size_t window_size_;
    size_t position_ = 0;
    bool wrapped_ = false;
    uint32_t window_bits_;
    bool models_ready_ = false;
    Model selector_;
    std::array<Model, 4> literal_;
    std::array<Model, 3> position_models_;
    Model length_;
};

}  // namespace relic::codec::quantum
