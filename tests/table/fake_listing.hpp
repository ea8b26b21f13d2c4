// Listings made by hand for the table's tests: rows from names, on the disk or inside an archive,
// with no folder read and no archive opened.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "arkiv/format.hpp"
#include "vitrine/viewer/listing.hpp"

namespace table_test {

struct Item {
    std::string name;
    bool folder = false;
};

class FakeListing {
public:
    vitrine::viewer::Listing listing;

    // Disk rows in /work/folder, shown in the order given.
    explicit FakeListing(std::vector<Item> items) {
        listing.current_folder = "/work/folder";
        for (Item& item : items) {
            names_.push_back(std::move(item.name));
            listing.disk_names.push_back(names_.back());
            listing.disk_paths.push_back(listing.current_folder / names_.back());
            vitrine::viewer::Row row;
            row.name = names_.back();
            row.is_folder = item.folder;
            row.on_disk = true;
            row.disk_slot = uint32_t(listing.all_rows.size());
            listing.all_rows.push_back(row);
        }
        show_all();
    }
    // Rows of count files named "f{i}".
    static FakeListing numbered(size_t count) {
        std::vector<Item> items;
        for (size_t i = 0; i < count; ++i) items.push_back({"f" + std::to_string(i)});
        return FakeListing(std::move(items));
    }

    // Opens a level over the rows, as a loaded archive would be.
    FakeListing& in_archive(std::string name, arkiv::Format format, std::optional<arkiv::Format> inner = {}) {
        vitrine::viewer::ArchiveLevel& level = listing.path_stack.emplace_back();
        level.name = name;
        level.path = "/work/folder/" + name;
        level.info.format = format;
        level.info.inner = inner;
        for (auto& row : listing.all_rows) {
            row.on_disk = false;
            row.entry = 0;
        }
        return *this;
    }

    FakeListing& select(std::initializer_list<size_t> rows) {
        for (size_t row : rows) listing.selection.insert(row);
        return *this;
    }

private:
    void show_all() {
        listing.rows.clear();
        for (uint32_t i = 0; i < listing.all_rows.size(); ++i) listing.rows.push_back(i);
        listing.selection.reset(listing.rows.size());
    }
    std::deque<std::string> names_;  // stable: the rows view them
};

}  // namespace table_test
