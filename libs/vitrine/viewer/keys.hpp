// The listing's keyboard commands: a fixed table of bindings matched against one frame's presses,
// moving the cursor, setting the path bar's requests or queueing commands for the dispatcher.
// No GUI code: the drawing layer hands in the frame's presses.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vitrine/viewer/listing.hpp"

namespace vitrine::viewer {

enum class Key : uint8_t {
    Down,
    Up,
    Left,
    Right,
    PageDown,
    PageUp,
    Home,
    End,
    Return,
    Delete,
    Backspace,
    Escape,
    F2,
    F3,
    F5,
    A,
    D,
    E,
    F,
    L,
    O,
    P,
    V,
};

struct KeyBinding {
    std::string_view name;
    Key key;
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;
    bool command = false;  // the platform's command modifier: Ctrl on Linux
};

// The 26 bindings in matching order.
const std::array<KeyBinding, 26>& listing_bindings();

// One key press of the frame. `command` is the platform's command modifier as held at the press.
struct KeyPress {
    Key key;
    bool alt = false;
    bool shift = false;
    bool command = false;
    bool consumed = false;  // taken already, by a binding or by the menu strip's accelerators
};

struct FrameKeys {
    std::vector<KeyPress> presses;
    bool shift = false;       // held now
    bool text_input = false;  // a text field of the window is being edited
};

// Takes the first unconsumed press the binding matches: Shift and Alt are required when the binding
// asks for them and tolerated when it does not; Command must be held exactly when asked for.
bool take_press(FrameKeys& keys, const KeyBinding& binding);

// The commands the keys queue for the window's dispatcher.
struct ListingCommand {
    enum class Kind : uint8_t {
        ActivateRow,
        DeletePermanently,
        Delete,
        ViewFile,
        FindFiles,
        ShowDrives,
        SetDefaultPassword,
        StartRename,
        SelectAll,
        UpOneLevel,
        Refresh,
        OpenArchiveDialog,
        Extract,
    };
    Kind kind;
    size_t row = 0;    // ActivateRow, StartRename
    uint8_t mode = 0;  // Extract: 0 the extract dialog
    bool operator==(const ListingCommand&) const = default;
};

// Matches the bindings against the frame's presses (nothing while a text field is edited) and carries
// out the matched ones in order.
void run_listing_keys(Listing& listing, FrameKeys& keys, std::vector<ListingCommand>& commands);

}  // namespace vitrine::viewer
