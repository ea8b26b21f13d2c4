// The block magics of LZFSE streams, which the decoder and the encoder share: each block starts with
// one, stored little-endian.
#pragma once

#include <cstdint>

namespace codecs::lzfse {

inline constexpr uint32_t END_MAGIC = 0x24787662;   // "bvx$"
inline constexpr uint32_t RAW_MAGIC = 0x2d787662;   // "bvx-"
inline constexpr uint32_t V1_MAGIC = 0x31787662;    // "bvx1"
inline constexpr uint32_t V2_MAGIC = 0x32787662;    // "bvx2"
inline constexpr uint32_t LZVN_MAGIC = 0x6e787662;  // "bvxn"

}  // namespace codecs::lzfse
