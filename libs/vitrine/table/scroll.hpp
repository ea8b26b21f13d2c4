// The details table's scroll position as a row index and an offset, never as one float of content
// height: past 2^24 points (some 600,000 rows) a float steps by whole points, and rows laid out from
// it would jitter and overlap. The table lays out only the rows from `first` on, at small heights.
#pragma once

#include <cstddef>
#include <optional>

namespace vitrine::table {

struct ScrollPosition {
    size_t first = 0;  // the top row shown
    float offset = 0;  // scrolled past the top row's edge, points, below one row
};

// Rows that fit whole in the height; at least one.
size_t rows_in_view(float height, float pitch);

// Scrolled by `points` (positive towards later rows), kept inside the rows.
ScrollPosition scrolled_by(ScrollPosition at, double points, float pitch, size_t rows, size_t visible);

// Kept inside the rows: no empty room below the last row while earlier rows are hidden.
ScrollPosition clamped(ScrollPosition at, size_t rows, size_t visible);

// Scrolled just enough that the row is shown; unchanged when it is shown already.
ScrollPosition showing(ScrollPosition at, size_t row, size_t rows, size_t visible);

}  // namespace vitrine::table
