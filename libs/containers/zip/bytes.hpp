// Little-endian field access for the ZIP structures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace containers::zip {

// Fields are built and split byte by byte, so neither the host's byte order nor alignment matters;
// callers guarantee the bytes behind each pointer.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before shifting, since 0x80 << 24 would not fit a promoted int.
inline uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

inline void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    // Low half first: 0x11223344 appends 44 33 22 11.
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}
inline void put64(std::vector<uint8_t>& out, uint64_t v) {
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}
// Overwrites two existing bytes, where put16 grows the vector.
inline void set16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void set32(uint8_t* p, uint32_t v) {
    set16(p, uint16_t(v));
    set16(p + 2, uint16_t(v >> 16));
}

}  // namespace containers::zip
