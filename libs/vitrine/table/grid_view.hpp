// The grid view's drawing: tiles of 112 x 108 points with a thumbnail or glyph and the name, in a
// scroll area that lays out only the grid rows in view. Like the details rows, the cells only report
// what the pointer did; the listing applies it.
#pragma once

#include <imgui.h>

#include <optional>
#include <vector>

#include "arkiv/context.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/table/marquee.hpp"
#include "vitrine/table/table_state.hpp"
#include "vitrine/thumbs/thumbs.hpp"
#include "vitrine/viewer/action.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::table {

// What the grid needs beyond the listing: the window's thumbnails, and the password its entry
// requests carry (the innermost level's own, else the session's).
struct GridSources {
    thumbs::ThumbnailState* thumbs = nullptr;
    std::optional<arkiv::Password> password;
};

// What the cells reported this frame beyond the rows' reports.
struct GridReports {
    std::optional<Point> origin;                               // the top-left corner of cell 0 on screen
    bool background_clicked = false, background_drag = false;  // on the grid's empty space
    ImDrawList* painter = nullptr;                             // the grid area's, for the marquee band over the cells
};

// Draws the grid filling the remaining area and stores its column count in the listing.
void show_grid(viewer::Listing& listing, TableState& state, const GridSources& sources, const WindowPalette& palette,
               std::vector<viewer::Action>& pending, ListingReports& reports, GridReports& grid);

}  // namespace vitrine::table
