// The table's pure models: which columns a location shows with their header texts, the cell texts,
// the middle ellipsis and the scroll position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vitrine/table/cells.hpp"
#include "vitrine/table/columns.hpp"
#include "vitrine/table/scroll.hpp"

namespace {

using namespace vitrine::table;

// Walks ALL_COLUMNS in order, so a comparison with its result checks the left-to-right order of
// the columns as well as which ones are shown.
std::vector<std::string> shown_headers(bool in_archive, bool details) {
    std::vector<std::string> headers;
    for (ListingColumn column : ALL_COLUMNS)
        if (column_shown(column, in_archive, details)) headers.emplace_back(header_text(column));
    return headers;
}

TEST(Columns, DiskShowsFourArchiveSixAndNineWithDetails) {
    using V = std::vector<std::string>;
    EXPECT_EQ(shown_headers(false, false), (V{"Name", "Size", "Type", "Modified"}));
    EXPECT_EQ(shown_headers(false, true), (V{"Name", "Size", "Type", "Modified"}));  // the preference needs an archive
    EXPECT_EQ(shown_headers(true, false), (V{"Name", "Size", "Packed", "Ratio", "Type", "Modified"}));
    EXPECT_EQ(shown_headers(true, true),
              (V{"Name", "Size", "Packed", "Ratio", "Type", "Modified", "CRC", "Method", "Attributes"}));
}

TEST(Columns, HeaderLabelMarksOnlyTheSortColumnWithItsDirection) {
    EXPECT_EQ(header_label(ListingColumn::Size, ListingColumn::Size, true), "Size \xee\x84\xbc");   // U+E13C
    EXPECT_EQ(header_label(ListingColumn::Size, ListingColumn::Size, false), "Size \xee\x84\xb6");  // U+E136
    // A column that is not the sort column keeps the trailing space and only lacks the arrow
    // glyph.
    EXPECT_EQ(header_label(ListingColumn::Name, ListingColumn::Size, true), "Name ");
    // The column ids are the bytes the window's sort column carries.
    EXPECT_EQ(uint8_t(ALL_COLUMNS[1]), 1);
    // Together with index 1 this pins the ids to the positions in ALL_COLUMNS; a column inserted
    // or moved in between would shift them.
    EXPECT_EQ(uint8_t(ALL_COLUMNS[8]), 8);
}

TEST(Cells, RatioNeedsBothSizesAndANonZeroSize) {
    struct Case {
        std::optional<uint64_t> size, packed;
        std::string text;
    };
    // 2 of 3 is 66.7 percent and rounds up to 67. The last case guards the arithmetic: 2^61 times
    // 100 does not fit in 64 bits, so multiplying the packed size as an integer first would
    // overflow. A size of 0 gives an empty text instead of a division by zero.
    const Case cases[] = {
        {1000, 420, "42%"},     {100, 250, "250%"},  // packing grew the data
        {3, 2, "67%"},                               // rounded, no decimals
        {std::nullopt, 10, ""}, {10, std::nullopt, ""}, {0, 10, ""}, {uint64_t(1) << 62, uint64_t(1) << 61, "50%"},
    };
    for (const Case& c : cases) EXPECT_EQ(ratio_text(c.size, c.packed), c.text) << c.text;
}

TEST(Cells, CrcIsEightUpperCaseDigits) {
    EXPECT_EQ(crc_text(0), "00000000");
    EXPECT_EQ(crc_text(0xABCD), "0000ABCD");
    EXPECT_EQ(crc_text(0xDEADBEEF), "DEADBEEF");
    // A missing CRC is empty, while a stored CRC of 0 is a real value and prints eight zeros.
    EXPECT_EQ(crc_text(std::nullopt), "");
}

TEST(Cells, RowWithoutValuesHasEmptyCellsAndAnyStoredTimeIsSafe) {
    vitrine::viewer::Row row;
    row.name = "a.txt";
    for (ListingColumn column : ALL_COLUMNS)
        if (column != ListingColumn::Name) EXPECT_EQ(cell_text(row, column), "") << int(column);
    // Zero is a stored size, so the Size cell is filled, but it cannot be the divisor of a ratio.
    row.size = 0;
    row.packed = 5;
    EXPECT_EQ(cell_text(row, ListingColumn::Size), "0 B");
    EXPECT_EQ(cell_text(row, ListingColumn::Ratio), "");
    // An archive may claim any time: past the clock's range the cell reads "?", never overflows.
    row.modified = arkiv::Timestamp{std::numeric_limits<int64_t>::max(), 999'999'999};
    EXPECT_EQ(cell_text(row, ListingColumn::Modified), "?");
    row.modified = arkiv::Timestamp{std::numeric_limits<int64_t>::min(), 0};
    EXPECT_EQ(cell_text(row, ListingColumn::Modified), "?");
}

TEST(ElideMiddle, KeepsTheLongerHalfInFront) {
    const std::u32string letters = U"abcdefgh";
    struct Case {
        size_t k;
        std::string text;
    };
    // k counts the characters kept, and the front gets the extra one: 5 gives three and two. With
    // k equal to the length the ellipsis is still inserted. The last literal is split because "e"
    // and "f" are hex digits and would otherwise extend the \xa6 escape.
    const Case cases[] = {
        {5, "abc\xe2\x80\xa6gh"},
        {0, "\xe2\x80\xa6"},
        {1, "a\xe2\x80\xa6"},
        {8,
         "abcd\xe2\x80\xa6"
         "efgh"},
    };
    for (const Case& c : cases) EXPECT_EQ(elide_middle(letters, c.k), c.text) << c.k;
    // Counting is by code point, not byte: of these four, k = 3 keeps two in front and the emoji
    // behind, whole in its four UTF-8 bytes.
    const std::u32string wide = U"\u00e9t\u00e9\U0001F600";
    EXPECT_EQ(elide_middle(wide, 3), "\xc3\xa9t\xe2\x80\xa6\xf0\x9f\x98\x80");
}

TEST(Scroll, WheelMovesByRowsAndOffsetWithinTheRows) {
    const float pitch = 28;
    const size_t rows = 1'000'000, visible = 20;
    // 70 / 28 is two rows with 14 left over, which becomes the offset.
    ScrollPosition at = scrolled_by({}, 70, pitch, rows, visible);
    EXPECT_EQ(at.first, 2u);
    EXPECT_FLOAT_EQ(at.offset, 14);
    // From 70 down, moving back by 100 would end at -30, so the position stops at the top.
    at = scrolled_by(at, -100, pitch, rows, visible);
    EXPECT_EQ(at.first, 0u);
    EXPECT_FLOAT_EQ(at.offset, 0);
    // Far down the position stays exact: one row past 900,000 is exactly one row.
    at = scrolled_by({900'000, 0}, 28, pitch, rows, visible);
    // As one pixel value this would be about 25.2 million, past 2^24, where a float no longer
    // holds every whole number.
    EXPECT_EQ(at.first, 900'001u);
    EXPECT_FLOAT_EQ(at.offset, 0);
    at = scrolled_by(at, 1e12, pitch, rows, visible);
    EXPECT_EQ(at.first, rows - visible);  // the last row shows whole at the bottom
}

TEST(Scroll, ShowingATargetMovesOnlyWhenItIsOutOfView) {
    const size_t rows = 100, visible = 10;
    EXPECT_EQ(showing({20, 0}, 25, rows, visible).first, 20u);
    EXPECT_EQ(showing({20, 0}, 5, rows, visible).first, 5u);
    // The view moves just far enough to make row 30 the last of ten: 30 - 10 + 1 = 21.
    EXPECT_EQ(showing({20, 0}, 30, rows, visible).first, 21u);
    EXPECT_EQ(showing({20, 0}, 99, rows, visible).first, 90u);  // End
    EXPECT_EQ(clamped({95, 3}, rows, visible).first, 90u);
    // The counts are unsigned, so a plain 4 - 10 would wrap to a huge first row.
    EXPECT_EQ(clamped({95, 3}, 4, visible).first, 0u);  // fewer rows than room
    EXPECT_EQ(rows_in_view(300, 28), 10u);
    // Room for less than one row still counts as one, while 300 / 28 above is rounded down to
    // whole rows.
    EXPECT_EQ(rows_in_view(10, 28), 1u);
}

}  // namespace
