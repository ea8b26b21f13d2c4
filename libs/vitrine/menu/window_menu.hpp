// A window's menu bar through the frame: the commands chosen since the last frame carried out, the
// model built and handed to the native bar, and (on Linux) the bar drawn as a strip at the top of
// the window with its key equivalents taken from the keyboard.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "osbridge/menubar.hpp"
#include "vitrine/menu/model.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::menu {

struct WindowMenu {
    std::optional<osbridge::menubar::MenuBar> bar;  // made at the window's first normal frame
    std::vector<MenuCommand> commands;              // the last conversion's command table
};

// What the menus and the toolbar read of the window this frame.
WindowFacts window_facts(window::ArchiveWindow& window, app::AppShared& shared);

// The window frame's menu step, before its panels. `queued` holds the command numbers the window
// took from menu events; they index the previous frame's table and are consumed.
float update_window_menu(WindowMenu& menu, host::Host& host, uint64_t window_id, std::vector<uint64_t>& queued,
                         const WindowFacts& facts, settings::Settings& settings,
                         std::optional<std::string>& settings_error, std::vector<Action>& pending);

// Draws the bar as a strip across the top of the window; a choice goes to the menu-event hook. The
// height it took, screen units.
float draw_menu_strip(osbridge::menubar::MenuBar& bar, host::Host& host);

// Posts the id of the enabled item whose key equivalent was pressed in the window being drawn and
// takes the key away from the rest of the frame; true when one matched.
bool take_key_equivalent(osbridge::menubar::MenuBar& bar);

}  // namespace vitrine::menu
