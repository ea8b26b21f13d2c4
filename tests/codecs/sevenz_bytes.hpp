// 7z archives at the byte level for the codec tests: the packed stream of a single-coder archive
// written with uncompressed headers, and a minimal one-file archive around a stream we encoded (so
// that 7zz can test what our encoders write).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/checksum.hpp"

namespace codecs_test {

inline uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
    return v;
}

// With -mhc=off and one coder, the packed stream lies between the signature header and the header.
inline std::vector<uint8_t> single_packed_stream(const std::vector<uint8_t>& archive) {
    if (archive.size() < 32) return {};
    const uint64_t next = le64(archive, 12);
    if (32 + next > archive.size()) return {};
    return {archive.begin() + 32, archive.begin() + 32 + long(next)};
}

// The properties stored after a coder id in an uncompressed header (7zz may lower what it was told,
// e.g. the PPMd model size to suit a small input).
inline std::vector<uint8_t> coder_properties(const std::vector<uint8_t>& archive, const std::vector<uint8_t>& id) {
    if (archive.size() < 32) return {};
    const size_t header = 32 + size_t(le64(archive, 12));
    for (size_t i = header; i + id.size() + 1 < archive.size(); ++i) {
        if (!std::equal(id.begin(), id.end(), archive.begin() + long(i))) continue;
        const size_t n = archive[i + id.size()];
        const size_t at = i + id.size() + 1;
        if (n < 0x80 && at + n <= archive.size()) return {archive.begin() + long(at), archive.begin() + long(at + n)};
    }
    return {};
}

inline void put_number(std::vector<uint8_t>& out, uint64_t v) {
    int n = 0;
    while (n < 8 && v >= (uint64_t(1) << (7 * (n + 1)))) ++n;
    if (n == 8) {
        out.push_back(0xFF);
    } else {
        out.push_back(uint8_t((0xFF00u >> n) & 0xFF) | uint8_t(v >> (8 * n)));
    }
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// One file "data" of `unpacked` bytes with CRC `crc`, stored as `packed` by a single coder.
inline std::vector<uint8_t> minimal_7z(const std::vector<uint8_t>& coder_id, const std::vector<uint8_t>& props,
                                       const std::vector<uint8_t>& packed, uint64_t unpacked, uint32_t crc) {
    std::vector<uint8_t> h = {0x01, 0x04, 0x06, 0x00};
    put_number(h, 1);
    h.push_back(0x09);
    put_number(h, packed.size());
    h.insert(h.end(), {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01});
    h.push_back(uint8_t(coder_id.size() | (props.empty() ? 0 : 0x20)));
    h.insert(h.end(), coder_id.begin(), coder_id.end());
    if (!props.empty()) {
        put_number(h, props.size());
        h.insert(h.end(), props.begin(), props.end());
    }
    h.push_back(0x0C);
    put_number(h, unpacked);
    h.insert(h.end(), {0x00, 0x08, 0x0A, 0x01});
    put_u32(h, crc);
    h.insert(h.end(), {0x00, 0x00, 0x05, 0x01, 0x11});
    const std::u16string name = u"data";
    put_number(h, 1 + (name.size() + 1) * 2);
    h.push_back(0x00);
    for (char16_t c : name) {
        h.push_back(uint8_t(c));
        h.push_back(uint8_t(c >> 8));
    }
    h.insert(h.end(), {0x00, 0x00, 0x00, 0x00});

    std::vector<uint8_t> start;
    put_u64(start, packed.size());
    put_u64(start, h.size());
    put_u32(start, codecs::crc32_update(0, h));
    std::vector<uint8_t> out = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
    put_u32(out, codecs::crc32_update(0, start));
    out.insert(out.end(), start.begin(), start.end());
    out.insert(out.end(), packed.begin(), packed.end());
    out.insert(out.end(), h.begin(), h.end());
    return out;
}

}  // namespace codecs_test
