// CRC-32 (IEEE, reflected) with its table exposed: the RAR 1.5 and 2.0 ciphers and the filter
// recognition of RAR 2.9 are built on the table itself, not only on the checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace containers::rar::v4 {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Continues a CRC-32 over data; start with 0xffffffff and complement at the end.
inline uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc;
}
inline uint32_t crc32(const uint8_t* data, size_t size) { return ~crc32_update(0xffffffff, data, size); }

}  // namespace containers::rar::v4
