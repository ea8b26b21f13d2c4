// The parser of a decoded 7z header. A header is either the plain header, which gives the database,
// or an encoded header: the streams info of the block(s) whose decoded output is the real header.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "containers/sevenz/database.hpp"
#include "containers/sevenz/error.hpp"

namespace containers::sevenz {

struct EncodedHeader {
    Database streams;  // pack sizes and offsets and the blocks; no entries
};

// memory_limit bounds what the counts in the header may make us allocate.
Result<std::variant<Database, EncodedHeader>> parse_header(std::span<const uint8_t> header, uint64_t memory_limit);

}  // namespace containers::sevenz
