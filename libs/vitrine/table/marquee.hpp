// What the pointer did to the listing, turned into selection changes after the rows are drawn:
// clicks and secondary clicks on rows, a drag that carries the selection out, a click on empty
// background, and the marquee, a rubber band dragged over the rows.
//
// The live marquee keeps the window's selection current as the saved selection with the covered
// range marked, and each frame rewrites only the rows whose coverage changed: a frame costs what the
// pointer moved over, not the number of rows.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "vitrine/viewer/action.hpp"
#include "vitrine/viewer/listing.hpp"
#include "vitrine/viewer/row_set.hpp"

namespace vitrine::table {

// What the bodies saw in this frame; empty at its start.
struct ListingReports {
    std::optional<size_t> first_row;  // the first row drawn, with its top edge on screen
    double first_top = 0;
    std::optional<size_t> primary_click;
    std::optional<size_t> secondary_click;  // only for a row that was not selected
    std::optional<size_t> drag_on_item;     // a drag started on a row's name
    bool drag_on_background = false;        // a drag started on a row outside its name
};

struct Point {
    double x = 0, y = 0;
};

// The frame's pointer and the background region's response, as the toolkit gives them.
struct PointerFacts {
    std::optional<Point> press_origin;  // where the primary button went down
    std::optional<Point> position;      // none when the pointer is outside every window
    bool primary_down = false;
    bool background_drag_started = false;
    bool background_clicked = false;
    viewer::Modifiers modifiers;
};

enum class MarqueeMode : uint8_t { Inactive, Add, Toggle };

struct RowRange {
    size_t first = 0, last = 0;  // both included
    bool operator==(const RowRange&) const = default;
};

struct MarqueeState {
    Point origin;  // x on screen, y from where row 0 would be drawn
    viewer::RowSet saved;
    MarqueeMode mode = MarqueeMode::Inactive;
    std::optional<RowRange> covered;  // what the window's selection has marked over `saved`
    bool active() const { return mode != MarqueeMode::Inactive; }
};

// The reports in order: a secondary click selects only its row, a primary click selects through
// viewer::select_row, a drag on a name selects its row when unselected and queues the drag-out, a
// plain click on the background clears the selection.
void apply_reports(viewer::Listing& listing, const ListingReports& reports, const PointerFacts& pointer,
                   std::vector<viewer::Action>& pending);

// The rows a band between two content heights covers, rows `pitch` apart.
std::optional<RowRange> covered_rows(double y0, double y1, double pitch, size_t rows);

// The grid's columns and rows a band covers, with cells of 112 by 108 points from the grid origin.
struct GridCover {
    RowRange columns, rows;
    bool operator==(const GridCover&) const = default;
};
std::optional<GridCover> grid_cover(Point a, Point b, size_t columns, size_t grid_rows);

// The marquee rectangle on screen, for painting.
struct Band {
    Point min, max;
};

// Starts, follows or ends the details view's marquee for this frame; nothing happens without a
// first drawn row. The band to paint while the marquee is live.
std::optional<Band> run_marquee(MarqueeState& marquee, viewer::Listing& listing, const ListingReports& reports,
                                const PointerFacts& pointer, double pitch);

// How far to scroll the view while a marquee is dragged past its top or bottom edge: half the
// distance, at most 30 points, positive towards earlier rows; 0 inside or without a pointer.
float edge_autoscroll(bool marquee_active, std::optional<float> pointer_y, float top, float bottom);

}  // namespace vitrine::table
