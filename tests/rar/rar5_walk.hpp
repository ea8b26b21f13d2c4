// Test-side reading of RAR 5 headers as they lie in a file whose headers are not encrypted: for
// checks on the layout the writer gives, independent of our reader.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "containers/rar/rar5_bytes.hpp"

namespace rar5_walk {

using containers::rar::read_vint;

// One header of an archive whose headers are not encrypted, as the bytes lie in the file.
struct HeaderAt {
    size_t offset = 0;
    size_t size = 0;  // CRC-32, size field and the header itself
    uint64_t type = 0;
    std::string name;  // file and service headers
    size_t data_offset = 0;
    uint64_t data_size = 0;
    std::optional<uint64_t> quick_open_offset;  // main header: the locator's field
};

inline std::vector<HeaderAt> walk_headers(std::span<const uint8_t> bytes) {
    std::vector<HeaderAt> out;
    size_t pos = 8;
    while (pos < bytes.size()) {
        codecs::ByteCursor c(bytes.subspan(pos));
        HeaderAt h;
        h.offset = pos;
        (void)c.le32();
        const uint64_t size = *read_vint(c);
        const size_t fields_at = c.position();
        h.size = fields_at + size_t(size);
        h.type = *read_vint(c);
        const uint64_t flags = *read_vint(c);
        uint64_t extra = 0;
        if (flags & 1) extra = *read_vint(c);
        if (flags & 2) h.data_size = *read_vint(c);
        if (h.type == 1 && extra) {
            (void)c.seek(h.size - extra);
            (void)read_vint(c);            // record size
            EXPECT_EQ(*read_vint(c), 1u);  // locator
            EXPECT_EQ(*read_vint(c), 1u);  // quick-open offset present
            h.quick_open_offset = *read_vint(c);
        }
        if (h.type == 2 || h.type == 3) {
            const uint64_t file_flags = *read_vint(c);
            (void)read_vint(c);
            (void)read_vint(c);
            if (file_flags & 2) (void)c.le32();
            if (file_flags & 4) (void)c.le32();
            (void)read_vint(c);
            (void)read_vint(c);
            auto name = *c.bytes(*read_vint(c));
            h.name.assign(name.begin(), name.end());
        }
        h.data_offset = pos + h.size;
        out.push_back(h);
        pos = h.data_offset + size_t(h.data_size);
    }
    return out;
}

}  // namespace rar5_walk
