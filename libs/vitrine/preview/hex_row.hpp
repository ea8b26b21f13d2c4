// One row of a hex dump, shared by the preview pane and the quick view.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vitrine::preview {

// Row `row` of `bytes` (16 bytes a row) whose first byte sits at offset `base`: the offset in upper-case
// hex, at least 8 digits; two spaces; 16 cells "XX " (three spaces past the end) with one more space
// after the eighth; a space; the bytes 0x20-0x7E as themselves and the others as ".".
std::string hex_row(std::span<const uint8_t> bytes, uint64_t row, uint64_t base);

// The number of rows a dump of `size` bytes takes.
inline uint64_t hex_row_count(uint64_t size) { return (size + 15) / 16; }

}  // namespace vitrine::preview
