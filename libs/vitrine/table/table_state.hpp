// What the listing's table keeps between frames in its window: the rename being edited, the live
// marquee, the context menu's cached inputs, the scroll position and the pointer's press.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "vitrine/table/marquee.hpp"
#include "vitrine/table/queries.hpp"
#include "vitrine/table/scroll.hpp"

namespace vitrine::table {

// A rename in progress: made for Action::StartRename with the row's name, removed when its
// Action::CommitRename is handled.
struct RenameEdit {
    std::string text;
    size_t row = 0;
    bool focus_pending = true;  // the field asks for the keyboard once
};

struct TableState {
    std::optional<RenameEdit> rename;
    MarqueeState marquee;
    MenuInputCache menu_inputs;
    ScrollPosition scroll;
    // The primary press under way: whether it was the second of a double click, and whether its
    // drag was reported already (a drag starts once per press).
    bool double_press = false;
    bool drag_reported = false;
    // The grid's names as cut to fit their box, by name and box width in pixels: a long name costs
    // its search once, not every frame.
    std::map<std::pair<std::string, float>, std::pair<std::string, bool>, std::less<>> grid_names;
};

}  // namespace vitrine::table
