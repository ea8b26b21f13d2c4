// The value ranges of the PMarc methods' codes: a code stands for a base value, to which the extra
// bits that follow it add.
#pragma once

#include <cstdint>

namespace relic::lzh {

struct Range {
    uint16_t base;
    uint8_t extra_bits;
};

}  // namespace relic::lzh
