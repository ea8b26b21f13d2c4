// The LZ77 match copy of the legacy decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace relic::codec {

// Copies length bytes from distance bytes before dst to dst (distance >= 1, the source inside the
// buffer). Overlapping copies repeat the recent bytes, as LZ77 requires; distances of 16 or more
// move 16 bytes at a time, since such a step never reads bytes it has not yet written.
inline void copy_match(uint8_t* dst, size_t distance, size_t length) {
    const uint8_t* src = dst - distance;
    if (distance >= length) {
        std::memcpy(dst, src, length);
        return;
    }
    if (distance >= 16) {
        while (length >= 16) {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
            length -= 16;
        }
    }
    for (size_t i = 0; i < length; ++i) dst[i] = src[i];
}

}  // namespace relic::codec
