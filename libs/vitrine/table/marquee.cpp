/*
 * Turns one frame's pointer reports into changes of the listing's selection, anchor and cursor.
 * apply_reports handles clicks and item drags. run_marquee starts a band, then on each frame gets
 * its row range from covered_rows and passes it to cover, which compares it with the range kept in
 * MarqueeState. The band's origin is stored as a content height, so scrolling does not shift it to
 * another row. grid_cover and edge_autoscroll only calculate and touch no state.
 */
#include "vitrine/table/marquee.hpp"

#include <algorithm>
#include <cmath>

namespace vitrine::table {

namespace {

constexpr double CELL_WIDTH = 112, CELL_HEIGHT = 108;

void select_only(viewer::Listing& listing, size_t row) {
    listing.selection.clear();
    listing.selection.insert(row);
    listing.anchor = row;
    listing.cursor = row;
}

// Calls visit for each index of `range` outside `other`.
template <class F>
void for_each_outside(const std::optional<RowRange>& range, const std::optional<RowRange>& other, F&& visit) {
    if (!range) return;
    if (!other || other->last < range->first || other->first > range->last) {
        for (size_t i = range->first; i <= range->last; ++i) visit(i);
        return;
    }
    // For range 2..9 and other 4..6 this visits 2 and 3, and the next loop 7 to 9. Where other
    // reaches past an end of range, the loop for that end does not run.
    for (size_t i = range->first; i < other->first; ++i) visit(i);
    for (size_t i = other->last + 1; i <= range->last; ++i) visit(i);
}

// Marks the new range over the saved selection, rewriting only the rows whose coverage changed.
void cover(MarqueeState& marquee, viewer::RowSet& selection, std::optional<RowRange> covered) {
    const auto restore = [&](size_t i) {
        if (marquee.saved.contains(i)) selection.insert(i);
        else selection.erase(i);
    };
    const auto mark = [&](size_t i) {
        // The saved set decides, not the current selection, so a row's result does not depend on
        // how often the band has crossed it.
        if (marquee.mode == MarqueeMode::Toggle && marquee.saved.contains(i)) selection.erase(i);
        else selection.insert(i);
    };
    // Both walks need the old range, so marquee.covered is replaced only after them. Going from
    // 3..5 to 4..7 restores row 3, marks 6 and 7 and leaves 4 and 5 alone.
    for_each_outside(marquee.covered, covered, restore);
    for_each_outside(covered, marquee.covered, mark);
    marquee.covered = covered;
}

void end(MarqueeState& marquee) {
    marquee.mode = MarqueeMode::Inactive;
    marquee.saved = {};
    marquee.covered.reset();
}

}  // namespace

void apply_reports(viewer::Listing& listing, const ListingReports& reports, const PointerFacts& pointer,
                   std::vector<viewer::Action>& pending) {
    const size_t rows = listing.row_count();
    if (reports.secondary_click && *reports.secondary_click < rows) select_only(listing, *reports.secondary_click);
    if (reports.primary_click && *reports.primary_click < rows)
        viewer::select_row(listing, *reports.primary_click, pointer.modifiers);
    if (reports.drag_on_item && *reports.drag_on_item < rows) {
        // A row that is already selected keeps the whole selection, so several rows can be dragged
        // together.
        if (!listing.selection.contains(*reports.drag_on_item)) select_only(listing, *reports.drag_on_item);
        pending.push_back(viewer::Action::DragOut{});
    }
    if (pointer.background_clicked && !pointer.modifiers.shift && !pointer.modifiers.command) listing.selection.clear();
}

std::optional<RowRange> covered_rows(double y0, double y1, double pitch, size_t rows) {
    const double lo = std::min(y0, y1), hi = std::max(y0, y1);
    // Ruling out zero rows keeps rows - 1 below from wrapping, and the negated comparison rejects
    // a NaN pitch as well as zero.
    if (rows == 0 || hi < 0 || !(pitch > 0)) return std::nullopt;
    const double first = std::floor(std::max(lo, 0.0) / pitch);
    const double last = std::min(double(rows - 1), std::floor(hi / pitch));
    // True for a band wholly below the rows: with 10 rows of pitch 20, heights 250 to 300 give
    // first 12 and last 9.
    if (first > last) return std::nullopt;
    return RowRange{size_t(first), size_t(last)};
}

std::optional<GridCover> grid_cover(Point a, Point b, size_t columns, size_t grid_rows) {
    const double left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const double top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
    if (right < 0 || columns == 0 || left >= double(columns) * CELL_WIDTH || bottom < 0 ||
        top >= double(grid_rows) * CELL_HEIGHT)
        return std::nullopt;
    // Clips one axis to its cells: x from 100 to 230 gives columns 0 to 2 when there are at least
    // three.
    const auto span = [](double from, double to, double size, size_t count) {
        return RowRange{size_t(std::floor(std::max(from, 0.0) / size)),
                        size_t(std::min(double(count - 1), std::floor(to / size)))};
    };
    return GridCover{span(left, right, CELL_WIDTH, columns), span(top, bottom, CELL_HEIGHT, grid_rows)};
}

std::optional<Band> run_marquee(MarqueeState& marquee, viewer::Listing& listing, const ListingReports& reports,
                                const PointerFacts& pointer, double pitch) {
    if (!reports.first_row) return std::nullopt;
    // The screen height row 0 would have: with row 100 drawn at 40 and a pitch of 20, it is -1960.
    // Subtracting it turns screen heights into content heights.
    const double row0 = reports.first_top - double(*reports.first_row) * pitch;

    if (pointer.press_origin && (pointer.background_drag_started || reports.drag_on_background)) {
        const bool keep = (pointer.modifiers.shift || pointer.modifiers.command) && !listing.selection.empty();
        if (keep) {
            marquee.saved = listing.selection;
        } else {
            marquee.saved.reset(listing.row_count());
            listing.selection.clear();
        }
        marquee.mode = pointer.modifiers.command ? MarqueeMode::Toggle : MarqueeMode::Add;
        marquee.origin = {pointer.press_origin->x, pointer.press_origin->y - row0};
        // A range left from an earlier drag would make cover restore rows that this drag never
        // marked.
        marquee.covered.reset();
    }
    if (!marquee.active()) return std::nullopt;
    // A new listing under a live marquee ends it: the saved rows are no longer these.
    if (!pointer.position || !pointer.primary_down || marquee.saved.capacity() != listing.selection.capacity()) {
        end(marquee);
        return std::nullopt;
    }

    const Point current{pointer.position->x, pointer.position->y - row0};
    std::optional<RowRange> covered = covered_rows(marquee.origin.y, current.y, pitch, listing.row_count());
    cover(marquee, listing.selection, covered);
    if (covered) {
        // Both go to the top covered row, whichever way the band was dragged; a band over no row
        // leaves them where they were.
        listing.anchor = covered->first;
        listing.cursor = covered->first;
    }
    return Band{{std::min(marquee.origin.x, current.x), std::min(marquee.origin.y, current.y) + row0},
                {std::max(marquee.origin.x, current.x), std::max(marquee.origin.y, current.y) + row0}};
}

float edge_autoscroll(bool marquee_active, std::optional<float> pointer_y, float top, float bottom) {
    if (!marquee_active || !pointer_y) return 0;
    float distance = 0;
    if (*pointer_y < top) distance = top - *pointer_y;
    else if (*pointer_y > bottom) distance = bottom - *pointer_y;
    // With top at 100, a pointer at 70 gives 15; one 200 below the bottom is clamped to -60 and
    // gives -30.
    return std::clamp(distance, -60.0f, 60.0f) * 0.5f;
}

}  // namespace vitrine::table
