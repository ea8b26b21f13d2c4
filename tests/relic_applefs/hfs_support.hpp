// HFS+ volumes for the tests: xorriso writes a hybrid ISO whose Apple partition map holds an
// Apple_HFS partition, which is cut out; patchers then edit its catalog in place.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "testkit.hpp"

namespace hfs_support {

// The HFS+ volume xorriso makes of dir, or empty when the tool or its partition is missing.
inline std::vector<uint8_t> make_volume(const std::filesystem::path& dir, const std::filesystem::path& work) {
    const auto iso = work / "hybrid.iso";
    auto r = testkit::run("xorriso -as mkisofs -hfsplus -apm-block-size 2048 -o " + testkit::sh_quote(iso.string()) +
                          " " + testkit::sh_quote(dir.string()) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    auto image = testkit::read_file(iso);
    // Apple partition map entries, one per 2048-byte block from block 1.
    for (size_t at = 2048; at + 2048 <= image.size() && image[at] == 'P' && image[at + 1] == 'M'; at += 2048) {
        if (std::memcmp(image.data() + at + 48, "Apple_HFS", 10) != 0) continue;
        const uint64_t start = uint64_t(codecs::be32(image.data() + at + 8)) * 2048;
        const uint64_t count = uint64_t(codecs::be32(image.data() + at + 12)) * 2048;
        if (start + count > image.size()) break;
        return {image.begin() + long(start), image.begin() + long(start + count)};
    }
    ADD_FAILURE() << "no Apple_HFS partition";
    return {};
}

inline std::vector<uint8_t> utf16be(const std::string& ascii) {
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(0);
        out.push_back(uint8_t(c));
    }
    return out;
}

// Offset of the first occurrence of needle in image, or npos.
inline size_t find(const std::vector<uint8_t>& image, const std::vector<uint8_t>& needle, size_t from = 0) {
    if (needle.empty() || image.size() < needle.size()) return std::string::npos;
    for (size_t i = from; i + needle.size() <= image.size(); ++i)
        if (std::memcmp(image.data() + i, needle.data(), needle.size()) == 0) return i;
    return std::string::npos;
}

// The catalog leaf record whose key holds this (ASCII) name: the offset of the record data (after
// the key), found by the name's length-prefixed UTF-16 form.
inline size_t record_data(const std::vector<uint8_t>& image, const std::string& name) {
    auto needle = utf16be(name);
    needle.insert(needle.begin(), {uint8_t(name.size() >> 8), uint8_t(name.size())});
    const size_t at = find(image, needle);
    if (at == std::string::npos) return at;
    // keyLength(2) parentID(4) nameLength(2) name: the record follows the key.
    return at + needle.size();
}

}  // namespace hfs_support

namespace hfs_support {

constexpr uint32_t NODE = 4096;

struct LeafRecord {
    std::vector<uint8_t> key;  // without its length field
    std::vector<uint8_t> data;
};

// A B-tree file of a header node and one leaf node holding the records (sorted by the caller).
inline std::vector<uint8_t> btree_file(const std::vector<LeafRecord>& records, uint16_t max_key, uint32_t attributes) {
    std::vector<uint8_t> file(2 * NODE);
    uint8_t* h = file.data();
    h[8] = 1;  // header node
    codecs::set_be16(h + 10, 3);
    uint8_t* rec = h + 14;
    codecs::set_be16(rec, 1);       // depth
    codecs::set_be32(rec + 2, 1);   // root
    codecs::set_be32(rec + 6, uint32_t(records.size()));
    codecs::set_be32(rec + 10, 1);  // first leaf
    codecs::set_be32(rec + 14, 1);  // last leaf
    codecs::set_be16(rec + 18, NODE);
    codecs::set_be16(rec + 20, max_key);
    codecs::set_be32(rec + 22, 2);  // total nodes
    codecs::set_be32(rec + 32, NODE);
    codecs::set_be32(rec + 38, attributes);
    h[248] = 0xC0;  // the map: nodes 0 and 1 in use
    const uint16_t header_offsets[] = {14, 120, 248, uint16_t(NODE - 8)};
    for (size_t i = 0; i < 4; ++i) codecs::set_be16(h + NODE - 2 * (i + 1), header_offsets[i]);

    uint8_t* leaf = file.data() + NODE;
    leaf[8] = 0xFF;  // leaf node
    leaf[9] = 1;
    codecs::set_be16(leaf + 10, uint16_t(records.size()));
    size_t at = 14;
    for (size_t i = 0; i < records.size(); ++i) {
        codecs::set_be16(leaf + NODE - 2 * (i + 1), uint16_t(at));
        codecs::set_be16(leaf + at, uint16_t(records[i].key.size()));
        std::memcpy(leaf + at + 2, records[i].key.data(), records[i].key.size());
        at += 2 + records[i].key.size();
        std::memcpy(leaf + at, records[i].data.data(), records[i].data.size());
        at += records[i].data.size() + (records[i].data.size() & 1);
    }
    codecs::set_be16(leaf + NODE - 2 * (records.size() + 1), uint16_t(at));
    return file;
}

// Appends bytes to the volume in whole allocation blocks and gives the first block's number.
inline uint32_t append_blocks(std::vector<uint8_t>& volume, const std::vector<uint8_t>& bytes) {
    const uint32_t block = codecs::be32(volume.data() + 1024 + 40);
    const uint32_t first = uint32_t(volume.size() / block);
    volume.insert(volume.end(), bytes.begin(), bytes.end());
    volume.resize((volume.size() + block - 1) / block * block);
    codecs::set_be32(volume.data() + 1024 + 44, uint32_t(volume.size() / block));  // total blocks
    return first;
}

// Points a fork (of the volume header or a file record) at one extent.
inline void set_fork(uint8_t* fork, uint64_t logical, uint32_t start, uint32_t count) {
    std::memset(fork, 0, 80);
    codecs::set_be64(fork, logical);
    codecs::set_be32(fork + 12, count);
    codecs::set_be32(fork + 16, start);
    codecs::set_be32(fork + 20, count);
}

inline LeafRecord overflow_record(uint32_t file_id, uint32_t start_block, uint32_t extent_start, uint32_t extent_count) {
    LeafRecord r;
    r.key.resize(10);
    codecs::set_be32(r.key.data() + 2, file_id);
    codecs::set_be32(r.key.data() + 6, start_block);
    r.data.resize(64);
    codecs::set_be32(r.data.data(), extent_start);
    codecs::set_be32(r.data.data() + 4, extent_count);
    return r;
}

inline LeafRecord decmpfs_record(uint32_t file_id, const std::vector<uint8_t>& attribute) {
    const std::string name = "com.apple.decmpfs";
    LeafRecord r;
    r.key.resize(12);
    codecs::set_be32(r.key.data() + 2, file_id);
    codecs::set_be16(r.key.data() + 10, uint16_t(name.size()));
    auto units = utf16be(name);
    r.key.insert(r.key.end(), units.begin(), units.end());
    r.data.resize(16);
    codecs::set_be32(r.data.data(), 0x10);  // inline data
    codecs::set_be32(r.data.data() + 12, uint32_t(attribute.size()));
    r.data.insert(r.data.end(), attribute.begin(), attribute.end());
    return r;
}

}  // namespace hfs_support
