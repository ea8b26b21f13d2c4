// The listing in the central panel: the key commands first, then the rows. Drawing only; the state
// and decisions live in vitrine::viewer.
#pragma once

#include <span>
#include <vector>

#include "vitrine/viewer/keys.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::table {

// Draws the listing of the window filling the remaining area. `menu_taken` are the command-key
// presses the menu strip's accelerators took this frame; they are not matched again. Clicks select
// through viewer::select_row; a double click and the keys queue commands for the dispatcher.
void listing_panel(viewer::Listing& listing, std::span<const viewer::Key> menu_taken,
                   std::vector<viewer::ListingCommand>& commands);

}  // namespace vitrine::table
