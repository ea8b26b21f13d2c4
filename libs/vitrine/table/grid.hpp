// The grid view's geometry and decisions, free of the toolkit: columns from the width, the scroll
// offset of a target row, the cells a marquee covers, the thumbnail's key and drawn size, and the
// name cut to fit its box.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vitrine/table/marquee.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::table {

// Cells are packed edge to edge, this many points apart.
inline constexpr float GRID_CELL_WIDTH = 112, GRID_CELL_HEIGHT = 108;
// The picture box of a cell, and the width of its name box.
inline constexpr float GRID_PICTURE_WIDTH = 72, GRID_PICTURE_HEIGHT = 60, GRID_NAME_WIDTH = 100;

size_t grid_columns(float available_width);
size_t grid_row_count(size_t rows, size_t columns);
// The vertical offset that puts the target's grid row at the top.
float grid_scroll_offset(size_t target, size_t columns);

// The listing indices of the cells in the inclusive ranges of grid rows and columns, row-major,
// leaving out indices at or past the row count.
std::vector<size_t> grid_cells_in(size_t rows, size_t columns, RowRange grid_rows, RowRange column_range);

// The thumbnail key of an image row: "d:{path}" on the disk, "a{level}:{index}" inside the innermost
// open archive; none for folders, names without a picture extension and entries without an index.
std::optional<std::string> thumb_key(const viewer::Listing& listing, const viewer::Row& row);

// A texture's drawn size in the picture box: min(72 / w, 60 / h, 1) of it, never enlarged.
std::pair<float, float> thumb_fit(float width, float height);

// The name as the cell shows it: unchanged when `width_of` it is at most `room`, else the longest
// middle-cut form (elide_middle) that fits, found by binary search; "…" for a single character.
// Gives whether it was cut.
std::pair<std::string, bool> fit_name(std::string_view name, float room,
                                      const std::function<float(std::string_view)>& width_of);

// Starts, follows or ends the grid's marquee: `origin` is the grid origin on screen reported by the
// cells this frame (without it nothing is evaluated). The covered cells are marked over the saved
// selection (added, or toggled with Command). The band to paint while it is live.
std::optional<Band> run_grid_marquee(MarqueeState& marquee, viewer::Listing& listing, std::optional<Point> origin,
                                     const PointerFacts& pointer, size_t columns);

}  // namespace vitrine::table
