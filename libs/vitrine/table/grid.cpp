/*
 * Computes the picture grid's layout, thumbnail keys, shortened names and rubber-band selection.
 * Cells are numbered row by row, index = row * columns + column, and the scroll, range and
 * selection code all depend on that numbering. run_grid_marquee runs once per frame: it keeps the
 * drag's start and the earlier selection in MarqueeState and rebuilds the listing's selection from
 * them while the drag lasts.
 */
#include "vitrine/table/grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "codecs/utf8.hpp"
#include "vitrine/preview/loader.hpp"
#include "vitrine/table/cells.hpp"

namespace vitrine::table {

size_t grid_columns(float available_width) {
    // Room for 3.7 cells gives 3 columns and room for 0.4 gives 1. A negative width is raised to 0
    // first, because converting a negative float to size_t is undefined.
    return std::max<size_t>(1, size_t(std::max(0.0f, std::floor(available_width / GRID_CELL_WIDTH))));
}

// Rounds up so a partly filled last row counts: 10 items in 4 columns give 13 / 4 = 3 rows.
size_t grid_row_count(size_t rows, size_t columns) { return columns ? (rows + columns - 1) / columns : 0; }

float grid_scroll_offset(size_t target, size_t columns) {
    // The integer division finds the target's row: item 9 in 4 columns is in row 2, so the offset
    // is two cell heights.
    return float(target / std::max<size_t>(columns, 1)) * GRID_CELL_HEIGHT;
}

std::vector<size_t> grid_cells_in(size_t rows, size_t columns, RowRange grid_rows, RowRange column_range) {
    std::vector<size_t> cells;
    // Both ranges include their last value. With 10 items in 4 columns, rows 1 to 2 and columns 1
    // to 2 give 5, 6 and 9; index 10 then ends the search, as later indices are only larger.
    for (size_t r = grid_rows.first; r <= grid_rows.last; ++r)
        for (size_t c = column_range.first; c <= column_range.last && c < columns; ++c) {
            size_t index = r * columns + c;
            if (index >= rows) return cells;
            cells.push_back(index);
        }
    return cells;
}

std::optional<std::string> thumb_key(const viewer::Listing& listing, const viewer::Row& row) {
    if (row.is_folder || !preview::is_image_name(row.name)) return std::nullopt;
    if (row.on_disk) {
        if (row.disk_slot >= listing.disk_paths.size()) return std::nullopt;
        return "d:" + listing.disk_paths[row.disk_slot].string();
    }
    const viewer::ArchiveLevel* level = listing.innermost();
    if (!level || !row.entry) return std::nullopt;
    // Level 2 and entry 7 give "a2:7"; the leading letter keeps archive keys apart from the "d:"
    // keys of disk files.
    return fmt::format("a{}:{}", level->number, *row.entry);
}

std::pair<float, float> thumb_fit(float width, float height) {
    if (width <= 0 || height <= 0) return {0, 0};
    // The smallest ratio keeps the proportions within both limits, and the 1.0 stops small
    // pictures from being enlarged.
    float scale = std::min({GRID_PICTURE_WIDTH / width, GRID_PICTURE_HEIGHT / height, 1.0f});
    return {width * scale, height * scale};
}

std::pair<std::string, bool> fit_name(std::string_view name, float room,
                                      const std::function<float(std::string_view)>& width_of) {
    if (width_of(name) <= room) return {std::string(name), false};
    std::u32string characters;
    for (size_t at = 0; at < name.size();) {
        auto cp = codecs::decode_utf8(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()), at);
        characters.push_back(cp ? cp->value : codecs::REPLACEMENT_CHARACTER);
        // Bytes that do not decode become one replacement character each, and stepping by 1 keeps
        // the loop moving.
        at += cp ? cp->length : 1;
    }
    const size_t n = characters.size();
    if (n <= 1) return {"\u2026", true};
    // Binary search for the largest k that fits; n - 1 is the top because the whole name was
    // already too wide. With n = 6 and room for 3, mid 3 fits, mid 4 does not, and lo ends at 3.
    // Rounding mid up is essential: otherwise lo = mid would repeat forever once hi is lo + 1.
    size_t lo = 0, hi = n - 1;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (width_of(elide_middle(characters, mid)) > room) hi = mid - 1;
        else lo = mid;
    }
    return {elide_middle(characters, lo), true};
}

std::optional<Band> run_grid_marquee(MarqueeState& marquee, viewer::Listing& listing, std::optional<Point> origin,
                                     const PointerFacts& pointer, size_t columns) {
    if (!origin) return std::nullopt;
    if (pointer.press_origin && pointer.background_drag_started) {
        // Shift or Command keeps the existing selection as the base; otherwise the drag starts
        // from an empty set sized to the listing.
        const bool keep = (pointer.modifiers.shift || pointer.modifiers.command) && !listing.selection.empty();
        if (keep) {
            marquee.saved = listing.selection;
        } else {
            marquee.saved.reset(listing.row_count());
            listing.selection.clear();
        }
        marquee.mode = pointer.modifiers.command ? MarqueeMode::Toggle : MarqueeMode::Add;
        // Positions are stored relative to the grid's origin, so the start stays on the same cells
        // if that origin moves during the drag.
        marquee.origin = {pointer.press_origin->x - origin->x, pointer.press_origin->y - origin->y};
        marquee.covered.reset();
    }
    if (!marquee.active()) return std::nullopt;
    // A saved set whose capacity differs from the current selection's also ends the drag, before
    // its indices are put back. Ending leaves the selection as the last frame made it.
    if (!pointer.position || !pointer.primary_down || marquee.saved.capacity() != listing.selection.capacity()) {
        marquee.mode = MarqueeMode::Inactive;
        marquee.saved = {};
        marquee.covered.reset();
        return std::nullopt;
    }
    const Point current{pointer.position->x - origin->x, pointer.position->y - origin->y};
    const size_t rows = listing.row_count();
    // The cells are not one range: the selection is the saved one with the covered cells marked, made
    // afresh each frame.
    listing.selection = marquee.saved;
    if (std::optional<GridCover> cover = grid_cover(marquee.origin, current, columns, grid_row_count(rows, columns))) {
        std::vector<size_t> cells = grid_cells_in(rows, columns, cover->rows, cover->columns);
        for (size_t cell : cells) {
            // Toggling removes cells that were selected before the drag and adds the rest. A cell
            // the band leaves returns to its saved state in the next frame.
            if (marquee.mode == MarqueeMode::Toggle && marquee.saved.contains(cell)) listing.selection.erase(cell);
            else listing.selection.insert(cell);
        }
        if (!cells.empty()) {
            listing.anchor = cells.front();
            listing.cursor = cells.front();
        }
    }
    // Taking the minimum and maximum orders the corners whichever way the drag went, and adding
    // the origin returns them to the pointer's coordinates.
    return Band{{std::min(marquee.origin.x, current.x) + origin->x, std::min(marquee.origin.y, current.y) + origin->y},
                {std::max(marquee.origin.x, current.x) + origin->x, std::max(marquee.origin.y, current.y) + origin->y}};
}

}  // namespace vitrine::table
