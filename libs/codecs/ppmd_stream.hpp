// The bare symbols of a stand-alone PPMd file (.pmd): the file's own header carries the variant and
// the model's parameters, and the range-coded symbols that follow end at the end mark. Both
// variants use the carry-less range coder (ppmd_carryless.hpp) here, not 7z's.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/error.hpp"
#include "codecs/io.hpp"

namespace codecs::ppmd_stream {

enum class Variant : uint8_t { H, I };

struct Params {
    Variant variant = Variant::I;
    unsigned order = 6;
    uint32_t memory = 16u << 20;
    unsigned restore = 0;  // variant I: 0 restart, 1 cut off
};

// Unsupported for an order or restoration method the variant does not have, LimitExceeded "codec
// memory" when the model's memory cannot be had. The reader fails with Corrupt "invalid PPMd stream
// start" for an all-ones initial code, Corrupt "invalid PPMd data" for symbols no encoder writes,
// unexpected end when the coder reads well past the input; it ends at the end mark.
Result<std::unique_ptr<io::Reader>> make_decoder(std::unique_ptr<io::Reader> input, const Params& params);

}  // namespace codecs::ppmd_stream
