// ARJ header blocks: the id, the basic header with its CRC-32, and the extended headers after it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "relic/error.hpp"
#include "relic/source.hpp"

namespace relic::arj {

inline constexpr size_t MIN_BASIC_HEADER = 30;
inline constexpr size_t MAX_BASIC_HEADER = 2600;

struct HeaderBlock {
    std::vector<uint8_t> basic;  // the S basic-header bytes
    uint64_t data_offset = 0;    // the position after the extended-header list
};

// The header block at pos; nothing for the end marker. With max_extended set, a chain of more
// extended headers than that fails (the search's bound on stray candidates).
Result<std::optional<HeaderBlock>> read_header(const SharedSource& source, uint64_t pos,
                                               std::optional<unsigned> max_extended = std::nullopt);

}  // namespace relic::arj
