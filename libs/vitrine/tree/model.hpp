// The sidebar's folder tree as plain records: the places of the disk, the rows of expanded disk
// folders and of the open archive's folders, and what a click on a row asks for. No GUI code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vitrine/palette.hpp"
#include "vitrine/tree/disk_cache.hpp"
#include "vitrine/viewer/crumb.hpp"
#include "vitrine/viewer/folder_map.hpp"

namespace vitrine::viewer {
struct Listing;
}

namespace vitrine::tree {

inline constexpr const char* GLYPH_HOUSE = "\uE2C4";
inline constexpr const char* GLYPH_DRIVE = "\uE29E";
inline constexpr const char* GLYPH_FOLDER = "\uE25A";
inline constexpr const char* GLYPH_ARCHIVE = "\uE958";
inline constexpr const char* GLYPH_EXPANDED = "\uE136";
inline constexpr const char* GLYPH_COLLAPSED = "\uE13A";

inline constexpr uint32_t DISK_DEPTH_LIMIT = 12;
inline constexpr uint32_t ARCHIVE_DEPTH_LIMIT = 40;

enum class RowKind : uint8_t { Disk, Archive, Placeholder };

struct TreeRow {
    RowKind kind = RowKind::Disk;
    std::filesystem::path disk_path;  // disk rows: the folder, its bytes as they are
    std::string key;                  // archive rows: the folder inside the archive, "" the root
    std::string label;
    const char* glyph = GLYPH_FOLDER;
    uint32_t depth = 0;
    Color colour;
    bool has_children = false;
    bool expanded = false;
    bool current = false;
};

struct Place {
    std::string label;
    std::filesystem::path path;
    bool operator==(const Place&) const = default;
};

// "Home" and those of Desktop, Downloads, Documents and Pictures under it that are folders (without
// a home folder none of them), then "/".
std::vector<Place> build_places(const std::optional<std::filesystem::path>& home);

// The child folder names of each folder of one folder map, natural order, worked out once per map.
class ChildFolders {
public:
    const std::vector<std::string>& of(const viewer::FolderMap& folders, uint64_t level_number, std::string_view key);

private:
    std::optional<uint64_t> level_;
    std::map<std::string, std::vector<std::string>, std::less<>> children_;
};

bool has_subfolders(const viewer::FolderMap& folders, std::string_view key);

// The row of one disk folder, then, when it is expanded (and shallower than the limit), its
// subfolders' rows; a folder whose subfolders are still being read gets one placeholder row.
void disk_tree_rows(std::vector<TreeRow>& rows, DiskCache& disk, bool show_hidden,
                    const std::set<std::filesystem::path>& expanded, const std::filesystem::path& current,
                    const Place& place, const char* glyph, Color colour, Color folder_colour, uint32_t depth);

// The rows of the children of one archive folder, recursing into expanded ones below the limit.
void archive_tree_rows(std::vector<TreeRow>& rows, const viewer::FolderMap& folders, ChildFolders& children,
                       uint64_t level_number, const std::set<std::string>& expanded, std::string_view current,
                       std::string_view key, uint32_t depth, Color colour);

// The colours the rows take from the window palette: entries 12, 13 and 15.
struct TreeColours {
    Color archive, place, folder;
};

// The whole tree of a window: its places while it browses the disk, else the innermost archive's
// folders under a root row.
std::vector<TreeRow> build_tree(const viewer::Listing& listing, const std::vector<Place>& places, DiskCache& disk,
                                ChildFolders& children, bool show_hidden, const TreeColours& colours);

// What a click on a row asks for: a toggle of its expansion and/or going there.
struct ToggleRequest {
    RowKind kind = RowKind::Disk;
    std::filesystem::path disk_path;
    std::string key;
    bool operator==(const ToggleRequest&) const = default;
};
struct RowClick {
    std::optional<ToggleRequest> toggle;
    std::optional<viewer::CrumbTarget> go_to;
};
// `on_arrow`: the pointer was left of the row's indent + 20. `innermost` is the innermost level's
// index for archive rows.
RowClick click_row(const TreeRow& row, bool on_arrow, size_t innermost);
void apply_toggle(const ToggleRequest& toggle, std::set<std::filesystem::path>& disk, std::set<std::string>& archive);

// The sidebar's state in the window: the places, the disk cache, the archive's sorted child folders
// and the tree last built with what it was built from, so that it is built again only when one of
// those changes.
struct SidebarState {
    // Answers from the disk ask the toolkit for a frame.
    SidebarState();
    explicit SidebarState(std::function<void()> wake) : disk(std::move(wake)) {}

    std::optional<std::vector<Place>> places;
    DiskCache disk;
    ChildFolders children;

    struct Built {
        uint64_t disk_version = 0;
        std::optional<uint64_t> level;
        std::string current_folder;
        std::filesystem::path disk_folder;
        std::set<std::filesystem::path> expanded_disk;
        std::set<std::string> expanded_archive;
        bool show_hidden = false;
        bool dark = false;
        bool operator==(const Built&) const = default;
    };
    std::optional<Built> built;
    std::vector<TreeRow> rows;

    // The tree, built again when the listing, the expansions, the cache or the theme changed.
    const std::vector<TreeRow>& tree(const viewer::Listing& listing, bool show_hidden, bool dark,
                                     const TreeColours& colours);
    // Forgets the places and everything read from the disk (Refresh).
    void clear_listing_cache();
};

}  // namespace vitrine::tree
