// LZNT1, the compression of NTFS compression units: 2-byte chunk headers, each chunk standing for
// 4,096 bytes of output, stored or coded as flag-led literals and back references whose
// length/distance split widens the distance as the chunk grows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "relic/error.hpp"

namespace relic::codec::lznt1 {

inline constexpr size_t CHUNK_OUTPUT = 4096;

// Decodes one unit's raw bytes into out, which ends up exactly unit_size bytes long (short chunks
// and a short unit padded with zeros). out keeps its capacity, so a stream's units reuse it.
// Corrupt "bad LZNT1 data" for any malformed chunk.
Result<void> decompress_into(std::span<const uint8_t> raw, size_t unit_size, std::vector<uint8_t>& out);

// The same into a new buffer.
Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> raw, size_t unit_size);

}  // namespace relic::codec::lznt1
