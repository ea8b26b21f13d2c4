// The sound model of blocked ACE data: per channel, an adaptive linear predictor over the last
// sample differences, with Huffman-coded residuals (three tables per channel: two picked by the
// recent symbol average, one for the symbol after a zero run) and run-coded silence.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "relic/ace/bit_reader.hpp"
#include "relic/ace/huff.hpp"
#include "relic/ace/lz.hpp"
#include "relic/error.hpp"

namespace relic::ace::sound {

// Sub-modes 0-3 code 1, 2, 3 and 3 channels.
inline constexpr unsigned MAX_CHANNELS = 3;

struct Channel {
    // Every field stays small (the costs are re-based every 256 samples, the errors cleared every
    // 32), except the predictor's weighted sum, which may wrap and is formed in unsigned arithmetic.
    int32_t history[4] = {};       // A0-A3: recent sample differences
    int32_t coefficient[4] = {};   // B0-B3, within -17..17
    unsigned table_base = 0;       // first of the channel's three tables
    int32_t cost_predicted = 0;    // Kp
    int32_t cost_plain = 0;        // Kn
    int32_t snapshot_predicted = 0;
    int32_t snapshot_plain = 0;
    unsigned selector = 0;         // which of the first two tables codes the next symbol
    uint32_t zero_run = 0;         // zero samples still to come after the current one
    uint32_t error[9] = {};        // E0-E8, reset every 32 samples
    uint32_t samples = 0;
    int32_t last = 0;              // the previous sample as a signed byte
    int32_t average = 0;           // running average of the coded symbols
    enum : uint8_t { Normal, AfterRun, InRun } state = Normal;
};

struct SoundState {
    explicit SoundState(uint8_t submode);

    uint8_t submode;
    unsigned channels;
    std::array<Channel, MAX_CHANNELS> channel{};
    std::array<huff::Table, 3 * MAX_CHANNELS> tables;
    uint32_t symbols_left = 0;  // shared by all channels
};

// Decodes min(due, 64 KiB) samples (a multiple of 4 when at least 4) into out, which it clears;
// a mode-switch symbol ends the chunk early and its mode is returned.
Result<std::optional<Mode>> decode_chunk(SoundState& state, BitReader& bits, uint64_t due, std::vector<uint8_t>& out);

}  // namespace relic::ace::sound
