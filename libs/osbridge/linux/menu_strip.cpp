/*
 * Keeps the menus as plain data in two flat lists, one of menus and one of entries, instead of
 * building native ones. Handles are positions in these lists, and each menu holds the handles of
 * its entries in order. A submenu therefore has to be created before the entry that opens it is
 * appended.
 */
#include "osbridge/linux/menu_strip.hpp"

namespace osbridge::menubar {

std::unique_ptr<Backend> native_backend(std::string application_name) {
    return std::make_unique<StripBackend>(std::move(application_name));
}

// Clearing the lists makes all earlier handles stale, as numbering starts again at 0.
void StripBackend::remove_top_menus() {
    // A rebuild replaces every menu, so nothing built before stays reachable.
    top_.clear();
    menus_.clear();
    entries_.clear();
}

Backend::Menu StripBackend::create_menu(std::string_view title) {
    menus_.push_back(StripMenu{.title = std::string(title), .entries = {}});
    return static_cast<Menu>(menus_.size() - 1);
}

// Copies the spec into a new entry and returns its position; an unknown menu or submenu is refused
// before anything changes.
std::expected<Backend::Entry, std::string> StripBackend::append(Menu menu, const EntrySpec& spec) {
    if (menu >= menus_.size()) return std::unexpected("no such menu");
    if (spec.kind == Kind::Submenu && spec.submenu >= menus_.size()) return std::unexpected("no such submenu");
    StripEntry entry{.kind = spec.kind,
                     .title = spec.title,
                     .id = spec.id,
                     .enabled = spec.enabled,
                     .checked = spec.checked,
                     .key = spec.key,
                     .submenu = spec.submenu,
                     .predefined = spec.predefined};
    // Predefined entries get their title here, whatever the spec says.
    if (spec.kind == Kind::Predefined) {
        // Services, Hide Others and Show All have nothing to act on here.
        switch (spec.predefined) {
            case 0: entry.title = "Services", entry.enabled = false; break;
            case 1: entry.title = "Hide " + application_name_; break;
            case 2: entry.title = "Hide Others", entry.enabled = false; break;
            case 3: entry.title = "Show All", entry.enabled = false; break;
            case 4: entry.title = "Quit " + application_name_; break;
            case 5: entry.title = "Minimize"; break;
            case 6: entry.title = "Zoom"; break;
            default: entry.title = "Bring All to Front"; break;
        }
    }
    entries_.push_back(std::move(entry));
    auto handle = static_cast<Entry>(entries_.size() - 1);
    menus_[menu].entries.push_back(handle);
    return handle;
}

}  // namespace osbridge::menubar
