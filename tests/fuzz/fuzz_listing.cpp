// Entry-name lists through the folder map, the row rebuild, the filter and every sort order. Input:
// names separated by NUL; a name ending in "/" is a folder entry. Every listed folder must be
// reachable, every row must keep to the map, and each sort must order the rows consistently.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "listing_entries.hpp"
#include "vitrine/viewer/listing.hpp"

FUZZ_TARGET(fuzz_listing) {
    using namespace vitrine;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<arkiv::Entry> entries;
    while (!input.empty() && entries.size() < 512) {
        size_t nul = input.find('\0');
        arkiv::Entry entry = testkit::named_entry(std::string(input.substr(0, nul)), uint32_t(entries.size()));
        entry.size = entry.name.size() % 3 ? std::optional<uint64_t>(entry.name.size()) : std::nullopt;
        entry.packed_size = entry.name.size() % 2 ? std::optional<uint64_t>(entry.name.size() / 2) : std::nullopt;
        entries.push_back(std::move(entry));
        input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    }

    viewer::Listing listing;
    const viewer::FolderMap& folders = testkit::push_entries(listing, std::move(entries)).folders;
    if (!folders.contains("")) __builtin_trap();

    app::AppShared app;
    testkit::QuietServices services;
    for (const auto& [folder, children] : folders) {
        listing.path_stack.back().current_folder = folder;
        for (uint8_t column = 0; column <= 9; ++column) {
            listing.sort_column = viewer::SortColumn(column);
            listing.sort_ascending = column % 2 == 0;
            listing.filter_text = column == 9 && !children.empty() ? children.begin()->first.substr(0, 2) : "";
            viewer::rebuild_rows(listing, app, services);
            if (listing.filter_text.empty() && listing.row_count() != children.size()) __builtin_trap();
            for (size_t i = 0; i < listing.row_count(); ++i) {
                const viewer::Row& row = listing.row(i);
                auto child = children.find(row.name);
                if (child == children.end() || child->second.is_folder != row.is_folder) __builtin_trap();
                // A folder row leads to a listed folder.
                if (row.is_folder &&
                    !folders.contains(folder.empty() ? std::string(row.name) : folder + "/" + std::string(row.name)))
                    __builtin_trap();
                if (i > 0 && viewer::row_less(row, listing.row(i - 1), listing.sort_column, listing.sort_ascending))
                    __builtin_trap();
            }
        }
        if (folders.size() > 64) break;
    }
    return 0;
}
