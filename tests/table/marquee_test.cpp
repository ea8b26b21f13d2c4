// What the pointer does to the selection after the rows are drawn: the reports in their order, the
// marquee over the rows of the details view and over the grid's cells, and the scroll at the edges.
#include <gtest/gtest.h>

#include <vector>

#include "fake_listing.hpp"
#include "vitrine/table/marquee.hpp"

namespace {

using namespace vitrine::table;
using table_test::FakeListing;
using vitrine::viewer::Action;

constexpr double PITCH = 28;

std::vector<size_t> selected(const vitrine::viewer::Listing& listing) { return listing.selection.members(); }

TEST(Reports, SecondaryClickSelectsOnlyItsRowBeforeThePrimaryClick) {
    FakeListing fake = FakeListing::numbered(6);
    fake.select({1, 2});
    ListingReports reports;
    reports.secondary_click = 4;
    std::vector<Action> pending;
    apply_reports(fake.listing, reports, {}, pending);
    EXPECT_EQ(selected(fake.listing), (std::vector<size_t>{4}));
    EXPECT_EQ(fake.listing.anchor, 4u);
    EXPECT_EQ(fake.listing.cursor, 4u);

    // With both in one frame, the primary click comes second and extends from the new anchor.
    reports.primary_click = 5;
    PointerFacts shift;
    shift.modifiers.shift = true;
    apply_reports(fake.listing, reports, shift, pending);
    EXPECT_EQ(selected(fake.listing), (std::vector<size_t>{4, 5}));
    EXPECT_TRUE(pending.empty());
}

TEST(Reports, DragOnANameCarriesTheSelectionOrFirstSelectsItsRow) {
    FakeListing fake = FakeListing::numbered(6);
    fake.select({1, 2});
    ListingReports reports;
    reports.drag_on_item = 2;
    std::vector<Action> pending;
    apply_reports(fake.listing, reports, {}, pending);
    EXPECT_EQ(selected(fake.listing), (std::vector<size_t>{1, 2}));
    reports.drag_on_item = 5;
    apply_reports(fake.listing, reports, {}, pending);
    EXPECT_EQ(selected(fake.listing), (std::vector<size_t>{5}));
    EXPECT_EQ(pending, (std::vector<Action>{Action::DragOut{}, Action::DragOut{}}));
}

TEST(Reports, BackgroundClickClearsOnlyWithoutModifiers) {
    for (auto [shift, command, cleared] :
         {std::tuple{false, false, true}, {true, false, false}, {false, true, false}}) {
        FakeListing fake = FakeListing::numbered(4);
        fake.select({1, 3});
        fake.listing.anchor = 1;
        PointerFacts pointer;
        pointer.background_clicked = true;
        pointer.modifiers = {shift, command};
        std::vector<Action> pending;
        apply_reports(fake.listing, {}, pointer, pending);
        EXPECT_EQ(fake.listing.selection.empty(), cleared) << shift << command;
        EXPECT_EQ(fake.listing.anchor, 1u);  // anchor and cursor stay
    }
}

TEST(Reports, RowsPastTheListingAreIgnored) {
    FakeListing fake = FakeListing::numbered(3);
    ListingReports reports;
    reports.primary_click = 3;
    reports.secondary_click = 7;
    reports.drag_on_item = 9;
    std::vector<Action> pending;
    apply_reports(fake.listing, reports, {}, pending);
    EXPECT_TRUE(fake.listing.selection.empty());
    EXPECT_TRUE(pending.empty());
}

// A marquee driven frame by frame: rows drawn from `first_row` with their top at screen y `top`.
struct Drag {
    FakeListing fake;
    MarqueeState marquee;
    ListingReports reports;
    explicit Drag(size_t rows, size_t first_row = 0, double top = 100) : fake(FakeListing::numbered(rows)) {
        reports.first_row = first_row;
        reports.first_top = top;
    }
    // The press at (x, y) and its drag start, on the background.
    void start(double x, double y, vitrine::viewer::Modifiers modifiers = {}) {
        PointerFacts pointer{Point{x, y}, Point{x, y}, true, true, false, modifiers};
        run_marquee(marquee, fake.listing, reports, pointer, PITCH);
    }
    std::optional<Band> move(double x, double y, bool down = true) {
        PointerFacts pointer{Point{0, 0}, Point{x, y}, down, false, false, {}};
        return run_marquee(marquee, fake.listing, reports, pointer, PITCH);
    }
};

TEST(Marquee, DetailsTable) {
    // Rows 0..9 drawn from y 100, 28 points apart: row r spans 100 + 28r .. 128 + 28r.
    struct Case {
        const char* what;
        std::vector<size_t> before;
        vitrine::viewer::Modifiers modifiers;
        double from_y, to_y;
        std::vector<size_t> after;
        std::optional<size_t> cursor;
    };
    const Case cases[] = {
        {"upward from below the last row", {}, {}, 500, 100 + 28 * 6 + 5, {6, 7, 8, 9}, 6},
        {"a plain marquee replaces the selection", {0, 1}, {}, 100 + 28 * 3, 100 + 28 * 4, {3, 4}, 3},
        {"Shift adds to it", {0, 1}, {true, false}, 100 + 28 * 3, 100 + 28 * 4, {0, 1, 3, 4}, 3},
        {"Command toggles against it", {3, 8}, {false, true}, 100 + 28 * 2, 100 + 28 * 4, {2, 4, 8}, 2},
        {"above the first row up to row 1", {}, {}, 20, 100 + 28 * 1, {0, 1}, 0},
        {"wholly below the rows", {5}, {}, 500, 600, {}, std::nullopt},
        {"wholly above row 0", {5}, {}, 10, 50, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        Drag drag(10);
        for (size_t row : c.before) drag.fake.listing.selection.insert(row);
        drag.start(50, c.from_y, c.modifiers);
        drag.move(60, c.to_y);
        EXPECT_EQ(selected(drag.fake.listing), c.after) << c.what;
        EXPECT_EQ(drag.fake.listing.cursor, c.cursor) << c.what;
        if (c.cursor) EXPECT_EQ(drag.fake.listing.anchor, c.cursor) << c.what;
    }
}

TEST(Marquee, MovingBackShrinksAndReleasingKeepsTheLastSelection) {
    Drag drag(10);
    drag.fake.listing.selection.insert(0);
    drag.start(50, 100 + 28 * 2 + 1, {true, false});
    drag.move(50, 100 + 28 * 7 + 1);
    EXPECT_EQ(selected(drag.fake.listing), (std::vector<size_t>{0, 2, 3, 4, 5, 6, 7}));
    drag.move(50, 100 + 28 * 4 + 1);
    EXPECT_EQ(selected(drag.fake.listing), (std::vector<size_t>{0, 2, 3, 4}));
    // Crossing the origin upwards covers rows above it instead.
    drag.move(50, 100 + 28 * 1 + 1);
    EXPECT_EQ(selected(drag.fake.listing), (std::vector<size_t>{0, 1, 2}));
    EXPECT_TRUE(drag.marquee.active());
    // Released (or the pointer lost outside the window): the marquee ends, the selection stays.
    EXPECT_FALSE(drag.move(50, 900, false));
    EXPECT_FALSE(drag.marquee.active());
    EXPECT_EQ(selected(drag.fake.listing), (std::vector<size_t>{0, 1, 2}));
    EXPECT_FALSE(drag.move(50, 100 + 28 * 8));
    EXPECT_EQ(selected(drag.fake.listing), (std::vector<size_t>{0, 1, 2}));
}

TEST(Marquee, OriginStaysWithItsRowWhenTheViewScrolls) {
    Drag drag(1000);
    drag.start(50, 100 + 28 * 2 + 1);  // row 2
    // Scrolled by 10 rows: row 10 is now drawn first, at the top.
    drag.reports.first_row = 10;
    const auto band = drag.move(50, 100 + 28 * 3 + 1);  // row 13
    EXPECT_EQ(selected(drag.fake.listing).front(), 2u);
    EXPECT_EQ(selected(drag.fake.listing).back(), 13u);
    ASSERT_TRUE(band);
    EXPECT_DOUBLE_EQ(band->min.y, 100 + 28 * 2 + 1 - 28 * 10);  // above the view: the painter clips it
    // Without a first drawn row the marquee is not evaluated, and nothing changes.
    drag.reports.first_row.reset();
    EXPECT_FALSE(drag.move(50, 100));
    EXPECT_EQ(selected(drag.fake.listing).back(), 13u);
}

TEST(Marquee, ANewListingUnderTheMarqueeEndsIt) {
    Drag drag(10);
    drag.start(50, 100);
    drag.move(50, 200);
    drag.fake.listing.selection.reset(4);
    EXPECT_FALSE(drag.move(50, 250));
    EXPECT_FALSE(drag.marquee.active());
    EXPECT_TRUE(drag.fake.listing.selection.empty());
}

TEST(Marquee, FarRowsAreMarkedAndUnmarkedExactly) {
    // Row positions far down are kept in double precision (bench/table measures the cost per frame).
    Drag drag(100'000);
    drag.start(50, 100);
    drag.move(50, 100 + 28.0 * 99'999);
    EXPECT_EQ(drag.fake.listing.selection.size(), 100'000u);
    drag.move(50, 100 + 28.0 * 50'000 + 1);
    EXPECT_EQ(drag.fake.listing.selection.size(), 50'001u);
    EXPECT_TRUE(drag.fake.listing.selection.contains(50'000));
    EXPECT_FALSE(drag.fake.listing.selection.contains(50'001));
}

TEST(Marquee, GridCoverOfColumnsAndRows) {
    // Cells of 112 by 108 from the grid origin; 4 columns, 3 grid rows.
    struct Case {
        const char* what;
        Point a, b;
        std::optional<GridCover> cover;
    };
    const Case cases[] = {
        {"one cell", {10, 10}, {20, 20}, GridCover{{0, 0}, {0, 0}}},
        {"right of the last column", {500, 10}, {460, 200}, std::nullopt},
        {"reaching back into the last column", {500, 10}, {440, 200}, GridCover{{3, 3}, {0, 1}}},
        {"above the grid", {10, -50}, {300, -1}, std::nullopt},
        {"below the last grid row", {10, 330}, {300, 400}, std::nullopt},
        {"from outside across everything", {-20, -20}, {900, 900}, GridCover{{0, 3}, {0, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(grid_cover(c.a, c.b, 4, 3), c.cover) << c.what;
    EXPECT_EQ(grid_cover({0, 0}, {10, 10}, 0, 3), std::nullopt);
}

TEST(EdgeAutoscroll, HalfTheDistancePastAnEdgeAtMostThirty) {
    struct Case {
        bool active;
        std::optional<float> y;
        float scroll;
    };
    const Case cases[] = {
        {true, 90, 5},     // 10 above the top: earlier rows
        {true, 500, -30},  // 100 below the bottom, clamped
        {true, 420, -10},  // 20 below
        {true, 250, 0},    // inside
        {true, 100, 0},    // on the edge
        {false, 0, 0},     // no marquee
        {true, std::nullopt, 0},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(edge_autoscroll(c.active, c.y, 100, 400), c.scroll) << c.y.value_or(-1);
}

}  // namespace
