// The details table's drawing: the header of sort buttons and the row body, which fills a row's
// cells, shows the rename field, attaches the context menu and reports what the pointer did. The
// bodies never change the selection: the listing applies their reports after the table is drawn.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "vitrine/palette.hpp"
#include "vitrine/table/marquee.hpp"
#include "vitrine/table/table_state.hpp"
#include "vitrine/viewer/action.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::table {

// Rows are this many points high, the header row 26.
inline constexpr float ROW_HEIGHT = 28;
inline constexpr float HEADER_HEIGHT = 26;

// What every row of a frame shares.
struct RowFrame {
    viewer::Listing& listing;
    TableState& state;
    const WindowPalette& palette;
    bool show_packed = false;
    bool show_details = false;
    std::vector<viewer::Action>& pending;
    ListingReports& reports;
};

// The header row: a frameless button per shown column; a click queues Action::SortBy.
void header_row(const viewer::Listing& listing, bool show_packed, bool show_details, const WindowPalette& palette,
                std::vector<viewer::Action>& pending);

// One row of the table, in a row begun by the caller.
void draw_row(RowFrame& frame, size_t index);

// A one-line label in the colour, cut with "…" at its end when it does not fit, with the whole text
// as its tooltip then.
void cell_label(Color color, std::string_view text);

}  // namespace vitrine::table
