// The listing in the central panel: the key commands first, then the empty state or the details
// table, then what the pointer did applied to the selection. Drawing only; the state and decisions
// live in vitrine::viewer and in the table's pure models.
#pragma once

#include <span>
#include <vector>

#include "vitrine/table/grid_view.hpp"
#include "vitrine/table/table_state.hpp"
#include "vitrine/viewer/action.hpp"
#include "vitrine/viewer/keys.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::table {

// The view preferences the listing follows.
struct ListingPrefs {
    bool grid = false;
    bool details = false;                       // CRC, Method and Attributes inside an archive
    const GridSources* grid_sources = nullptr;  // the grid is drawn only with them
};

// The action a key command queues.
viewer::Action key_action(const viewer::ListingCommand& command);

// Draws the listing of the window filling the remaining area. `menu_taken` are the command-key
// presses the menu strip's accelerators took this frame; they are not matched again. Everything the
// listing asks of the window goes to `pending` as actions.
void listing_panel(viewer::Listing& listing, TableState& state, ListingPrefs prefs,
                   std::span<const viewer::Key> menu_taken, std::vector<viewer::Action>& pending);

}  // namespace vitrine::table
