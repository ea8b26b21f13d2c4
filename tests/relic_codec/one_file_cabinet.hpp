// A cabinet of one folder holding one file "data.bin", built around compressed data blocks made
// by a test-side encoder; checksums are left 0 (not checked).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"

namespace relic_codec_test {

// Serialises a cabinet image in memory, field by field in little-endian order: header, one folder
// record, one file record with its name, then each block behind its own 8-byte header. Offsets are
// worked out before anything is written, so the widths and order of the writes must stay in step
// with them. The two lists run in parallel and need one size per block.
struct Encoded {
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> sizes;  // each block's decoded size
};

inline std::vector<uint8_t> one_file_cabinet(const Encoded& e, uint16_t compression, uint32_t file_size) {
    const std::string name = "data.bin";
    const uint32_t files_at = 36 + 8;
    // The file record is 16 fixed bytes plus the name and its terminating zero, so the first block
    // header lands at 44 + 16 + 8 + 1 = 69.
    const uint32_t data_at = files_at + 16 + uint32_t(name.size()) + 1;
    std::vector<uint8_t> cab;
    // Summed up front because the header states the whole cabinet's length before any block is
    // appended.
    size_t total = data_at;
    for (const auto& b : e.blocks) total += 8 + b.size();
    for (char c : std::string("MSCF")) cab.push_back(uint8_t(c));
    codecs::put_le32(cab, 0);
    codecs::put_le32(cab, uint32_t(total));
    codecs::put_le32(cab, 0);
    codecs::put_le32(cab, files_at);
    codecs::put_le32(cab, 0);
    cab.push_back(3), cab.push_back(1);
    codecs::put_le16(cab, 1), codecs::put_le16(cab, 1), codecs::put_le16(cab, 0);
    codecs::put_le16(cab, 0x1234), codecs::put_le16(cab, 0);
    codecs::put_le32(cab, data_at);
    codecs::put_le16(cab, uint16_t(e.blocks.size()));
    codecs::put_le16(cab, compression);
    codecs::put_le32(cab, file_size);
    codecs::put_le32(cab, 0);
    codecs::put_le16(cab, 0), codecs::put_le16(cab, 0x5A21), codecs::put_le16(cab, 0), codecs::put_le16(cab, 0x20);
    for (char c : name) cab.push_back(uint8_t(c));
    cab.push_back(0);
    for (size_t i = 0; i < e.blocks.size(); ++i) {
        codecs::put_le32(cab, 0);
        codecs::put_le16(cab, uint16_t(e.blocks[i].size()));
        codecs::put_le16(cab, uint16_t(e.sizes[i]));
        cab.insert(cab.end(), e.blocks[i].begin(), e.blocks[i].end());
    }
    return cab;
}

}  // namespace relic_codec_test
