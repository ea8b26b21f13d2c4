// RAR 5 header fields are read through codecs::ByteCursor; this is the one field of their own: the
// variable-length integer (7 bits a byte, low first, high bit set on every byte but the last, at
// most 10 bytes).
#pragma once

#include <cstdint>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"

namespace containers::rar {

inline codecs::Result<uint64_t> read_vint(codecs::ByteCursor& c) {
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 70; shift += 7) {
        ZK_TRY(b, c.u8());
        if (shift < 64) value |= uint64_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return value;
    }
    return codecs::fail(codecs::Error::corrupt("variable-length integer longer than 10 bytes"));
}

}  // namespace containers::rar
