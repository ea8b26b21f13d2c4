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
