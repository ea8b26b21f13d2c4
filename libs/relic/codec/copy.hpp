// The LZ77 match copy of the legacy decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace relic::codec {

// Copies length bytes from distance bytes before dst to dst (distance >= 1, the source inside the
// buffer). Overlapping copies repeat the recent bytes, as LZ77 requires. room: the bytes writable
// from dst on, at least length; when it leaves slack the copy moves 8 or 16 bytes at a time and
// may write up to 15 bytes past the match, which the caller's later output overwrites (a caller
// whose buffer beyond the match still holds history passes room = length). A step of 8 or 16
// bytes never reads bytes it has not yet written when the distance is at least that step.
inline void copy_match(uint8_t* dst, size_t distance, size_t length, size_t room) {
    const uint8_t* src = dst - distance;
    if (distance >= 16 && room >= length + 16) {
        for (size_t i = 0; i < length; i += 16) std::memcpy(dst + i, src + i, 16);
        return;
    }
    if (distance >= 8 && room >= length + 8) {
        for (size_t i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
        return;
    }
    if (distance >= length) {
        std::memcpy(dst, src, length);
        return;
    }
    if (distance == 1) {
        std::memset(dst, *src, length);
        return;
    }
    for (size_t i = 0; i < length; ++i) dst[i] = src[i];
}

}  // namespace relic::codec
