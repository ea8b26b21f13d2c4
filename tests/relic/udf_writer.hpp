// A test-side writer of small UDF images that no maker here writes: one logical volume over a
// physical partition and a metadata partition (UDF 2.50) whose metadata file lies in one or two
// extents, or whose main file entry is damaged so that the mirror counts; and images holding several
// logical volumes over one partition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "relic/udf/descriptors.hpp"

namespace udf_writer {

constexpr size_t BLOCK = 2048;

// Fills in the tag's CRC over everything after it, then its checksum.
inline void seal(std::vector<uint8_t>& d) {
    codecs::set_le16(&d[10], uint16_t(d.size() - 16));
    codecs::set_le16(&d[8], relic::udf::crc16_ccitt(std::span<const uint8_t>(d).subspan(16)));
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
        if (i != 4) sum = uint8_t(sum + d[i]);
    d[4] = sum;
}

inline std::vector<uint8_t> descriptor(uint16_t tag, size_t size) {
    std::vector<uint8_t> d(size, 0);
    codecs::set_le16(&d[0], tag);
    codecs::set_le16(&d[2], 3);
    return d;
}

struct AllocationDescriptor {
    uint32_t length;
    uint32_t block;
    uint16_t reference;  // long descriptors only
};

inline std::vector<uint8_t> file_entry(uint8_t file_type, uint64_t length, bool long_form,
                                       const std::vector<AllocationDescriptor>& ads) {
    std::vector<uint8_t> ad_bytes;
    for (const auto& a : ads) {
        codecs::put_le32(ad_bytes, a.length);
        codecs::put_le32(ad_bytes, a.block);
        if (long_form) {
            codecs::put_le16(ad_bytes, a.reference);
            ad_bytes.resize(ad_bytes.size() + 6, 0);
        }
    }
    auto fe = descriptor(261, 176 + ad_bytes.size());
    fe[27] = file_type;
    codecs::set_le16(&fe[34], long_form ? 1 : 0);
    codecs::set_le32(&fe[44], 0x1884);  // owner read and write, group and others read
    codecs::set_le64(&fe[56], length);
    codecs::set_le32(&fe[172], uint32_t(ad_bytes.size()));
    std::copy(ad_bytes.begin(), ad_bytes.end(), fe.begin() + 176);
    seal(fe);
    return fe;
}

inline std::vector<uint8_t> identifier(uint8_t characteristics, const std::string& name, uint32_t block, uint16_t reference) {
    const size_t id_length = name.empty() ? 0 : name.size() + 1;
    auto fid = descriptor(257, (38 + id_length + 3) & ~size_t(3));
    fid[18] = characteristics;
    fid[19] = uint8_t(id_length);
    codecs::set_le32(&fid[20], BLOCK);
    codecs::set_le32(&fid[24], block);
    codecs::set_le16(&fid[28], reference);
    if (!name.empty()) {
        fid[38] = 8;
        std::copy(name.begin(), name.end(), fid.begin() + 39);
    }
    seal(fid);
    return fid;
}

// The anchor at block 256, pointing to a main volume sequence of `sequence_blocks` at block 32, and
// that sequence's partition descriptor: `blocks` blocks from `start`.
inline void put_anchor_and_partition(std::vector<uint8_t>& image, uint32_t sequence_blocks, uint32_t start,
                                     uint32_t blocks) {
    auto put = [&](uint64_t block, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + ptrdiff_t(block * BLOCK));
    };
    auto anchor = descriptor(2, 512);
    codecs::set_le32(&anchor[12], 256);
    codecs::set_le32(&anchor[16], sequence_blocks * BLOCK);
    codecs::set_le32(&anchor[20], 32);
    seal(anchor);
    put(256, anchor);

    auto pd = descriptor(5, 512);
    codecs::set_le16(&pd[22], 7);
    codecs::set_le32(&pd[188], start);
    codecs::set_le32(&pd[192], blocks);
    seal(pd);
    put(32, pd);
}

enum class Metadata { OneExtent, TwoExtents, MirrorOnly };

