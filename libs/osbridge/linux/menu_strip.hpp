// Linux has no application menu bar: each window draws its menus as a strip of its own from the
// state this backend keeps; a choice reaches the GUI the way a native menu event does.
#pragma once

#include <string>
#include <vector>

#include "osbridge/menubar.hpp"

namespace osbridge::menubar {

struct StripEntry {
    Backend::Kind kind = Backend::Kind::Item;
    std::string title;
    std::string id;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> key;
    Backend::Menu submenu = 0;
    uint8_t predefined = 0;
};

struct StripMenu {
    std::string title;
    std::vector<Backend::Entry> entries;
};

class StripBackend final : public Backend {
public:
    explicit StripBackend(std::string application_name) : application_name_(std::move(application_name)) {}

    void remove_top_menus() override;
    Menu create_menu(std::string_view title) override;
    void append_top_menu(Menu menu) override { top_.push_back(menu); }
    std::expected<Entry, std::string> append(Menu menu, const EntrySpec& spec) override;
    void set_role_menu(Menu, Role) override {}
    void set_title(Entry entry, std::string_view title) override { entries_.at(entry).title = title; }
    void set_enabled(Entry entry, bool enabled) override { entries_.at(entry).enabled = enabled; }
    void set_checked(Entry entry, bool checked) override { entries_.at(entry).checked = checked; }
    void make_main_menu() override {}

    // The menus of the bar, left to right.
    const std::vector<Menu>& top_menus() const { return top_; }
    const StripMenu& menu(Menu menu) const { return menus_.at(menu); }
    const StripEntry& entry(Entry entry) const { return entries_.at(entry); }
    // Every built entry by its handle, 0 upwards; null past the last.
    const StripEntry* entry_or_null(Entry entry) const { return entry < entries_.size() ? &entries_[entry] : nullptr; }

private:
    std::string application_name_;
    std::vector<StripMenu> menus_;
    std::vector<StripEntry> entries_;
    std::vector<Menu> top_;
};

}  // namespace osbridge::menubar
