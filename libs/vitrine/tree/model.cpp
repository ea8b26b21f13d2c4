/*
 * Builds the rows of the sidebar tree and works out what a click on one does. With no archive open
 * the rows are the places and their expanded disk folders; otherwise they are the folders of the
 * innermost archive level. SidebarState::tree takes in the disk's answers, compares everything the
 * rows depend on with the last build, and rebuilds only on a difference. A click yields a toggle,
 * a target to go to, or both, and apply_toggle carries the toggle out on a set of expanded
 * folders.
 */
#include "vitrine/tree/model.hpp"

#include <algorithm>
#include <system_error>

#include "osbridge/paths.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/text.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::tree {

namespace fs = std::filesystem;

// Home is listed without a check, its four folders only when they exist as directories. The root
// comes last in every case, so the list is never empty.
std::vector<Place> build_places(const std::optional<fs::path>& home) {
    std::vector<Place> places;
    if (home) {
        places.push_back({"Home", *home});
        for (const char* name : {"Desktop", "Downloads", "Documents", "Pictures"}) {
            std::error_code ec;
            fs::path folder = *home / name;
            if (fs::is_directory(folder, ec) && !ec) places.push_back({name, std::move(folder)});
        }
    }
    places.push_back({"/", "/"});
    return places;
}

const std::vector<std::string>& ChildFolders::of(const viewer::FolderMap& folders, uint64_t level_number,
                                                 std::string_view key) {
    // Keys are paths inside one level, so "docs" in another archive is a different folder. The
    // lists of only one level are kept, and a new number drops them all.
    if (level_ != level_number) {
        level_ = level_number;
        children_.clear();
    }
    if (auto found = children_.find(key); found != children_.end()) return found->second;
    std::vector<std::string> names;
    // A key with no folder in the map gives an empty list, which is cached like any other.
    if (auto folder = folders.find(key); folder != folders.end())
        for (const auto& [name, child] : folder->second)
            if (child.is_folder) names.push_back(name);
    std::ranges::stable_sort(names, [](const std::string& a, const std::string& b) { return natural_cmp(a, b) < 0; });
    return children_.emplace(std::string(key), std::move(names)).first->second;
}

// Stops at the first child that is a folder, so deciding whether a row has children costs no
// sorting and no cache entry.
bool has_subfolders(const viewer::FolderMap& folders, std::string_view key) {
    auto folder = folders.find(key);
    return folder != folders.end() &&
           std::ranges::any_of(folder->second, [](const auto& child) { return child.second.is_folder; });
}

void disk_tree_rows(std::vector<TreeRow>& rows, DiskCache& disk, bool show_hidden, const std::set<fs::path>& expanded,
                    const fs::path& current, const Place& place, const char* glyph, Color colour, Color folder_colour,
                    uint32_t depth) {
    // A folder at DISK_DEPTH_LIMIT is shown closed even when its path is in the expanded set,
    // which bounds the recursion.
    const bool open = depth < DISK_DEPTH_LIMIT && expanded.contains(place.path);
    // has_children is set without looking: finding out would take a disk read for every visible
    // row. A folder that turns out to have no subfolders simply adds no rows when opened.
    rows.push_back(TreeRow{.kind = RowKind::Disk,
                           .disk_path = place.path,
                           .label = place.label,
                           .glyph = glyph,
                           .depth = depth,
                           .colour = colour,
                           .has_children = true,
                           .expanded = open,
                           .current = settings::same_path(place.path, current)});
    if (!open) return;
    // Null means not read yet, and the call itself has asked for the folder; an empty list means
    // it was read and has no subfolders. The pointer holds through the loop below, because the
    // recursive calls look up and ask but take no answers into the cache.
    const SubfolderList* children = disk.subfolders(place.path, show_hidden);
    if (children == nullptr) {
        rows.push_back(TreeRow{.kind = RowKind::Placeholder, .label = "Loading\u2026", .depth = depth + 1});
        return;
    }
    for (const Subfolder& child : *children)
        disk_tree_rows(rows, disk, show_hidden, expanded, current, Place{child.name, child.path}, GLYPH_FOLDER,
                       folder_colour, folder_colour, depth + 1);
}

void archive_tree_rows(std::vector<TreeRow>& rows, const viewer::FolderMap& folders, ChildFolders& children,
                       uint64_t level_number, const std::set<std::string>& expanded, std::string_view current,
                       std::string_view key, uint32_t depth, Color colour) {
    // An expanded key that the map does not hold adds no rows.
    if (!folders.contains(key)) return;
    // A copy: the recursion below adds to the cache, whose map may then move its lists.
    const std::vector<std::string> names = children.of(folders, level_number, key);
    for (const std::string& name : names) {
        // Keys have no leading slash: under the root, "src" stays "src", and its child "lib"
        // becomes "src/lib". The expanded set and the current folder are compared with keys of
        // this form.
        std::string child = key.empty() ? name : std::string(key) + "/" + name;
        const bool open = expanded.contains(child);
        rows.push_back(TreeRow{.kind = RowKind::Archive,
                               .key = child,
                               .label = name,
                               .glyph = GLYPH_FOLDER,
                               .depth = depth,
                               .colour = colour,
                               .has_children = has_subfolders(folders, child),
                               .expanded = open,
                               .current = child == current});
        // Only expanded folders are descended into, so the work grows with the rows shown and not
        // with the size of the archive.
        if (open && depth < ARCHIVE_DEPTH_LIMIT)
            archive_tree_rows(rows, folders, children, level_number, expanded, current, child, depth + 1, colour);
    }
}

