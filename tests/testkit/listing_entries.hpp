// An archive listing without an archive, for the listing model's fuzz target and benchmarks: entries
// made from names, the level that shows them, and window services that do nothing. Header-only, so
// that the benchmarks' plain compiler lines can take it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vitrine/viewer/listing.hpp"
#include "vitrine/viewer/services.hpp"

namespace testkit {

// A file entry, or a folder entry when the name ends in "/".
inline arkiv::Entry named_entry(std::string name, uint32_t index) {
    arkiv::Entry entry;
    entry.kind = name.ends_with('/') ? arkiv::EntryKind::Folder : arkiv::EntryKind::File;
    entry.name = std::move(name);
    entry.index = index;
    return entry;
}

// Opens the entries as the listing's innermost archive level, with its folder map, and returns the
// level for the caller to fill in further.
inline vitrine::viewer::ArchiveLevel& push_entries(vitrine::viewer::Listing& listing, std::vector<arkiv::Entry> entries,
                                                   std::filesystem::path path = "/listed.zip") {
    vitrine::viewer::ArchiveLevel level;
    level.name = path.filename().string();
    level.path = std::move(path);
    level.folders = vitrine::viewer::build_folder_map(entries);
    level.entries = std::make_shared<const std::vector<arkiv::Entry>>(std::move(entries));
    listing.path_stack.push_back(std::move(level));
    return listing.path_stack.back();
}

// Window services that carry nothing out; errors go to standard error when asked.
struct QuietServices final : vitrine::viewer::WindowServices {
    bool print_errors = false;

    void show_error(std::string text) override {
        if (print_errors) std::fprintf(stderr, "%s\n", text.c_str());
    }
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

}  // namespace testkit
