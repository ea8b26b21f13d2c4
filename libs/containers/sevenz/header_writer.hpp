// The header records the writer emits: the plain header (streams and entries) and the encoded-header
// record that points at the compressed header.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "containers/sevenz/database.hpp"
#include "containers/sevenz/writer.hpp"

namespace containers::sevenz::detail {

struct HeaderBlock {
    const Block* block = nullptr;
    std::span<const uint64_t> entry_sizes;
    std::span<const uint32_t> entry_crcs;
};

// The plain header: the packed streams (from offset 0 after the signature header), the blocks with
// their entries' sizes and CRCs, and every entry in order.
std::vector<uint8_t> encode_header(std::span<const uint64_t> pack_sizes, std::span<const HeaderBlock> blocks,
                                   std::span<const NewEntry> entries);

// The encoded-header record: one block at pack_pos whose output (with its CRC) is the header.
std::vector<uint8_t> encode_header_reference(uint64_t pack_pos, std::span<const uint64_t> pack_sizes,
                                             const Block& block);

// The 7z variable-length number.
void put_number(std::vector<uint8_t>& out, uint64_t value);

}  // namespace containers::sevenz::detail
