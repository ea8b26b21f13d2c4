// The menu bar of an archive window as data: the seven menus with their entries, labels, accelerator
// texts, commands and states; their conversion into the native bar's node list, numbered so that a
// click leads back to its command; and what a chosen command does. Rebuilt every frame; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "arkiv/format.hpp"
#include "osbridge/menubar.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/viewer/action.hpp"

namespace vitrine::host {
class Host;
}

namespace vitrine::menu {

using viewer::Action;

struct SetTheme {
    settings::Theme theme = settings::Theme::System;
    bool operator==(const SetTheme&) const = default;
};
struct ToggleHiddenFiles {
    bool operator==(const ToggleHiddenFiles&) const = default;
};
using MenuCommand = std::variant<Action, SetTheme, ToggleHiddenFiles>;

struct MenuEntry;
using EntryList = std::vector<MenuEntry>;

struct MenuItem {
    std::string label;
    MenuCommand command;
    std::optional<std::string_view> accelerator;
    bool enabled = true;
};
struct MenuCheck {
    MenuCommand command;
    std::string_view label;
    bool checked = false;
};
struct MenuSubmenu {
    std::string_view label;
    EntryList children;
};
struct MenuNote {
    std::string_view label;
};
struct MenuPredefined {
    uint8_t kind = 0;  // the kinds of osbridge::menubar::Predefined
};
struct MenuSeparator {};

struct MenuEntry {
    std::variant<MenuItem, MenuCheck, MenuSubmenu, MenuNote, MenuPredefined, MenuSeparator> value;
};

struct TopMenu {
    std::string_view title;
    EntryList entries;
    std::optional<osbridge::menubar::Role> role;
};

// What the menus and the toolbar read of their window, gathered once per frame.
struct WindowFacts {
    size_t open_levels = 0;                      // archive levels on the path stack; 0 on a folder on disk
    std::optional<arkiv::Format> single_format;  // the archive's format when exactly one level is open
    std::vector<size_t> selection;               // selected row indices, ascending
    bool has_archive_targets = false;            // archives_for_command gives at least one archive
    bool selection_is_archives = false;          // shrink-extraction is possible
    std::string extract_folder_label;            // the folder name "Extract to" proposes
};

std::vector<TopMenu> build_menu_model(const WindowFacts& window, const settings::Settings& settings);

// A remembered path's label: its last name component ("Backup" for "/Volumes/Backup/"), or the whole
// path when it has none ("/").
std::string display_name(const std::filesystem::path& path);

// Converts entries into nodes; each Item and Check gets the id "{window}:{k}", k its command's
// position in `commands`, where the command is appended.
osbridge::menubar::NodeList to_menu_nodes(const EntryList& entries, uint64_t window_id,
                                          std::vector<MenuCommand>& commands);

// The whole bar: one Submenu node per menu, numbered from 0 into `commands` (cleared first).
osbridge::menubar::NodeList bar_nodes(const std::vector<TopMenu>& model, uint64_t window_id,
                                      std::vector<MenuCommand>& commands);

// Carries out a chosen command: an Action goes to the frame's pending actions; the theme and the
// hidden-files switch change the settings, which are saved (a failure left in settings_error).
void apply_menu_command(host::Host& host, settings::Settings& settings, std::optional<std::string>& settings_error,
                        const MenuCommand& command, std::vector<Action>& pending);

}  // namespace vitrine::menu