std::vector<TreeRow> build_tree(const viewer::Listing& listing, const std::vector<Place>& places, DiskCache& disk,
                                ChildFolders& children, bool show_hidden, const TreeColours& colours) {
    std::vector<TreeRow> rows;
    const viewer::ArchiveLevel* level = listing.innermost();
    if (level == nullptr) {
        for (const Place& place : places) {
            // A label such as "C:" or "/" gets the drive glyph; the other places, Downloads
            // included, get the house.
            const char* glyph = place.label.ends_with(':') || place.label == "/" ? GLYPH_DRIVE : GLYPH_HOUSE;
            disk_tree_rows(rows, disk, show_hidden, listing.expanded_disk_folders, listing.current_folder, place, glyph,
                           colours.place, colours.folder, 0);
        }
        return rows;
    }
    // The empty key stands for the archive's root, in the expanded set as well as in the current
    // folder. The root row therefore leaves its key unset, and its children start at depth 1.
    const bool open = listing.expanded_archive_folders.contains("");
    rows.push_back(TreeRow{.kind = RowKind::Archive,
                           .label = level->name,
                           .glyph = GLYPH_ARCHIVE,
                           .colour = colours.archive,
                           .has_children = has_subfolders(level->folders, ""),
                           .expanded = open,
                           .current = level->current_folder.empty()});
    if (open)
        archive_tree_rows(rows, level->folders, children, level->number, listing.expanded_archive_folders,
                          level->current_folder, "", 1, colours.folder);
    return rows;
}

// A placeholder gives neither a toggle nor a target. On the arrow of a row with children the click
// only toggles; without children the arrow counts as part of the row, and the click goes to the
// folder.
RowClick click_row(const TreeRow& row, bool on_arrow, size_t innermost) {
    RowClick click;
    if (row.kind == RowKind::Placeholder) return click;
    ToggleRequest toggle{row.kind, row.disk_path, row.key};
    if (on_arrow && row.has_children) {
        click.toggle = std::move(toggle);
        return click;
    }
    // Going to a closed folder also opens it, but going to an open one leaves it open: only the
    // arrow closes a row.
    if (row.has_children && !row.expanded) click.toggle = std::move(toggle);
    if (row.kind == RowKind::Disk) click.go_to = viewer::CrumbTarget{viewer::CrumbTarget::Folder{row.disk_path}};
    else click.go_to = viewer::CrumbTarget{viewer::CrumbTarget::InArchive{innermost, row.key}};
    return click;
}

void apply_toggle(const ToggleRequest& toggle, std::set<fs::path>& disk, std::set<std::string>& archive) {
    if (toggle.kind == RowKind::Disk) {
        // erase gives the number of elements removed, so 0 means the folder was closed and is now
        // added. Toggling twice restores the set.
        if (!disk.erase(toggle.disk_path)) disk.insert(toggle.disk_path);
    } else if (toggle.kind == RowKind::Archive) {
        if (!archive.erase(toggle.key)) archive.insert(toggle.key);
    }
}

// The callback captures nothing of this state, so the disk worker can still call it after the
// state is gone.
SidebarState::SidebarState() : disk([] { host::request_repaint(); }) {}

const std::vector<TreeRow>& SidebarState::tree(const viewer::Listing& listing, bool show_hidden, bool dark,
                                               const TreeColours& colours) {
    // Polled before the version is read below, so answers that have already arrived show up in
    // this call's rows.
    disk.poll();
    // Kept between calls because build_places checks folders on the calling thread;
    // clear_listing_cache makes the next call look again.
    if (!places) places = build_places(osbridge::paths::home_dir());
    const viewer::ArchiveLevel* level = listing.innermost();
    // Everything that can change the rows must be listed here, or the old rows stay. The colours
    // themselves are not compared, only dark, so different colours under the same dark value do
    // not cause a rebuild.
    Built now{.disk_version = disk.version(),
              .level = level ? std::optional(level->number) : std::nullopt,
              .current_folder = level ? level->current_folder : std::string(),
              .disk_folder = listing.current_folder,
              .expanded_disk = listing.expanded_disk_folders,
              .expanded_archive = listing.expanded_archive_folders,
              .show_hidden = show_hidden,
              .dark = dark};
    if (built != now) {
        rows = build_tree(listing, *places, disk, children, show_hidden, colours);
        // Building may have asked the disk for folders: their answers raise the version again.
        now.disk_version = disk.version();
        built = std::move(now);
    }
    return rows;
}

// Resetting built forces a rebuild on the next call to tree. The children cache is left alone, as
// it drops its own lists when the level number changes.
void SidebarState::clear_listing_cache() {
    places.reset();
    disk.clear();
    built.reset();
}

}  // namespace vitrine::tree
