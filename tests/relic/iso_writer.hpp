// A minimal ISO 9660 writer for the cases no mastering tool produces on request: hand-placed
// directory records (multi-extent files, odd identifiers, revisited and oversized extents, deep
// nesting) and System Use areas. Blocks 0-15 are empty, 16 is the primary descriptor, 17 the
// terminator; everything else goes where the test puts it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"

namespace iso_writer {

constexpr size_t BLOCK = 2048;

inline void both32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    codecs::set_le32(&out[at], v);
    codecs::set_be32(&out[at + 4], v);
}

inline std::vector<uint8_t> record(uint32_t extent, uint32_t length, uint8_t flags, const std::vector<uint8_t>& id,
                                   const std::vector<uint8_t>& system_use = {}) {
    const size_t pad = id.size() % 2 == 0 ? 1 : 0;
    std::vector<uint8_t> r(33 + id.size() + pad + system_use.size(), 0);
    r[0] = uint8_t(r.size());
    both32(r, 2, extent);
    both32(r, 10, length);
    r[18] = 120, r[19] = 1, r[20] = 2, r[21] = 3, r[22] = 4, r[23] = 5, r[24] = 0;  // 2020-01-02 03:04:05
    r[25] = flags;
    r[32] = uint8_t(id.size());
    std::copy(id.begin(), id.end(), r.begin() + 33);
    std::copy(system_use.begin(), system_use.end(), r.begin() + ptrdiff_t(33 + id.size() + pad));
    return r;
}

inline std::vector<uint8_t> id(const std::string& text) { return {text.begin(), text.end()}; }

class Image {
public:
    explicit Image(size_t blocks) : bytes(blocks * BLOCK, 0) {
        uint8_t* pvd = &bytes[16 * BLOCK];
        pvd[0] = 1;
        std::copy_n("CD001", 5, pvd + 1);
        pvd[6] = 1;
        std::fill_n(pvd + 40, 32, ' ');
        codecs::set_le32(pvd + 80, uint32_t(blocks));
        uint8_t* end = &bytes[17 * BLOCK];
        end[0] = 255;
        std::copy_n("CD001", 5, end + 1);
    }

    // A directory at the block: "." and ".." then the records, each kept inside one block; the root
    // record of the primary descriptor points here when root is set. Gives the bytes used.
    uint32_t directory(uint32_t block, const std::vector<std::vector<uint8_t>>& records, bool root,
                       const std::vector<uint8_t>& dot_system_use = {}) {
        std::vector<std::vector<uint8_t>> all;
        all.push_back(record(block, 0, 2, {0}, dot_system_use));
        all.push_back(record(block, 0, 2, {1}));
        all.insert(all.end(), records.begin(), records.end());
        size_t at = size_t(block) * BLOCK;
        const size_t start = at;
        for (const auto& r : all) {
            if (at / BLOCK != (at + r.size() - 1) / BLOCK) at = (at / BLOCK + 1) * BLOCK;
            std::copy(r.begin(), r.end(), bytes.begin() + ptrdiff_t(at));
            at += r.size();
        }
        const uint32_t length = uint32_t(((at - start + BLOCK - 1) / BLOCK) * BLOCK);
        both32(bytes, start + 10, length);  // the "." record carries the directory's size
        if (root) {
            auto r = record(block, length, 2, {0});
            std::copy(r.begin(), r.end(), bytes.begin() + 16 * BLOCK + 156);
        }
        return length;
    }

    // A Joliet supplementary descriptor at sector 17 whose root is the directory at the block; the
    // terminator moves to sector 18.
    void joliet_root(uint32_t block, uint32_t length) {
        uint8_t* svd = &bytes[17 * BLOCK];
        std::fill_n(svd, BLOCK, 0);
        svd[0] = 2;
        std::copy_n("CD001", 5, svd + 1);
        svd[6] = 1;
        svd[88] = 0x25, svd[89] = 0x2F, svd[90] = 0x45;
        auto r = record(block, length, 2, {0});
        std::copy(r.begin(), r.end(), svd + 156);
        uint8_t* end = &bytes[18 * BLOCK];
        end[0] = 255;
        std::copy_n("CD001", 5, end + 1);
    }

    void put(uint32_t block, const std::vector<uint8_t>& data) {
        std::copy(data.begin(), data.end(), bytes.begin() + ptrdiff_t(size_t(block) * BLOCK));
    }

    std::vector<uint8_t> bytes;
};

}  // namespace iso_writer
