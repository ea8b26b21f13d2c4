/*
 * Feeds key presses to a small listing and checks what they change and what they ask for. Moves,
 * Escape and the path bar requests act on the listing directly, while actions such as deleting or
 * renaming come back as queued commands. `Window` builds the listing and `press` runs one frame of
 * presses through `run_listing_keys`, returning that frame's commands. The table tests build a new
 * `Window` for each case, so no cursor or selection carries over to the next one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fake_window.hpp"
#include "testkit.hpp"
#include "vitrine/viewer/keys.hpp"

using namespace viewer_test;
using vitrine::viewer::Key;
using vitrine::viewer::KeyPress;
using Kind = vitrine::viewer::ListingCommand::Kind;

namespace {

// Holds everything one listing needs. The temporary folder is made only for disk listings and is
// kept here so that it lasts as long as the rows showing it.
struct Window {
    std::unique_ptr<testkit::TempDir> dir;
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    // Rows f100, f101, ... in an archive or in a disk folder.
    explicit Window(size_t rows, bool in_archive = true) {
        if (!in_archive) {
            dir = std::make_unique<testkit::TempDir>();
            // Counting from 100 keeps the names equally long for up to 900 rows, so row i is f(100
            // + i) in natural and in plain order.
            for (size_t i = 0; i < rows; ++i) testkit::write_file(*dir / ("f" + std::to_string(100 + i)), "");
            viewer::navigate_to(listing, app, services, dir->path());
            return;
        }
        std::vector<arkiv::Entry> entries;
        for (uint32_t i = 0; i < rows; ++i) entries.push_back(entry("f" + std::to_string(100 + i), i));
        open_entries(listing, app, services, std::move(entries));
    }
    // `shift` is the state for the whole frame and is separate from the flag inside each press.
    // The flag in the press is enough to match Shift+Delete; the test that extends a selection
    // sets both.
    std::vector<viewer::ListingCommand> press(std::vector<KeyPress> presses, bool shift = false,
                                              bool text_input = false) {
        viewer::FrameKeys keys{std::move(presses), shift, text_input};
        std::vector<viewer::ListingCommand> commands;
        viewer::run_listing_keys(listing, keys, commands);
        return commands;
    }
};

// These helpers fill `KeyPress` by position: after the key come alt, shift and command. Reordering
// those fields would silently change what each helper presses.
KeyPress plain(Key key) { return {key}; }
KeyPress shifted(Key key) { return {key, false, true}; }
KeyPress command(Key key) { return {key, false, false, true}; }
KeyPress alt(Key key) { return {key, true}; }

}  // namespace

TEST(ListingKeys, TheTableInMatchingOrder) {
    const auto& table = viewer::listing_bindings();
    ASSERT_EQ(table.size(), 26u);
    // The Shift entry has to stand before the plain one. Plain bindings accept Shift too, as
    // Shift+Down shows, so with "delete" first Shift+Delete would never reach "delete_perm".
    EXPECT_EQ(table[11].name, "delete_perm");
    EXPECT_TRUE(table[11].shift);
    EXPECT_EQ(table[12].name, "delete");
    EXPECT_EQ(table[25].name, "escape");
}

TEST(ListingKeys, CursorMoves) {
    struct Case {
        const char* what;
        size_t rows;
        // Empty means no cursor. The expected rows fit a start at -1: one step gives 0, a grid
        // step of 4 columns gives 3, and a page of 12 gives 11, cut to 4 when there are only 5
        // rows.
        std::optional<size_t> cursor;
        bool grid;
        KeyPress key;
        std::optional<size_t> after;
    };
    const Case cases[] = {
        {"Down without a cursor: the first row", 20, {}, false, plain(Key::Down), 0},
        {"Page Down without a cursor: row 11", 20, {}, false, plain(Key::PageDown), 11},
        {"Page Down with fewer rows: the last", 5, {}, false, plain(Key::PageDown), 4},
        {"Page Up clamps at 0", 20, 5, false, plain(Key::PageUp), 0},
        {"Down at the last row stays", 3, 2, false, plain(Key::Down), 2},
        {"Up at row 0 stays", 3, 0, false, plain(Key::Up), 0},
        {"End", 7, 1, false, plain(Key::End), 6},
        {"Home", 7, 4, false, plain(Key::Home), 0},
        {"grid Down moves by the columns", 20, 2, true, plain(Key::Down), 6},
        {"grid Down without a cursor: the first row's last cell", 20, {}, true, plain(Key::Down), 3},
        {"grid Left", 20, 2, true, plain(Key::Left), 1},
        {"Left is ignored in the details view", 20, 2, false, plain(Key::Left), 2},
        {"Ctrl+Down is no binding", 20, 2, false, command(Key::Down), 2},
        {"Alt+Down still moves", 20, 2, false, alt(Key::Down), 3},
        {"no rows: no move", 0, {}, false, plain(Key::Down), {}},
    };
    for (const Case& c : cases) {
        Window w(c.rows);
        w.listing.cursor = c.cursor;
        w.listing.grid_shown = c.grid;
        // Four columns take grid Down from row 2 to row 6. The details view cases get the same
        // value and still move by one row.
        w.listing.grid_columns = 4;
        EXPECT_TRUE(w.press({c.key}).empty()) << c.what;
        EXPECT_EQ(w.listing.cursor, c.after) << c.what;
        // A real move also scrolls to the new row and selects it alone. Cases that stay put are
        // left out, because their cursor was set by hand with nothing selected.
        if (c.after && c.after != c.cursor) {
            EXPECT_EQ(w.listing.scroll_to, c.after) << c.what;
            EXPECT_EQ(w.listing.selection.members(), std::vector<size_t>{*c.after}) << c.what;
        }
    }
}

TEST(ListingKeys, ShiftExtendsFromTheAnchor) {
    Window w(10);
    // A plain selection sets the anchor as well as the cursor, and both Shift steps below measure
    // from it.
    viewer::select_row(w.listing, 3, {});
    w.press({shifted(Key::End)}, true);
    // Rows 3 to 9.
    EXPECT_EQ(w.listing.selection.size(), 7u);
    EXPECT_EQ(w.listing.anchor, 3u);
    w.press({shifted(Key::Down), shifted(Key::Home)}, true);  // Shift+Down is the plain "down"
    // Down stays at row 9 and Home goes to row 0. The range is taken afresh from anchor 3, so rows
    // 4 to 9 drop out again.
    EXPECT_EQ(w.listing.selection.members(), (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(ListingKeys, Commands) {
    struct Case {
        const char* what;
        size_t rows;
        bool in_archive;
        KeyPress key;
        // Compared as a whole list, so a second command fails the case too: Shift+Delete on the
        // disk must not queue the ordinary Delete as well.
        std::vector<viewer::ListingCommand> queued;
    };
    const Case cases[] = {
        {"Shift+Delete on the disk: only the permanent deletion",
         3,
         false,
         shifted(Key::Delete),
         {{Kind::DeletePermanently}}},
        {"Shift+Delete in an archive deletes", 3, true, shifted(Key::Delete), {{Kind::Delete}}},
        {"Delete", 3, true, plain(Key::Delete), {{Kind::Delete}}},
        {"select all with no rows", 0, true, command(Key::A), {{Kind::SelectAll}}},
        {"refresh with no rows", 0, true, plain(Key::F5), {{Kind::Refresh}}},
        {"Alt+V views", 3, true, alt(Key::V), {{Kind::ViewFile}}},
        {"V alone is nothing", 3, true, plain(Key::V), {}},
        {"Alt+E opens the extract dialog", 3, true, alt(Key::E), {{Kind::Extract, 0, 0}}},
        {"Backspace goes up", 3, true, plain(Key::Backspace), {{Kind::UpOneLevel}}},
        {"Ctrl+O", 3, true, command(Key::O), {{Kind::OpenArchiveDialog}}},
        {"Ctrl+D", 3, true, command(Key::D), {{Kind::ShowDrives}}},
        {"Ctrl+P", 3, true, command(Key::P), {{Kind::SetDefaultPassword}}},
        {"F3", 3, true, plain(Key::F3), {{Kind::FindFiles}}},
        {"F2 without a cursor is nothing", 3, true, plain(Key::F2), {}},
        {"Return without a cursor is nothing", 3, true, plain(Key::Return), {}},
    };
    for (const Case& c : cases) {
        // No row is selected here. Delete is queued all the same, while F2 and Return need a
        // cursor.
        Window w(c.rows, c.in_archive);
        EXPECT_EQ(w.press({c.key}), c.queued) << c.what;
    }
}

TEST(ListingKeys, ReturnAndRenameTakeTheCursorRow) {
    Window w(5);
    viewer::select_row(w.listing, 2, {});
    // Both presses belong to one frame. Their commands come in press order and carry the cursor's
    // row.
    EXPECT_EQ(w.press({plain(Key::Return), plain(Key::F2)}),
              (std::vector<viewer::ListingCommand>{{Kind::ActivateRow, 2}, {Kind::StartRename, 2}}));
    // Escape without a filter empties the selection and keeps the cursor; Return then does nothing.
    w.press({plain(Key::Escape)});
    EXPECT_TRUE(w.listing.selection.empty());
    EXPECT_EQ(w.listing.cursor, 2u);
    EXPECT_TRUE(w.press({plain(Key::Return)}).empty());
}

TEST(ListingKeys, EscapeClearsTheFilter) {
    Window w(12);
    w.listing.filter_text = "f10";
    // Setting `filter_text` alone leaves the rows as they were. After this call 10 of the 12
    // remain, f100 to f109.
    viewer::filter_and_sort_rows(w.listing);
    viewer::select_row(w.listing, 1, {});
    w.press({plain(Key::Escape)});
    EXPECT_TRUE(w.listing.filter_text.empty());
    EXPECT_EQ(w.listing.row_count(), 12u);
    EXPECT_TRUE(w.listing.selection.empty());
    // Clearing a filter renumbers the rows, so the cursor goes too, unlike an Escape with no
    // filter set.
    EXPECT_FALSE(w.listing.cursor);
}

TEST(ListingKeys, PathBarRequests) {
    Window w(1);
    w.press({command(Key::F), command(Key::L)});
    EXPECT_TRUE(w.listing.focus_filter_request);
    EXPECT_TRUE(w.listing.edit_path_request);
    // Ctrl+L fills the edit field with the current location, so editing starts from there.
    EXPECT_EQ(w.listing.address_text, "/archives/test.zip");
}

TEST(ListingKeys, TakenPressesReachNothing) {
    Window w(5);
    viewer::select_row(w.listing, 1, {});
    // A text field being edited keeps every press.
    EXPECT_TRUE(w.press({plain(Key::Delete), plain(Key::Backspace), plain(Key::Down)}, false, true).empty());
    // Moves queue no command, so only the cursor can show that Down was held back as well.
    EXPECT_EQ(w.listing.cursor, 1u);
    // A press the menu strip's accelerator took is not matched again.
    KeyPress taken = command(Key::D);
    // Without this flag the same press queues `ShowDrives`, as the command table above shows.
    taken.consumed = true;
    EXPECT_TRUE(w.press({taken}).empty());
}
