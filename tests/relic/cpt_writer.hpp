// Compact Pro archives for tests, since no tool here writes them: the catalogue, forks packed with
// the RLE stage alone or with LZ77 blocks behind fixed-length Huffman trees, and the MacBinary
// wrapper.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"

namespace cpt_test {

// 0x81 0x82 n repeats the previous byte n - 1 more times; 0x81 0x82 0 stands for the bytes 81 82.
inline std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size();) {
        const uint8_t b = in[i];
        if (b == 0x81) {
            if (i + 1 < in.size() && in[i + 1] == 0x82) {
                out.insert(out.end(), {0x81, 0x82, 0x00});
                i += 2;
            } else {
                out.push_back(0x81);
                ++i;
            }
            continue;
        }
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == b) ++run;
        out.push_back(b);
        size_t more = run - 1;
        while (more >= 3) {
            const size_t piece = std::min<size_t>(more, 254);
            out.insert(out.end(), {0x81, 0x82, uint8_t(piece + 1)});
            more -= piece;
        }
        out.insert(out.end(), more, b);
        i += run;
    }
    // A final 0x81 is complete as it stands, but The Unarchiver looks one byte past it.
    if (!in.empty() && in.back() == 0x81) out.push_back(0);
    return out;
}

// MSB first; the decoder reads 16-bit units and stays 16 to 31 bits ahead.
class BitWriter {
public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            acc_ = (acc_ << 1) | ((value >> i) & 1);
            if (++n_ == 8) {
                out.push_back(uint8_t(acc_));
                acc_ = 0;
                n_ = 0;
            }
        }
        used_ += bits;
    }
    // Pads so that the next block starts where the decoder's look-ahead has taken it.
    void end_block() {
        const uint64_t target = (used_ + 15) / 16 * 16 + 16;
        while (used_ < target) put(0, 1);
        used_ = 0;
    }
    std::vector<uint8_t> out;

private:
    uint32_t acc_ = 0;
    unsigned n_ = 0;
    uint64_t used_ = 0;
};

// Every literal 8 bits, every length 6, every offset high part 7: codes are the symbols themselves.
inline void flat_trees(std::vector<uint8_t>& out) {
    out.push_back(128);
    out.insert(out.end(), 128, 0x88);
    out.push_back(32);
    out.insert(out.end(), 32, 0x66);
    out.push_back(64);
    out.insert(out.end(), 64, 0x77);
}

// The RLE stage first, then greedy LZ77 over an 8 KiB window in blocks of 0x1FFF0 units.
inline std::vector<uint8_t> lzh_encode(const std::vector<uint8_t>& data) {
    const auto rle = rle_encode(data);
    BitWriter bits;
    std::unordered_map<uint32_t, size_t> last;
    uint32_t units = 0;
    bool block_open = false;
    size_t i = 0;
    auto begin_block = [&] {
        if (block_open) bits.end_block();
        flat_trees(bits.out);
        units = 0;
        block_open = true;
    };
    while (i < rle.size()) {
        if (!block_open || units >= 0x1FFF0) begin_block();
        size_t best_len = 0, best_dist = 0;
        if (i + 3 <= rle.size()) {
            const uint32_t key = uint32_t(rle[i]) << 16 | uint32_t(rle[i + 1]) << 8 | rle[i + 2];
            auto it = last.find(key);
            if (it != last.end() && i - it->second < 8192) {
                size_t len = 0;
                while (len < 63 && i + len < rle.size() && rle[it->second + len] == rle[i + len]) ++len;
                if (len >= 3) {
                    best_len = len;
                    best_dist = i - it->second;
                }
            }
            last[key] = i;
        }
        if (best_len) {
            bits.put(0, 1);
            bits.put(uint32_t(best_len), 6);
            bits.put(uint32_t(best_dist >> 6), 7);
            bits.put(uint32_t(best_dist & 63), 6);
            units += 3;
            i += best_len;
        } else {
            bits.put(1, 1);
            bits.put(rle[i], 8);
            units += 2;
            ++i;
        }
    }
    if (block_open) bits.end_block();
    return bits.out;
}

struct File {
    std::string path;  // "/"-separated; folders are records of their own
    std::vector<uint8_t> data;
    std::vector<uint8_t> resource;
    bool data_lzh = true;
    // Packed data fork bytes to store as they are (RLE only), in place of packing data.
    std::optional<std::vector<uint8_t>> packed_data;
    bool resource_lzh = false;
    bool encrypted = false;
    uint32_t mac_time = 0;
};

