// The entry context menu of a row or grid cell: which items it shows is a pure list; drawing it
// queues the clicked item's one action and closes the menu.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vitrine/viewer/action.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::table {

// One line of the menu: a separator (no label), or a glyph, a label and the action it queues.
// `shrink` items are the pair drawn in a group that is disabled unless shrink-extract is possible.
struct MenuEntry {
    std::string glyph;
    std::string label;
    std::optional<viewer::Action> action;
    bool enabled = true;
    bool shrink = false;
    bool separator() const { return !action; }
    bool operator==(const MenuEntry&) const = default;
};

// What the row or cell hands the menu.
struct MenuItemFacts {
    size_t row = 0;
    std::string_view name;
    bool is_folder = false;
    bool on_disk = false;
    std::filesystem::path disk_path;  // a disk item's path
};

struct MenuFlags {
    bool in_archive = false;
    bool can_modify = false;
    bool selection_is_archives = false;  // the shrink pair inside an archive
    std::string extract_folder_label;
};

std::vector<MenuEntry> entry_menu(const MenuItemFacts& item, const MenuFlags& flags);

// A button "{glyph}  {label}": clicked, it queues the action and closes the menu; else it drops it.
void context_menu_item(std::vector<viewer::Action>& pending, std::string_view glyph, std::string_view label,
                       viewer::Action action);

// Fills the open popup with the entries.
void entry_context_menu(const std::vector<MenuEntry>& entries, std::vector<viewer::Action>& pending);

}  // namespace vitrine::table
