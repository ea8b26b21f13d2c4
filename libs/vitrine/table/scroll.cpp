/*
 * Does the arithmetic on a scroll position held as a row index plus an offset. scrolled_by and
 * showing work out a new position and use clamped to keep it from running past the end.
 */
#include "vitrine/table/scroll.hpp"

#include <algorithm>
#include <cmath>

namespace vitrine::table {

size_t rows_in_view(float height, float pitch) {
    if (!(pitch > 0) || !(height > pitch)) return 1;
    return std::max<size_t>(1, size_t(std::floor(height / pitch)));
}

ScrollPosition clamped(ScrollPosition at, size_t rows, size_t visible) {
    const size_t last_first = rows > visible ? rows - visible : 0;
    if (at.first >= last_first) return {last_first, 0};
    return at;
}

ScrollPosition scrolled_by(ScrollPosition at, double points, float pitch, size_t rows, size_t visible) {
    if (!(pitch > 0)) return clamped(at, rows, visible);
    const double target = double(at.offset) + points;
    // Rounding down keeps the offset from going negative: from row 5, offset 4, pitch 20,
    // scrolling -30 gives target -26, whole -2, so row 3, offset 14.
    const double whole = std::floor(target / pitch);
    if (whole < 0 && size_t(-whole) > at.first) return {0, 0};
    ScrollPosition moved{size_t(double(at.first) + whole), float(target - whole * pitch)};
    return clamped(moved, rows, visible);
}

ScrollPosition showing(ScrollPosition at, size_t row, size_t rows, size_t visible) {
    if (row < at.first) return {row, 0};
    if (row >= at.first + visible) return clamped({row + 1 - visible, 0}, rows, visible);
    return at;
}

}  // namespace vitrine::table