struct Record {
    std::string name;
    bool folder = false;
    uint16_t count = 0;  // folder: records inside, nested ones included
    File file;
};

inline std::vector<uint8_t> build(const std::vector<Record>& records, const std::string& comment = {}) {
    std::vector<uint8_t> out(8, 0);
    out[0] = 0x01;
    out[1] = 0x01;  // volume 1 of 1
    std::vector<uint8_t> catalogue = {0, 0, 0, 0};
    codecs::put_be16(catalogue, uint16_t(records.size()));
    catalogue.push_back(uint8_t(comment.size()));
    catalogue.insert(catalogue.end(), comment.begin(), comment.end());
    for (const auto& r : records) {
        catalogue.push_back(uint8_t((r.folder ? 0x80 : 0) | r.name.size()));
        catalogue.insert(catalogue.end(), r.name.begin(), r.name.end());
        if (r.folder) {
            codecs::put_be16(catalogue, r.count);
            continue;
        }
        const File& f = r.file;
        const auto resource = f.resource_lzh ? lzh_encode(f.resource) : rle_encode(f.resource);
        const auto data = f.packed_data ? *f.packed_data : f.data_lzh ? lzh_encode(f.data) : rle_encode(f.data);
        const uint32_t fork_offset = uint32_t(out.size());
        out.insert(out.end(), resource.begin(), resource.end());
        out.insert(out.end(), data.begin(), data.end());
        const uint32_t crc = ~codecs::crc32_update(codecs::crc32_update(0, f.resource), f.data);
        catalogue.push_back(0);
        codecs::put_be32(catalogue, fork_offset);
        catalogue.insert(catalogue.end(), {'T', 'E', 'X', 'T', 't', 't', 'x', 't'});
        codecs::put_be32(catalogue, 0);
        codecs::put_be32(catalogue, f.mac_time);
        codecs::put_be16(catalogue, 0);
        codecs::put_be32(catalogue, crc);
        const bool data_lzh = f.data_lzh && !f.packed_data;
        codecs::put_be16(catalogue, uint16_t((f.encrypted ? 1 : 0) | (f.resource_lzh ? 2 : 0) | (data_lzh ? 4 : 0)));
        codecs::put_be32(catalogue, uint32_t(f.resource.size()));
        codecs::put_be32(catalogue, uint32_t(f.data.size()));
        codecs::put_be32(catalogue, uint32_t(resource.size()));
        codecs::put_be32(catalogue, uint32_t(data.size()));
    }
    const uint32_t toc = uint32_t(out.size());
    out[4] = uint8_t(toc >> 24);
    out[5] = uint8_t(toc >> 16);
    out[6] = uint8_t(toc >> 8);
    out[7] = uint8_t(toc);
    // The catalogue's CRC (as the file CRC, before the final inversion) over all that follows it.
    const uint32_t catalogue_crc = ~codecs::crc32_update(0, std::span(catalogue).subspan(4));
    for (int i = 0; i < 4; ++i) catalogue[size_t(i)] = uint8_t(catalogue_crc >> (24 - 8 * i));
    out.insert(out.end(), catalogue.begin(), catalogue.end());
    return out;
}

// The archive as the data fork of a MacBinary file named name.
inline std::vector<uint8_t> macbinary(const std::vector<uint8_t>& archive, const std::string& name) {
    std::vector<uint8_t> out(128, 0);
    out[1] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), out.begin() + 2);
    std::copy_n("PACTCPCT", 8, out.begin() + 65);
    out[83] = uint8_t(archive.size() >> 24);
    out[84] = uint8_t(archive.size() >> 16);
    out[85] = uint8_t(archive.size() >> 8);
    out[86] = uint8_t(archive.size());
    // MacBinary II: its version bytes and the CRC-16 (XMODEM) of the first 124 bytes.
    out[122] = out[123] = 129;
    uint16_t crc = 0;
    for (size_t i = 0; i < 124; ++i) {
        crc ^= uint16_t(out[i] << 8);
        for (int k = 0; k < 8; ++k) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    out[124] = uint8_t(crc >> 8);
    out[125] = uint8_t(crc);
    out.insert(out.end(), archive.begin(), archive.end());
    out.resize((out.size() + 127) / 128 * 128, 0);
    return out;
}

}  // namespace cpt_test
