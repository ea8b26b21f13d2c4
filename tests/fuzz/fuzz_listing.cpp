// Entry-name lists through the folder map, the row rebuild, the filter and every sort order. Input:
// names separated by NUL; a name ending in "/" is a folder entry. Every listed folder must be
// reachable, every row must keep to the map, and each sort must order the rows consistently.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vitrine/viewer/listing.hpp"
#include "vitrine/viewer/services.hpp"

namespace {

struct QuietServices final : vitrine::viewer::WindowServices {
    void show_error(std::string) override {}
    void show_info(std::string) override {}
    void confirm_archive_delete(vitrine::viewer::DeleteFromArchive) override {}
    void confirm_disk_delete(vitrine::viewer::DeleteFromDisk) override {}
    void submit_update(std::vector<arkiv::update::UpdateOp>) override {}
    void submit_extract(std::filesystem::path, arkiv::ExtractRequest, vitrine::settings::FolderMode, bool) override {}
    void queue_shrink_extracts(std::vector<vitrine::viewer::PendingShrink>) override {}
    bool can_shrink_extract(const std::filesystem::path&) override { return false; }
    std::optional<arkiv::Password> session_password_for(const std::filesystem::path&) override { return {}; }
    void prune_remembered_paths() override {}
    void listing_rebuilt() override {}
    void leave_start_page() override {}
    void clear_listing_cache() override {}
    void clear_pending_open() override {}
    void open_with_system(std::filesystem::path) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vitrine;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<arkiv::Entry> entries;
    while (!input.empty() && entries.size() < 512) {
        size_t nul = input.find('\0');
        arkiv::Entry entry;
        entry.name = std::string(input.substr(0, nul));
        entry.index = uint32_t(entries.size());
        entry.kind = entry.name.ends_with('/') ? arkiv::EntryKind::Folder : arkiv::EntryKind::File;
        entry.size = entry.name.size() % 3 ? std::optional<uint64_t>(entry.name.size()) : std::nullopt;
        entry.packed_size = entry.name.size() % 2 ? std::optional<uint64_t>(entry.name.size() / 2) : std::nullopt;
        entries.push_back(std::move(entry));
        input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    }

    viewer::Listing listing;
    viewer::ArchiveLevel level;
    level.folders = viewer::build_folder_map(entries);
    level.entries = std::make_shared<const std::vector<arkiv::Entry>>(entries);
    listing.path_stack.push_back(std::move(level));
    const viewer::FolderMap& folders = listing.path_stack.back().folders;
    if (!folders.contains("")) __builtin_trap();

    app::AppShared app;
    QuietServices services;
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
