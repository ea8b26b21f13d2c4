// The toolbar: the row of large command buttons at the top of a window in its normal layout, with
// the drop-down of further extract commands. Everything it shows is derived from the window each
// frame.
#pragma once

#include <string>
#include <vector>

#include "vitrine/menu/model.hpp"

namespace vitrine::menu {

// What decides which buttons are enabled.
struct ToolbarFacts {
    bool archive_open = false;
    bool selection = false;
    // On the disk, true; with one archive open, whether its format is modified in place; deeper, false.
    bool can_modify = false;
    // With an archive open, true; on the disk, whether the selection holds archives.
    bool has_targets = false;
    bool shrink_possible = false;
    std::string folder_name;
    bool operator==(const ToolbarFacts&) const = default;
};

ToolbarFacts toolbar_facts(const WindowFacts& window);

// The six entries of the drop-down, in order.
struct ExtractOption {
    const char* icon;
    std::string label;
    viewer::ExtractMode mode;
    bool enabled;
};
std::vector<ExtractOption> extract_options(const std::string& folder_name, bool shrink_possible);

// Draws the toolbar row in the current panel and appends the actions clicked in it.
void toolbar(const WindowFacts& window, std::vector<Action>& pending);

// The toolbar in its panel across the window: filled with palette entry 0, margins 10 points left
// and right and 4 top and bottom.
void toolbar_panel(const WindowFacts& window, std::vector<Action>& pending);

// The drop-down's content.
void extract_options_menu(const std::string& folder_name, bool shrink_possible, std::vector<Action>& clicked);

}  // namespace vitrine::menu
