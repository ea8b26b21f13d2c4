// Pulls the first member's packed bytes out of a ZIP file made by a reference tool (sizes in the
// local header), so that codec tests can decode what 7zz and others wrote.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace codecs_test {

struct ZipMember {
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t unpacked = 0;
    std::vector<uint8_t> packed;
};

inline uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
    return v;
}

inline std::optional<ZipMember> first_zip_member(const std::vector<uint8_t>& zip) {
    if (zip.size() < 30 || le(zip, 0, 4) != 0x04034b50) return std::nullopt;
    ZipMember m;
    m.method = uint16_t(le(zip, 8, 2));
    m.crc = le(zip, 14, 4);
    const uint32_t packed = le(zip, 18, 4);
    m.unpacked = le(zip, 22, 4);
    const size_t start = 30 + le(zip, 26, 2) + le(zip, 28, 2);
    if (start + packed > zip.size()) return std::nullopt;
    m.packed.assign(zip.begin() + long(start), zip.begin() + long(start + packed));
    return m;
}

}  // namespace codecs_test
