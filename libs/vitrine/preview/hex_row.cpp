/*
 * Formats one row of a hex dump, padding short rows so that the character column lines up.
 */
#include "vitrine/preview/hex_row.hpp"

#include <fmt/format.h>

namespace vitrine::preview {

std::string hex_row(std::span<const uint8_t> bytes, uint64_t row, uint64_t base) {
    static constexpr char digits[] = "0123456789ABCDEF";
    uint64_t first = row * 16;
    // The range test keeps subspan in bounds: of 20 bytes, row 1 starts at 16 and takes 4, while
    // row 2 would start at 32 and gets no cells.
    auto cells = first < bytes.size()
                     ? bytes.subspan(size_t(first), size_t(std::min<uint64_t>(16, bytes.size() - first)))
                     : std::span<const uint8_t>();
    std::string line = fmt::format("{:08X}  ", base + first);
    for (size_t j = 0; j < 16; ++j) {
        if (j < cells.size()) {
            line += digits[cells[j] >> 4];
            line += digits[cells[j] & 15];
            line += ' ';
        } else {
            line += "   ";
        }
        if (j == 7) line += ' ';
    }
    line += ' ';
    for (uint8_t b : cells) line += b >= 0x20 && b <= 0x7e ? char(b) : '.';
    return line;
}

}  // namespace vitrine::preview
