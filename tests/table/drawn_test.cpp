// The listing drawn in a toolkit context without a window: clicks on the header and rows, the
// rename field and the context menu, with the pointer placed by the table's own geometry.
#include <gtest/gtest.h>

#include <vector>

#include "../vitrine/headless.hpp"
#include "fake_listing.hpp"
#include "vitrine/table/columns.hpp"
#include "vitrine/table/details_table.hpp"
#include "vitrine/table/listing_panel.hpp"

namespace {

using namespace vitrine::table;
using table_test::FakeListing;
using vitrine::viewer::Action;

class DrawnListing : public ::testing::Test {
protected:
    headless::Context ui;
    FakeListing fake = FakeListing::numbered(8);
    TableState state;
    std::vector<Action> pending;

    std::function<void()> draw() {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 600));
            ImGui::Begin("window", nullptr, ImGuiWindowFlags_NoDecoration);
            listing_panel(fake.listing, state, {}, {}, pending);
            ImGui::End();
        };
    }
    void frame() { ui.frame(draw()); }
    ImGuiTable& table() { return *ImGui::GetCurrentContext()->Tables.GetByIndex(0); }
    // A point on a column's header button (at the start of its cell), and the middle of a row's name
    // cell, from the last frame's layout.
    ImVec2 header(ListingColumn column) {
        const ImGuiTableColumn& c = table().Columns[int(column)];
        return ImVec2(c.MinX + 16, table().OuterRect.Min.y + HEADER_HEIGHT / 2);
    }
    ImVec2 row(size_t index) {
        const ImGuiTableColumn& c = table().Columns[0];
        return ImVec2((c.MinX + c.MaxX) / 2,
                      table().OuterRect.Min.y + HEADER_HEIGHT + ROW_HEIGHT * float(index) + ROW_HEIGHT / 2);
    }
    void click(ImVec2 at) { ui.click(at, draw()); }
    void right_click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[1] = true;
        frame();
        io.MouseDown[1] = false;
        frame();
    }
    size_t count(const Action& wanted) const { return size_t(std::ranges::count(pending, wanted)); }
    bool menu_open() const { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }
};

TEST_F(DrawnListing, TwoClicksOnTheSizeHeaderSortTwice) {
    frame();
    click(header(ListingColumn::Size));
    EXPECT_EQ(pending, (std::vector<Action>{Action::SortBy{ListingColumn::Size}}));
    // The window sorts by it; the button keeps its id with the glyph changed, so the next click counts.
    fake.listing.sort_column = ListingColumn::Size;
    click(header(ListingColumn::Size));
    fake.listing.sort_ascending = false;
    frame();
    EXPECT_EQ(count(Action::SortBy{ListingColumn::Size}), 2u);
    EXPECT_EQ(pending.size(), 2u);
}

TEST_F(DrawnListing, DoubleClickActivatesOnceAndATripleClickEndsInASingleClick) {
    frame();
    click(row(2));
    EXPECT_EQ(fake.listing.selection.members(), (std::vector<size_t>{2}));
    EXPECT_TRUE(pending.empty());
    click(row(2));
    EXPECT_EQ(pending, (std::vector<Action>{Action::ActivateRow{2}}));
    // The third click of a triple click is a single click: it selects, and opens nothing more.
    fake.listing.selection.clear();
    click(row(2));
    EXPECT_EQ(pending.size(), 1u);
    EXPECT_EQ(fake.listing.selection.members(), (std::vector<size_t>{2}));
}

TEST_F(DrawnListing, SecondaryClickSelectsAnUnselectedRowAndKeepsASelection) {
    frame();
    fake.select({1, 3});
    right_click(row(3));
    EXPECT_EQ(fake.listing.selection.members(), (std::vector<size_t>{1, 3}));
    EXPECT_TRUE(menu_open());
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    ImGui::ClosePopupsOverWindow(nullptr, false);
    frame();
    right_click(row(5));
    EXPECT_EQ(fake.listing.selection.members(), (std::vector<size_t>{5}));
    EXPECT_TRUE(pending.empty());
}

TEST_F(DrawnListing, AMenuItemQueuesOneActionAndClosesTheMenu) {
    frame();
    right_click(row(4));
    ASSERT_TRUE(menu_open());
    // "Open" is the menu's first item: its text starts at the popup's content.
    ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    const ImVec2 open(popup->DC.CursorStartPos.x + 20, popup->DC.CursorStartPos.y + ImGui::GetTextLineHeight() / 2);
    click(open);
    EXPECT_EQ(pending, (std::vector<Action>{Action::ActivateRow{4}}));
    EXPECT_FALSE(menu_open());
    frame();
    EXPECT_EQ(pending.size(), 1u);
}

TEST_F(DrawnListing, OnlyEnterCommitsTheRename) {
    struct Case {
        const char* how;
        bool ok;
    };
    for (const Case& c : {Case{"Enter", true}, Case{"Escape", false}, Case{"a click on another row", false}}) {
        pending.clear();
        state.rename = RenameEdit{"f1", 1, true};
        frame();
        frame();  // the field takes the keyboard
        EXPECT_FALSE(state.rename->focus_pending);
        ui.type("x", draw());
        if (std::string_view(c.how) == "Enter") ui.key(headless::Enter, draw());
        else if (std::string_view(c.how) == "Escape") ui.key(headless::Escape, draw());
        else click(row(5));
        ASSERT_EQ(pending.size(), 1u) << c.how;
        const auto* commit = std::get_if<Action::CommitRename>(&pending.front().value);
        ASSERT_NE(commit, nullptr) << c.how;
        EXPECT_EQ(commit->commit, c.ok) << c.how;
        EXPECT_EQ(commit->row, 1u);
        if (c.ok) EXPECT_EQ(commit->name, "x");  // the field takes the keyboard with its text selected
        state.rename.reset();                    // the dispatcher's part
        frame();
    }
}

TEST_F(DrawnListing, EmptyListingShowsItsStateAndDrawsNoTable) {
    FakeListing empty({});
    ui.frame([&] {
        ImGui::Begin("window");
        listing_panel(empty.listing, state, {}, {}, pending);
        ImGui::End();
    });
    EXPECT_EQ(ImGui::GetCurrentContext()->Tables.GetAliveCount(), 0);
}

}  // namespace
