#include <gtest/gtest.h>

#include "vitrine/preview/hex_row.hpp"

namespace {

using vitrine::preview::hex_row;

TEST(HexRow, LaysOutOffsetCellsAndCharacters) {
    std::vector<uint8_t> ten{'H', 'e', 'l', 'l', 'o', 0, 0x7f, ' ', '~', 0xff};
    // Ten cells, six blank ones, the extra space after the eighth.
    EXPECT_EQ(hex_row(ten, 0, 0), "00000000  48 65 6C 6C 6F 00 7F 20  7E FF                    Hello.. ~.");
    std::vector<uint8_t> full(20);
    for (size_t i = 0; i < full.size(); ++i) full[i] = uint8_t(0x41 + i);
    std::string row = hex_row(full, 0, 0);
    EXPECT_EQ(row.size(), 76u);
    EXPECT_EQ(row, "00000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP");
    // The second row of a page far into the file: the offset grows past eight digits when it must.
    EXPECT_EQ(hex_row(full, 1, 0x123456789ull), "123456799  51 52 53 54 " + std::string(12 * 3 + 1, ' ') + " QRST");
    EXPECT_EQ(vitrine::preview::hex_row_count(10), 1u);
    EXPECT_EQ(vitrine::preview::hex_row_count(32), 2u);
}

}  // namespace
