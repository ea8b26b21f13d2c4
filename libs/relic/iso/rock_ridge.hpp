// The Rock Ridge entries of a directory record's System Use area: long names, Unix modes, times,
// symbolic links, relocated directories and zisofs sizes, with continuation areas followed elsewhere
// in the image. Nothing here fails: malformed entries end an area with what was gathered.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::iso {

struct RockRidge {
    std::optional<uint32_t> child_link;   // block of a relocated directory's "." record
    std::optional<uint32_t> zisofs_size;  // uncompressed size of a zisofs file
    std::optional<std::string> name;
    std::optional<std::string> link_target;
    std::optional<uint32_t> mode;
    std::optional<Time> mtime;
    bool relocated = false;
};

// Continuation areas nest at most this deep and are at most this long.
inline constexpr uint32_t MAX_CONTINUATION_NESTING = 8;
inline constexpr uint32_t MAX_CONTINUATION_BYTES = 65536;

// Fills out from the area, starting skip bytes in; nesting is 0 for a record's own area. Budget,
// when given, holds the continuation bytes the caller still allows (one image's records may all
// point at the same large areas); an area past it is not read, and what is read is taken from it.
void parse_system_use(const SharedSource& source, uint32_t skip, std::span<const uint8_t> area, RockRidge& out,
                      uint32_t nesting = 0, uint64_t* budget = nullptr);

// ASCII digits (a leading '+' allowed) as a number; anything else, nothing or an overflow: none.
std::optional<uint32_t> parse_digits(std::span<const uint8_t> digits);

// The 7-byte recording time of directory records and short TF stamps.
std::optional<Time> short_stamp_time(std::span<const uint8_t, 7> stamp);

}  // namespace relic::iso