inline std::vector<uint8_t> metadata_image(Metadata layout, const std::vector<uint8_t>& content) {
    constexpr uint32_t PARTITION_START = 100, PARTITION_BLOCKS = 150, FILE_DATA = 60;
    std::vector<uint8_t> image(300 * BLOCK, 0);
    auto put = [&](uint64_t block, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + ptrdiff_t(block * BLOCK));
    };

    put_anchor_and_partition(image, 4, PARTITION_START, PARTITION_BLOCKS);

    auto lvd = descriptor(6, 440 + 6 + 64);
    codecs::set_le32(&lvd[212], BLOCK);
    codecs::set_le32(&lvd[248], BLOCK);
    codecs::set_le32(&lvd[252], 0);  // the file set descriptor: metadata block 0
    codecs::set_le16(&lvd[256], 1);
    codecs::set_le32(&lvd[264], 6 + 64);
    codecs::set_le32(&lvd[268], 2);
    lvd[440] = 1, lvd[441] = 6;
    codecs::set_le16(&lvd[444], 7);
    uint8_t* meta = &lvd[446];
    meta[0] = 2, meta[1] = 64;
    std::copy_n("*UDF Metadata Partition", 23, meta + 5);
    codecs::set_le16(meta + 38, 7);
    codecs::set_le32(meta + 40, 0);  // main metadata file entry
    codecs::set_le32(meta + 44, 1);  // its mirror
    seal(lvd);
    put(33, lvd);
    put(34, [] {
        auto t = descriptor(8, 512);
        seal(t);
        return t;
    }());

    // Metadata blocks: 0 file set, 1 root entry, 2 root listing, 3 dir entry, 4 dir listing, then
    // the entries of file.bin, holes.bin (a recorded and an unrecorded extent), short.bin (extents
    // shorter than its size) and bad.bin (a damaged tag).
    constexpr uint32_t BLOCKS = 9;
    std::vector<std::vector<uint8_t>> metadata(BLOCKS);
    metadata[0] = descriptor(256, 512);
    codecs::set_le32(&metadata[0][400], BLOCK);
    codecs::set_le32(&metadata[0][404], 1);
    codecs::set_le16(&metadata[0][408], 1);
    seal(metadata[0]);
    auto listing = [](std::initializer_list<std::vector<uint8_t>> fids) {
        std::vector<uint8_t> out;
        for (const auto& f : fids) out.insert(out.end(), f.begin(), f.end());
        return out;
    };
    metadata[2] = listing({identifier(0x08, "", 1, 1), identifier(0x02, "dir", 3, 1)});
    metadata[1] = file_entry(4, metadata[2].size(), false, {{uint32_t(metadata[2].size()), 2, 0}});
    metadata[4] = listing({identifier(0x08, "", 1, 1), identifier(0, "file.bin", 5, 1), identifier(0x01, "holes.bin", 6, 1),
                           identifier(0, "short.bin", 7, 1), identifier(0, "bad.bin", 8, 1)});
    metadata[3] = file_entry(4, metadata[4].size(), false, {{uint32_t(metadata[4].size()), 4, 0}});
    metadata[5] = file_entry(5, content.size(), true, {{uint32_t(content.size()), FILE_DATA, 0}});
    metadata[6] = file_entry(5, BLOCK + 1000, true, {{BLOCK, FILE_DATA, 0}, {1000u | 1u << 30, 0, 0}});
    metadata[7] = file_entry(5, 3 * BLOCK, true, {{BLOCK, FILE_DATA, 0}});
    metadata[8] = file_entry(5, 10, true, {{10, FILE_DATA, 0}});
    metadata[8][4] ^= 0xFF;

    // Where each metadata block lies in the physical partition.
    std::vector<uint32_t> placed;
    std::vector<AllocationDescriptor> extents;
    if (layout == Metadata::OneExtent) {
        for (uint32_t i = 0; i < BLOCKS; ++i) placed.push_back(10 + i);
        extents = {{BLOCKS * BLOCK, 10, 0}};
    } else {
        for (uint32_t i = 0; i < BLOCKS; ++i) placed.push_back(i < 4 ? 10 + i : 30 + i - 4);
        extents = {{4 * BLOCK, 10, 0}, {(BLOCKS - 4) * BLOCK, 30, 0}};
    }
    for (size_t i = 0; i < BLOCKS; ++i) put(PARTITION_START + placed[i], metadata[i]);
    const auto metadata_file = file_entry(250, BLOCKS * BLOCK, false, extents);
    if (layout == Metadata::MirrorOnly) {
        put(PARTITION_START + 1, metadata_file);
        put(PARTITION_START, std::vector<uint8_t>(64, 0xEE));
    } else {
        put(PARTITION_START, metadata_file);
    }
    put(PARTITION_START + FILE_DATA, content);
    return image;
}

// Logical volumes over one physical partition, each with a type-1 map, its own file set and a root
// holding one file: "file0.txt" with content "volume 0" in the first, and so on. `names` gives each
// volume's identifier (empty for none).
inline std::vector<uint8_t> volumes_image(const std::vector<std::string>& names) {
    constexpr uint32_t PARTITION_START = 100, PARTITION_BLOCKS = 150, PER_VOLUME = 10;
    std::vector<uint8_t> image(300 * BLOCK, 0);
    auto put = [&](uint64_t block, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + ptrdiff_t(block * BLOCK));
    };

    put_anchor_and_partition(image, 8, PARTITION_START, PARTITION_BLOCKS);

    for (uint32_t v = 0; v < names.size(); ++v) {
        const uint32_t first = v * PER_VOLUME;  // file set, root entry, root listing, file entry, data
        auto lvd = descriptor(6, 440 + 6);
        if (!names[v].empty()) {
            lvd[84] = 8;
            std::copy(names[v].begin(), names[v].end(), lvd.begin() + 85);
            lvd[211] = uint8_t(names[v].size() + 1);
        }
        codecs::set_le32(&lvd[212], BLOCK);
        codecs::set_le32(&lvd[248], BLOCK);
        codecs::set_le32(&lvd[252], first);
        codecs::set_le32(&lvd[264], 6);
        codecs::set_le32(&lvd[268], 1);
        lvd[440] = 1, lvd[441] = 6;
        codecs::set_le16(&lvd[444], 7);
        seal(lvd);
        put(33 + v, lvd);

        auto fsd = descriptor(256, 512);
        codecs::set_le32(&fsd[400], BLOCK);
        codecs::set_le32(&fsd[404], first + 1);
        seal(fsd);
        put(PARTITION_START + first, fsd);
        const std::string name = "file" + std::to_string(v) + ".txt", content = "volume " + std::to_string(v);
        std::vector<uint8_t> listing = identifier(0x08, "", first + 1, 0);
        const auto file = identifier(0, name, first + 3, 0);
        listing.insert(listing.end(), file.begin(), file.end());
        put(PARTITION_START + first + 1, file_entry(4, listing.size(), false, {{uint32_t(listing.size()), first + 2, 0}}));
        put(PARTITION_START + first + 2, listing);
        put(PARTITION_START + first + 3, file_entry(5, content.size(), true, {{uint32_t(content.size()), first + 4, 0}}));
        put(PARTITION_START + first + 4, std::vector<uint8_t>(content.begin(), content.end()));
    }
    put(33 + names.size(), [] {
        auto t = descriptor(8, 512);
        seal(t);
        return t;
    }());
    return image;
}

}  // namespace udf_writer
