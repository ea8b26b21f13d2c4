/*
 * Turns one frame's key presses into listing changes and queued commands. run_listing_keys first
 * lets each binding claim at most one press through take_press, then carries out the matches in
 * table order, whatever order the keys were pressed in. Cursor moves, filter changes and path bar
 * requests act on the listing at once, while the remaining actions are appended to commands for
 * the caller.
 */
#include "vitrine/viewer/keys.hpp"

#include <algorithm>
#include <cstdint>

namespace vitrine::viewer {

// Order matters because a binding without Shift also accepts a shifted press. "delete_perm" has to
// precede "delete", or Shift+Delete would be taken as a plain delete. The plain "down" takes the
// first Shift+Down, leaving the shifted row to catch a second one in the same frame.
const std::array<KeyBinding, 26>& listing_bindings() {
    static const std::array<KeyBinding, 26> table = {{
        {"down", Key::Down},
        {"down", Key::Down, false, false, true},
        {"up", Key::Up},
        {"up", Key::Up, false, false, true},
        {"left", Key::Left},
        {"right", Key::Right},
        {"pgdn", Key::PageDown},
        {"pgup", Key::PageUp},
        {"home", Key::Home},
        {"end", Key::End},
        {"enter", Key::Return},
        {"delete_perm", Key::Delete, false, false, true},
        {"delete", Key::Delete},
        {"view", Key::V, true},
        {"find_files", Key::F3},
        {"drives", Key::D, false, false, false, false, true},
        {"password", Key::P, false, false, false, false, true},
        {"rename", Key::F2},
        {"all", Key::A, false, false, false, false, true},
        {"find", Key::F, false, false, false, false, true},
        {"addr", Key::L, false, false, false, false, true},
        {"up_dir", Key::Backspace},
        {"refresh", Key::F5},
        {"open", Key::O, false, false, false, false, true},
        {"extract", Key::E, true},
        {"escape", Key::Escape},
    }};
    return table;
}

bool take_press(FrameKeys& keys, const KeyBinding& binding) {
    for (KeyPress& press : keys.presses) {
        if (press.consumed || press.key != binding.key) continue;
        if ((binding.shift && !press.shift) || (binding.alt && !press.alt)) continue;
        // Compared for equality, unlike Shift and Alt, so a bare D does not match "drives" and
        // Down with the command modifier does not match "down".
        if (press.command != binding.command) continue;
        press.consumed = true;
        return true;
    }
    return false;
}

namespace {

// The name views the static binding table, so it stays valid; shift is the frame's held state, not
// the press's own.
struct Matched {
    std::string_view name;
    bool shift;
};

// Targets are signed so that stepping up from row 0 goes negative and clamps to 0 rather than
// wrapping. An empty listing has to return first, as the clamp's upper bound would be -1, below
// its lower one.
void move_cursor(Listing& listing, size_t count, int64_t target, bool shift) {
    if (count == 0) return;
    size_t t = size_t(std::clamp<int64_t>(target, 0, int64_t(count) - 1));
    select_row(listing, t, Modifiers{shift, false});
    listing.scroll_to = t;
}

}  // namespace

void run_listing_keys(Listing& listing, FrameKeys& keys, std::vector<ListingCommand>& commands) {
    if (keys.text_input) return;
    const bool shift = keys.shift;
    // One count serves all the moves: "escape", whose branch refilters the rows, comes last in the
    // table.
    const size_t count = listing.row_count();
    std::vector<Matched> matched;
    for (const KeyBinding& binding : listing_bindings())
        if (take_press(keys, binding)) matched.push_back({binding.name, shift});

    using Kind = ListingCommand::Kind;
    // In the grid, up and down jump a whole line of cells. The minimum of 1 keeps the cursor
    // moving when the column count is 0.
    const int64_t step = listing.grid_shown ? int64_t(std::max<size_t>(listing.grid_columns, 1)) : 1;
    for (const Matched& m : matched) {
        // Read anew for each match, since an earlier move in this frame may have changed the
        // cursor.
        const std::optional<int64_t> c =
            listing.cursor ? std::optional<int64_t>(int64_t(*listing.cursor)) : std::nullopt;
        const std::string_view name = m.name;
        // Without a cursor the move counts from row -1: a list lands on row 0, a grid of 4 columns
        // on row 3. With the cursor on 5 in that grid the target is 9, clamped to 7 if there are 8
        // rows.
        if (name == "down") move_cursor(listing, count, c ? *c + step : step - 1, m.shift);
        else if (name == "up") move_cursor(listing, count, c ? *c - step : 0, m.shift);
        else if (name == "left") {
            if (listing.grid_shown) move_cursor(listing, count, c ? *c - 1 : 0, m.shift);
        } else if (name == "right") {
            if (listing.grid_shown) move_cursor(listing, count, c ? *c + 1 : 0, m.shift);
        } else if (name == "pgdn") move_cursor(listing, count, c ? *c + 12 : 11, m.shift);
        else if (name == "pgup") move_cursor(listing, count, c ? *c - 12 : 0, m.shift);
        else if (name == "home") move_cursor(listing, count, 0, m.shift);
        else if (name == "end") move_cursor(listing, count, int64_t(count) - 1, m.shift);
        else if (name == "enter") {
            // The cursor alone is not enough: Escape empties the selection but leaves the cursor
            // where it was.
            if (listing.cursor && !listing.selection.empty()) commands.push_back({Kind::ActivateRow, *listing.cursor});
        } else if (name == "delete_perm")
            commands.push_back({listing.path_stack.empty() ? Kind::DeletePermanently : Kind::Delete});
        else if (name == "delete") commands.push_back({Kind::Delete});
        else if (name == "view") commands.push_back({Kind::ViewFile});
        else if (name == "find_files") commands.push_back({Kind::FindFiles});
        else if (name == "drives") commands.push_back({Kind::ShowDrives});
        else if (name == "password") commands.push_back({Kind::SetDefaultPassword});
        else if (name == "rename") {
            if (listing.cursor) commands.push_back({Kind::StartRename, *listing.cursor});
        } else if (name == "all") commands.push_back({Kind::SelectAll});
        else if (name == "find") listing.focus_filter_request = true;
        else if (name == "addr") {
            listing.edit_path_request = true;
            // The location text is refreshed first because the address field starts as a copy of
            // it.
            update_location_text(listing);
            listing.address_text = listing.location_text;
        } else if (name == "up_dir") commands.push_back({Kind::UpOneLevel});
        else if (name == "refresh") commands.push_back({Kind::Refresh});
        else if (name == "open") commands.push_back({Kind::OpenArchiveDialog});
        else if (name == "extract") commands.push_back({Kind::Extract, 0, 0});
        else if (name == "escape") {
            // Escape works in two stages: with a filter set it clears only that and rebuilds the
            // rows, and the next press clears the selection.
            if (!listing.filter_text.empty()) {
                listing.filter_text.clear();
                filter_and_sort_rows(listing);
            } else {
                listing.selection.clear();
            }
        }
    }
}

}  // namespace vitrine::viewer
