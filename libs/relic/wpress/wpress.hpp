// .wpress archives: stored members, each behind a fixed 4377-byte text header (name, size, time,
// folder, CRC-32), ended by a zero header or by the end of the input.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::wpress {

Result<std::unique_ptr<Archive>> open(SharedSource source);

// A decimal header field: the text before its first NUL, UTF-8, trimmed; an optional '+' and digits
// that fit in 64 bits. Corrupt "missing .wpress numeric field" when empty, "bad .wpress numeric
// field" otherwise.
Result<uint64_t> read_numeric_field(std::span<const uint8_t> field);

}  // namespace relic::wpress
