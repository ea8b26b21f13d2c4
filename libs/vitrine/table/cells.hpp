// The texts of a details row's cells, built anew each frame from the row, and the middle ellipsis
// the grid's captions use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vitrine/table/columns.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::table {

// Packed over size in percent without decimals ("42%", above 100 when packing grew the data); empty
// without both sizes or for a size of 0.
std::string ratio_text(std::optional<uint64_t> size, std::optional<uint64_t> packed);
// Eight upper-case hexadecimal digits; empty without a CRC.
std::string crc_text(std::optional<uint32_t> crc);

// The text of a cell other than the name; empty where the row has no value.
std::string cell_text(const viewer::Row& row, ListingColumn column);

// The first k - k/2 characters, "…" and the last k/2 characters of the text (k at most its length).
std::string elide_middle(std::span<const char32_t> characters, size_t k);

}  // namespace vitrine::table
