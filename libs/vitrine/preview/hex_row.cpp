#include "vitrine/preview/hex_row.hpp"

#include <fmt/format.h>

namespace vitrine::preview {

std::string hex_row(std::span<const uint8_t> bytes, uint64_t row, uint64_t base) {
    uint64_t first = row * 16;
    std::span<const uint8_t> cells = first < bytes.size()
                                         ? bytes.subspan(first, std::min<uint64_t>(16, bytes.size() - first))
                                         : std::span<const uint8_t>();
    std::string out = fmt::format("{:08X}  ", base + first);
    for (size_t j = 0; j < 16; ++j) {
        out += j < cells.size() ? fmt::format("{:02X} ", cells[j]) : "   ";
        if (j == 7) out += ' ';
    }
    out += ' ';
    for (uint8_t byte : cells) out += byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
    return out;
}

}  // namespace vitrine::preview
