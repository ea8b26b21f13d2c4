// The sidebar's drawing: the folder tree as a virtual list of 24-point rows.
#pragma once

#include <span>
#include <vector>

#include "vitrine/tree/model.hpp"
#include "vitrine/viewer/action.hpp"

namespace vitrine::tree {

// Draws the rows (only those in view) and gives what a click on one asked for; at most one click a
// frame, so at most one toggle.
RowClick draw_tree_rows(std::span<const TreeRow> rows, size_t innermost);

// The tree of the window's location inside the left panel: built from the cache, drawn, the toggle
// applied after the rows, a navigation queued as Action::GoToCrumb.
void sidebar(viewer::Listing& listing, SidebarState& state, bool show_hidden, std::vector<viewer::Action>& actions);

}  // namespace vitrine::tree
