// A test-side writer of firmware volumes, FFS files and sections with real checksums, for the
// shapes Debian's firmware images do not hold.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"

namespace uefitest {

using Bytes = std::vector<uint8_t>;
using Guid = std::array<uint8_t, 16>;

// The first four bytes hold the number in little-endian order and the rest follow from their
// index: with tail 0, byte 4 is 68 and byte 5 is 85. Another tail gives another identifier under
// the same first number.
inline Guid guid(uint32_t first, uint8_t tail = 0) {
    Guid g{};
    codecs::set_le32(g.data(), first);
    for (size_t i = 4; i < 16; ++i) g[i] = uint8_t(i * 17 + tail);
    return g;
}

// The 24-bit size counts its own 4-byte header, so a 10-byte body is written as 0E 00 00. Bodies
// must stay small enough for that field, as higher bits are dropped.
inline Bytes section(uint8_t type, const Bytes& body) {
    Bytes out(4);
    const uint32_t size = uint32_t(body.size() + 4);
    out[0] = uint8_t(size), out[1] = uint8_t(size >> 8), out[2] = uint8_t(size >> 16), out[3] = type;
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Sections one after another, each starting 4-aligned.
inline Bytes stream(const std::vector<Bytes>& sections) {
    // Padding goes before a section and never after the last one: sections of 5 and 4 bytes start
    // at 0 and 8, and the stream ends at 12.
    Bytes out;
    for (const auto& s : sections) {
        while (out.size() % 4) out.push_back(0);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Each character becomes two bytes and a zero unit ends the string, so "ab" takes 6 bytes.
inline Bytes ucs2(const std::string& ascii) {
    Bytes out;
    for (char c : ascii) codecs::put_le16(out, uint16_t(c));
    codecs::put_le16(out, 0);
    return out;
}

inline Bytes guid_section(const Guid& g, const Bytes& header, const Bytes& content) {
    Bytes body(g.begin(), g.end());
    // The data offset counts from the section's start: 4 bytes of section header, 16 of GUID, 2
    // for this field, 2 for the attributes, then the extra header. A 4-byte CRC header puts the
    // content at 28.
    codecs::put_le16(body, uint16_t(24 + header.size()));
    codecs::put_le16(body, 0);
    body.insert(body.end(), header.begin(), header.end());
    body.insert(body.end(), content.begin(), content.end());
    return section(0x02, body);
}

inline const Guid CRC_GUID = {0xB0, 0xCD, 0x1B, 0xFC, 0x31, 0x7D, 0xAA, 0x49, 0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83};
inline const Guid LZMA_GUID = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42, 0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};

// Damage flips one bit of the stored CRC and leaves the content intact.
inline Bytes crc_section(const Bytes& content, bool damaged = false) {
    Bytes crc;
    codecs::put_le32(crc, codecs::crc32_update(0, content) ^ (damaged ? 1u : 0u));
    return guid_section(CRC_GUID, crc, content);
}

inline Bytes ffs_file(const Guid& name, uint8_t type, const Bytes& data) {
    Bytes out(name.begin(), name.end());
    out.resize(24, 0);
    out[17] = 0xAA;
    out[18] = type;
    const uint32_t size = uint32_t(24 + data.size());
    out[20] = uint8_t(size), out[21] = uint8_t(size >> 8), out[22] = uint8_t(size >> 16);
    out[23] = 0xF8;
    uint8_t sum = 0;
    // Byte 16 is still zero here, and bytes 17 and 23 stay out of the sum. Storing the negated sum
    // makes the covered header bytes add up to 0 modulo 256.
    for (size_t i = 0; i < 23; ++i)
        if (i != 17) sum = uint8_t(sum + out[i]);
    out[16] = uint8_t(-sum);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// An FFS2 volume of the given length (free space after the files is 0xFF).
inline Bytes volume(const std::vector<Bytes>& files, size_t length = 0x2000, const Bytes& tail_after_free = {}) {
    Bytes v(72, 0);
    const Guid ffs2 = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
    std::copy(ffs2.begin(), ffs2.end(), v.begin() + 16);
    codecs::set_le64(&v[32], length);
    std::copy_n("_FVH", 4, v.begin() + 40);
    codecs::set_le32(&v[44], 0x0004FEFF);
    codecs::set_le16(&v[48], 72);
    v[55] = 2;
    // The block map has one block spanning the whole volume; the last 8 header bytes stay zero and
    // end the map.
    codecs::set_le32(&v[56], 1);
    codecs::set_le32(&v[60], uint32_t(length));
    // The checksum field at 50 is still zero while the 36 words are added, so its negated value
    // brings their total to 0 modulo 65536. Header fields must be set before this point.
    uint16_t sum = 0;
    for (size_t i = 0; i < 72; i += 2) sum = uint16_t(sum + codecs::le16(&v[i]));
    codecs::set_le16(&v[50], uint16_t(-sum));
    // Files start 8-aligned. The header's 72 bytes already are, so the first file follows it
    // directly.
    for (const auto& f : files) {
        while (v.size() % 8) v.push_back(0xFF);
        v.insert(v.end(), f.begin(), f.end());
    }
    // This also cuts: files that need more than length lose their end, so the caller must pass a
    // length that holds them.
    v.resize(length, 0xFF);
    // The tail overwrites the volume's last bytes and leaves its length alone, so the free space
    // lies between the files and the tail.
    std::copy(tail_after_free.begin(), tail_after_free.end(), v.end() - ptrdiff_t(tail_after_free.size()));
    return v;
}

// A minimal PE-looking image: "MZ" and distinct bytes.
inline Bytes fake_pe(uint8_t seed, size_t n = 200) {
    // Bytes repeat modulo 256, and n must be at least 2 for the signature.
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * seed + 3);
    out[0] = 'M', out[1] = 'Z';
    return out;
}

}  // namespace uefitest
