// RPM packages: a lead, a signature header and a main header, then a cpio payload listed by the cpio
// reader. The headers are read for the package's name and its payload's format and compression.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::rpm {

struct IndexEntry {
    uint32_t tag = 0;
    uint32_t type = 0;
    uint32_t offset = 0;  // into the data
    uint32_t count = 0;
};

struct Header {
    std::vector<IndexEntry> index;  // in file order
    std::vector<uint8_t> data;
    uint64_t end = 0;  // file offset after the data

    // The first index entry with the tag, when it holds a string (STRING, STRING_ARRAY or
    // I18NSTRING) starting inside the data; it runs to its NUL or the end of the data.
    std::optional<std::string> string(uint32_t tag) const;
    // The first value of the first index entry with the tag, when it is an INT32 inside the data.
    std::optional<uint32_t> integer(uint32_t tag) const;
    // The string values of the tags that have one, in the order asked.
    std::vector<std::string> strings(std::span<const uint32_t> tags) const;
};

inline constexpr uint32_t MAX_INDEX_ENTRIES = 65536;
inline constexpr uint32_t MAX_HEADER_DATA = 0x4000000;

// Sizes are checked against their limits and against the file before anything is allocated.
Result<Header> read_header(const SharedSource& source, uint64_t offset);

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::rpm
