// The picture model of blocked ACE data: rows of interleaved planes, each byte predicted from its
// neighbours in the row above and to the left by one of four predictors that a context of local
// gradients picks adaptively, with Rice-like residual codes. Planes after the first may be coded
// as differences from the plane before them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "relic/ace/bit_reader.hpp"
#include "relic/ace/lz.hpp"
#include "relic/error.hpp"

namespace relic::ace::pic {

inline constexpr uint32_t MAX_WIDTH = 16777216;
inline constexpr uint32_t MAX_PLANES = 256;
inline constexpr size_t CONTEXTS = 365;

struct Context {
    uint32_t cost[4] = {};
    unsigned predictor = 0;
    uint32_t count = 0;
    uint32_t magnitude = 4;  // running sum of residual sizes; 32-bit wrap on hostile input
};

struct Dimensions {
    uint32_t width = 0;
    uint32_t planes = 0;
};

// Reads the header that follows a switch into picture mode.
Result<Dimensions> read_header(BitReader& bits);

class PicState {
public:
    // Starts a fresh picture; the row buffers are kept from an earlier picture of the entry and
    // sized and cleared only when the first row arrives, so a stream that keeps switching into
    // picture mode does not pay for rows it never sends.
    void start(Dimensions dims);

    // Decodes rows into out (cleared first) until it holds min(due, 64 KiB) bytes, starting with
    // what is left of the previous row; a mode announced instead of a row ends the chunk early
    // and is returned.
    Result<std::optional<Mode>> decode_chunk(BitReader& bits, uint64_t due, std::vector<uint8_t>& out);

private:
    Result<void> decode_row(BitReader& bits);

    Dimensions dims_;
    bool rows_ready_ = false;
    std::vector<uint8_t> current_;
    std::vector<uint8_t> previous_;
    std::array<Context, CONTEXTS> first_plane_{};
    std::array<Context, CONTEXTS> other_planes_{};
    size_t held_from_ = 0;  // previous_[held_from_, width) is decoded but not yet delivered
};

}  // namespace relic::ace::pic
