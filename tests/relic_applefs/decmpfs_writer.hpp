// A test-side decmpfs writer: the "com.apple.decmpfs" attribute and, for the fork types, the
// resource fork, for zlib (3, 4), LZVN (7, 8) and LZFSE (11, 12), each chunk coded on its own.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "codecs/bytes.hpp"
#include "lzfse_writer.hpp"
#include <cstring>

namespace decmpfs_writer {

constexpr size_t CHUNK = 65536;

struct Compressed {
    std::vector<uint8_t> attribute;
    std::vector<uint8_t> fork;  // empty for inline types
};

inline std::vector<uint8_t> zlib(const std::vector<uint8_t>& data) {
    uLongf n = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, data.data(), uLong(data.size()), 9);
    out.resize(n);
    return out;
}

// A raw LZVN stream: the payload of one LZVN block.
inline std::vector<uint8_t> lzvn(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> block;
    std::unordered_map<uint32_t, size_t> last;
    testkit::lzfse::lzvn_block(block, data, 0, data.size(), last);
    return {block.begin() + 12, block.end()};
}

inline std::vector<uint8_t> code(uint32_t type, const std::vector<uint8_t>& data) {
    switch (type) {
        case 3:
        case 4: return zlib(data);
        case 7:
        case 8: return lzvn(data);
        default: return testkit::lzfse::encode(data, testkit::lzfse::Blocks::Fse);
    }
}

inline std::vector<uint8_t> header(uint32_t type, uint64_t size) {
    std::vector<uint8_t> h;
    codecs::put_le32(h, 0x636d7066);
    codecs::put_le32(h, type);
    codecs::put_le64(h, size);
    return h;
}

inline Compressed compress(uint32_t type, const std::vector<uint8_t>& data) {
    Compressed c;
    c.attribute = header(type, data.size());
    if (type % 2 == 1) {
        auto coded = code(type, data);
        c.attribute.insert(c.attribute.end(), coded.begin(), coded.end());
        return c;
    }
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t at = 0; at < data.size(); at += CHUNK)
        chunks.push_back(code(type, std::vector<uint8_t>(data.begin() + long(at),
                                                         data.begin() + long(std::min(data.size(), at + CHUNK)))));
    auto& f = c.fork;
    if (type == 4) {
        // Resource-manager header, then at 0x100 the data length, the chunk count and the table.
        f.resize(0x100);
        std::vector<uint8_t> body;
        codecs::put_le32(body, uint32_t(chunks.size()));
        uint32_t offset = uint32_t(4 + chunks.size() * 8);
        for (const auto& chunk : chunks) {
            codecs::put_le32(body, offset);
            codecs::put_le32(body, uint32_t(chunk.size()));
            offset += uint32_t(chunk.size());
        }
        for (const auto& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
        codecs::put_be32(f, uint32_t(body.size()));
        f.insert(f.end(), body.begin(), body.end());
        const uint32_t map_at = uint32_t(f.size());
        codecs::set_be32(f.data(), 0x100);
        codecs::set_be32(f.data() + 4, map_at);
        codecs::set_be32(f.data() + 8, uint32_t(body.size() + 4));
        // A minimal resource map naming one 'cmpf' resource of id 1: the map's header, a type list of
        // one type (count, type, resource count, reference-list offset) and one 12-byte reference.
        std::vector<uint8_t> map(16 + 4 + 2 + 2 + 2 + 2 + 2 + 4 + 2 + 2 + 12, 0);
        codecs::set_be16(map.data() + 24, 28);
        codecs::set_be16(map.data() + 26, uint16_t(map.size()));
        codecs::set_be16(map.data() + 28, 0);
        std::memcpy(map.data() + 30, "cmpf", 4);
        codecs::set_be16(map.data() + 34, 0);
        codecs::set_be16(map.data() + 36, 10);
        codecs::set_be16(map.data() + 38, 1);
        codecs::set_be16(map.data() + 40, 0xFFFF);
        f.insert(f.end(), map.begin(), map.end());
        codecs::set_be32(f.data() + 12, uint32_t(map.size()));
        return c;
    }
    uint32_t end = uint32_t((chunks.size() + 1) * 4);
    codecs::put_le32(f, end);
    for (const auto& chunk : chunks) codecs::put_le32(f, end += uint32_t(chunk.size()));
    for (const auto& chunk : chunks) f.insert(f.end(), chunk.begin(), chunk.end());
    return c;
}

}  // namespace decmpfs_writer
