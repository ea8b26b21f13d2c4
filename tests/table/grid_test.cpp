// The grid's geometry and decisions: columns, rows and scroll targets, the cells a marquee selects,
// thumbnail keys and sizes, and names cut to their box.
#include <gtest/gtest.h>

#include "fake_listing.hpp"
#include "vitrine/table/grid.hpp"

namespace {

using namespace vitrine::table;
using table_test::FakeListing;

std::vector<size_t> members(const vitrine::viewer::Listing& listing) { return listing.selection.members(); }

// Cells are 112 points wide and 108 high. The column count is the number of whole cells that fit,
// but at least one: 223 gives 1, 224 gives 2 and a width of 0 still gives 1, which keeps the count
// usable as a divisor.
TEST(Grid, ColumnsRowsAndScrollTargets) {
    EXPECT_EQ(grid_columns(223), 1u);
    EXPECT_EQ(grid_columns(224), 2u);
    EXPECT_EQ(grid_columns(50), 1u);
    EXPECT_EQ(grid_columns(0), 1u);
    EXPECT_EQ(grid_row_count(10, 3), 4u);
    // The row range comes first and the column range second, both inclusive. Row 3 would hold
    // cells 9 to 11, but ten cells end at index 9, so the range is cut there.
    EXPECT_EQ(grid_cells_in(10, 3, {3, 3}, {0, 2}), std::vector<size_t>{9});  // the last row holds one cell
    EXPECT_EQ(grid_cells_in(10, 3, {0, 1}, {1, 2}), (std::vector<size_t>{1, 2, 4, 5}));
    // The offset is the top of the grid row that holds the cell: 25 / 4 is row 6, and 6 * 108 is
    // 648.
    EXPECT_FLOAT_EQ(grid_scroll_offset(25, 4), 648);
    EXPECT_FLOAT_EQ(grid_scroll_offset(3, 4), 0);
}

// The box is 72 by 60, and one scale serves both sides: 160x80 is held by its width (0.45), 80x160
// by its height (0.375). The height of 0.9 shows that a thin image is not rounded up to a whole
// point.
TEST(Grid, ThumbnailsFitTheirBoxAndAreNeverEnlarged) {
    struct Case {
        float w, h, drawn_w, drawn_h;
    } cases[] = {{160, 80, 72, 36}, {40, 30, 40, 30}, {80, 160, 30, 60}, {160, 2, 72, 0.9f}};
    for (const Case& c : cases) {
        auto [w, h] = thumb_fit(c.w, c.h);
        EXPECT_FLOAT_EQ(w, c.drawn_w) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(h, c.drawn_h) << c.w << "x" << c.h;
    }
}

TEST(Grid, OnlyImageFilesHaveThumbnailKeys) {
    FakeListing fake({{"a.PNG"}, {"b.txt"}, {"pictures.png", true}, {"noextension"}});
    const auto& listing = fake.listing;
    EXPECT_EQ(thumb_key(listing, listing.row(0)), "d:/work/folder/a.PNG");
    EXPECT_FALSE(thumb_key(listing, listing.row(1)));
    EXPECT_FALSE(thumb_key(listing, listing.row(2)));  // a folder
    EXPECT_FALSE(thumb_key(listing, listing.row(3)));

    FakeListing archived({{"a.jpg"}, {"b.jpg"}});
    archived.in_archive("x.zip", arkiv::Format::Zip);
    archived.listing.path_stack.back().number = 7;
    // in_archive() gave each row entry 0. An entry unlike the row's index shows that the key comes
    // from the level's number and the entry, not from the row's place.
    archived.listing.all_rows[0].entry = 3;
    archived.listing.all_rows[1].entry.reset();  // a folder only implied by paths
    EXPECT_EQ(thumb_key(archived.listing, archived.listing.row(0)), "a7:3");
    EXPECT_FALSE(thumb_key(archived.listing, archived.listing.row(1)));
}

TEST(Grid, LongNamesAreCutInTheMiddleToFit) {
    // Ten points a character: the box of 100 holds ten, the ellipsis included.
    auto width_of = [](std::string_view text) {
        float w = 0;
        // UTF-8 continuation bytes (10xxxxxx) add no width, so a three-byte character such as the
        // ellipsis measures 10, not 30.
        for (size_t i = 0; i < text.size(); ++i)
            if ((uint8_t(text[i]) & 0xc0) != 0x80) w += 10;
        return w;
    };
    EXPECT_EQ(fit_name("short.png", 100, width_of), (std::pair<std::string, bool>{"short.png", false}));
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789.png";
    // Nine kept characters: the head one longer than the tail.
    EXPECT_EQ(fit_name(forty, 100, width_of), (std::pair<std::string, bool>{"abcde\u2026.png", true}));
    // One character of width 10 cannot fit in 5, so the ellipsis is returned alone, although it is
    // itself wider than the box.
    EXPECT_EQ(fit_name("\xe5\xad\x97", 5, width_of), (std::pair<std::string, bool>{"\u2026", true}));
}

// The grid's marquee driven with the grid origin at (100, 50): 3 columns, 10 cells.
struct GridDrag {
    FakeListing fake = FakeListing::numbered(10);
    MarqueeState marquee;
    Point origin{100, 50};
    void start(double x, double y, vitrine::viewer::Modifiers modifiers = {}) {
        run_grid_marquee(marquee, fake.listing, origin, {Point{x, y}, Point{x, y}, true, true, false, modifiers}, 3);
    }
    // The press point and modifiers passed here are blank on purpose: the marquee has to keep both
    // from the frame of start(), or the Command case below would not toggle.
    std::optional<Band> move(double x, double y) {
        return run_grid_marquee(marquee, fake.listing, origin, {Point{0, 0}, Point{x, y}, true, false, false, {}}, 3);
    }
};

TEST(Grid, MarqueeSelectsTheCellsItCovers) {
    struct Case {
        const char* what;
        std::vector<size_t> before;
        vitrine::viewer::Modifiers modifiers;
        Point from, to;
        std::vector<size_t> after;
    };
    // Subtract the origin to trace a case. Command goes from (10, 10) to (20, 113), which is
    // column 0 in rows 0 and 1, so cells 0 and 3: 0 was selected and drops out, 3 joins, and 5 is
    // not covered and stays.
    const Case cases[] = {
        {"upward from below the last row", {}, {}, {150, 600}, {150, 50 + 108 * 2 + 5}, {6, 9}},
        {"two columns of two rows", {}, {}, {110, 60}, {100 + 112 + 5, 50 + 108 + 5}, {0, 1, 3, 4}},
        {"right of the last column nothing", {2}, {}, {100 + 112 * 3 + 10, 60}, {100 + 112 * 3 + 50, 400}, {}},
        {"Command toggles against the selection", {0, 5}, {false, true}, {110, 60}, {120, 50 + 108 + 5}, {3, 5}},
    };
    for (const Case& c : cases) {
        GridDrag drag;
        for (size_t row : c.before) drag.fake.listing.selection.insert(row);
        drag.start(c.from.x, c.from.y, c.modifiers);
        // A band comes back even when it covers no cell, as right of the last column, where a
        // plain marquee still clears the earlier selection.
        EXPECT_TRUE(drag.move(c.to.x, c.to.y)) << c.what;
        EXPECT_EQ(members(drag.fake.listing), c.after) << c.what;
    }
    // Moving back uncovers the cells again; releasing the button ends the marquee.
    GridDrag drag;
    drag.start(110, 60);
    // 229 points from the grid's left edge lies in column 2, so cells 0 to 2 are covered before
    // the pointer returns to column 0.
    drag.move(100 + 112 * 2 + 5, 60);
    drag.move(120, 60);
    EXPECT_EQ(members(drag.fake.listing), std::vector<size_t>{0});
    EXPECT_FALSE(run_grid_marquee(drag.marquee, drag.fake.listing, drag.origin,
                                  {Point{0, 0}, Point{120, 60}, false, false, false, {}}, 3));
    EXPECT_FALSE(drag.marquee.active());
    // Without a reported origin nothing is evaluated.
    EXPECT_FALSE(run_grid_marquee(drag.marquee, drag.fake.listing, std::nullopt, {}, 3));
}

}  // namespace
