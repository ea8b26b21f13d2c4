// The sidebar's folder tree: places, disk folders read on the worker, the archive's folders, and
// what clicks on rows ask for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testkit.hpp"
#include "vitrine/tree/model.hpp"
#include "vitrine/viewer/listing.hpp"

using namespace vitrine;
using tree::RowKind;
using tree::TreeRow;
namespace fs = std::filesystem;

namespace {

// build_tree takes its colours as an argument; the checks below compare none of them.
const tree::TreeColours colours{Color{1, 0, 0, 255}, Color{2, 0, 0, 255}, Color{3, 0, 0, 255}};

// The rows once the worker has answered every folder the tree asked for.
std::vector<TreeRow> settled(const viewer::Listing& listing, const std::vector<tree::Place>& places,
                             tree::DiskCache& disk, tree::ChildFolders& children, bool hidden = false) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // One pass is not enough for nested folders: a folder that has just been read can reveal an
    // expanded subfolder, which the next build shows as a placeholder until it is read in turn.
    // The loop therefore goes on until a build holds no placeholder at all.
    for (;;) {
        std::vector<TreeRow> rows = tree::build_tree(listing, places, disk, children, hidden, colours);
        bool waiting = std::ranges::any_of(rows, [](const TreeRow& r) { return r.kind == RowKind::Placeholder; });
        // After ten seconds the rows are returned with their placeholders, so a stuck worker fails
        // the caller's checks instead of hanging the test.
        if (!waiting || std::chrono::steady_clock::now() > deadline) return rows;
        disk.poll(deadline);
    }
}

// Indents by two spaces for each level, so one list of strings checks labels, order and nesting
// together.
std::vector<std::string> labels(const std::vector<TreeRow>& rows) {
    std::vector<std::string> out;
    for (const TreeRow& row : rows) out.push_back(std::string(row.depth * 2, ' ') + row.label);
    return out;
}

}  // namespace

// A place is listed only when it is a folder: Downloads exists here as a file and is left out.
// Desktop comes before Documents although it was created later, so the order is that of
// build_places and not of the disk.
TEST(FolderTree, Places) {
    testkit::TempDir home;
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Desktop");
    std::ofstream(home / "Downloads") << "a file, not a folder";
    EXPECT_EQ(
        tree::build_places(home.path()),
        (std::vector<tree::Place>{
            {"Home", home.path()}, {"Desktop", home / "Desktop"}, {"Documents", home / "Documents"}, {"/", "/"}}));
    EXPECT_EQ(tree::build_places(std::nullopt), (std::vector<tree::Place>{{"/", "/"}})) << "no home folder";

    viewer::Listing listing;
    tree::DiskCache disk([] {});
    tree::ChildFolders children;
    // Nothing is expanded, so each place gives exactly one row and no folder's contents are
    // needed.
    auto rows = tree::build_tree(listing, {{"Home", "/h"}, {"Mac:", "/m"}, {"/", "/"}}, disk, children, false, colours);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_STREQ(rows[0].glyph, tree::GLYPH_HOUSE);
    EXPECT_STREQ(rows[1].glyph, tree::GLYPH_DRIVE);
    EXPECT_STREQ(rows[2].glyph, tree::GLYPH_DRIVE);
    for (const TreeRow& row : rows) EXPECT_TRUE(row.has_children) << "disk rows always show an arrow";
}

// Only folders count, hidden ones only when asked; the order is natural; a FIFO is only looked at;
// a name that is not UTF-8 keeps its bytes in the row's path.
TEST(FolderTree, DiskSubfoldersOnTheWorker) {
    testkit::TempDir dir;
    for (const char* name : {"img10", "img2", ".git", "Empty"}) fs::create_directories(dir / name);
    // The byte 0xE9 starts a longer sequence in UTF-8 and nothing follows it, so the label shows
    // U+FFFD in its place.
    const std::string bad = "caf\xe9";
    fs::create_directories(dir / bad);
    std::ofstream(dir / "notes.txt") << "x";
    // Opening a FIFO for reading normally blocks until a writer appears, so a worker that opened
    // this one would hang; its file type has to be enough.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // A link to a folder counts as a folder and gets a row under its own name.
    fs::create_directory_symlink(dir / "img2", dir / "link");

    viewer::Listing listing;
    listing.current_folder = dir / "img2";
    const std::vector<tree::Place> places{{"Top", dir.path()}};
    tree::DiskCache disk([] {});
    tree::ChildFolders children;
    listing.expanded_disk_folders.insert(dir.path());
    // The first build returns at once with Top and a single placeholder below it, while the folder
    // is still to be read.
    std::vector<TreeRow> first = tree::build_tree(listing, places, disk, children, false, colours);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].kind, RowKind::Placeholder) << "nothing waits on the disk in the frame";

    std::vector<TreeRow> rows = settled(listing, places, disk, children);
    EXPECT_EQ(labels(rows),
              (std::vector<std::string>{"Top", "  caf\xEF\xBF\xBD", "  Empty", "  img2", "  img10", "  link"}));
    EXPECT_EQ(rows[1].disk_path, dir / bad) << "the label is text, the target the folder itself";
    // Row 3 is img2, the listing's current folder, and row 4 is its neighbour img10.
    EXPECT_TRUE(rows[3].current);
    EXPECT_FALSE(rows[4].current);

    // An empty folder expands to nothing; the cache serves every later build.
    listing.expanded_disk_folders.insert(dir / "Empty");
    rows = settled(listing, places, disk, children);
    // Empty is now expanded but adds no row, not even a placeholder, so the count stays at six.
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows[2].expanded);
    fs::create_directories(dir / "later");
    EXPECT_EQ(settled(listing, places, disk, children).size(), 6u) << "read once until the cache is cleared";

    // Hidden files: shown only once the cache is cleared.
    EXPECT_EQ(settled(listing, places, disk, children, true).size(), 6u);
    // The folder is read anew after this, with hidden names included: .git and later join the six
    // rows, which makes eight.
    disk.clear();
    EXPECT_EQ(labels(settled(listing, places, disk, children, true)),
              (std::vector<std::string>{"Top", "  .git", "  caf\xEF\xBF\xBD", "  Empty", "  img2", "  img10", "  later",
                                        "  link"}));
}

TEST(FolderTree, DiskDepthLimit) {
    testkit::TempDir dir;
    fs::path deep = dir.path();
    viewer::Listing listing;
    // Each folder enters the expanded set before the next name is appended, so Top and d0 to d12
    // are expanded and d13 is not. The last row, at depth 12, is d11: it is in the set and has a
    // subfolder, so the depth limit alone keeps it closed.
    for (int i = 0; i < 14; ++i) {
        listing.expanded_disk_folders.insert(deep);
        deep /= "d" + std::to_string(i);
    }
    fs::create_directories(deep);
    tree::DiskCache disk([] {});
    tree::ChildFolders children;
    std::vector<TreeRow> rows = settled(listing, {{"Top", dir.path()}}, disk, children);
    ASSERT_EQ(rows.size(), 13u) << "depths 0 to 12";
    EXPECT_EQ(rows.back().depth, 12u);
    EXPECT_FALSE(rows.back().expanded) << "in the expanded set, yet never opened";
}

TEST(FolderTree, ArchiveFolders) {
    std::vector<arkiv::Entry> entries;
    for (const char* path : {"docs/img10/a.png", "docs/img2/b.png", "docs/readme", "src/", "top.txt"}) {
        arkiv::Entry entry;
        entry.name = path;
        // Only src/ has an entry of its own as a folder; docs and its two subfolders must be
        // derived from the paths of the files in them.
        entry.kind = std::string_view(path).ends_with("/") ? arkiv::EntryKind::Folder : arkiv::EntryKind::File;
        entries.push_back(entry);
    }
    viewer::Listing listing;
    viewer::ArchiveLevel level{.name = "a.zip", .path = "/x/a.zip"};
    level.folders = viewer::build_folder_map(entries);
    level.number = 7;
    level.current_folder = "docs/img2";
    listing.path_stack.push_back(std::move(level));
    // The empty key stands for the archive's root, and the other keys are paths without a closing
    // slash.
    listing.expanded_archive_folders = {"", "docs", "docs/img2"};
    tree::DiskCache disk([] {});
    tree::ChildFolders children;
    std::vector<TreeRow> rows = tree::build_tree(listing, {}, disk, children, false, colours);
    // Files get no row, so docs/readme and top.txt are missing, and img2 stands before img10 in
    // natural order.
    EXPECT_EQ(labels(rows), (std::vector<std::string>{"a.zip", "  docs", "    img2", "    img10", "  src"}));
    EXPECT_STREQ(rows[0].glyph, tree::GLYPH_ARCHIVE);
    EXPECT_TRUE(rows[2].current);
    EXPECT_EQ(rows[2].key, "docs/img2");
    // img2 is in the expanded set, but it holds just a file, so it has no arrow and nothing below
    // it.
    EXPECT_FALSE(rows[2].has_children);
    EXPECT_FALSE(rows[4].has_children) << "src holds no folder";

    // Collapsing the root hides everything below it.
    tree::apply_toggle(*tree::click_row(rows[0], true, 0).toggle, listing.expanded_disk_folders,
                       listing.expanded_archive_folders);
    // The keys docs and docs/img2 are still in the set, but nothing is built below a collapsed
    // root, so its own row is all that remains.
    EXPECT_EQ(tree::build_tree(listing, {}, disk, children, false, colours).size(), 1u);

    // Every entry in the root: a root row without an arrow.
    viewer::Listing flat;
    viewer::ArchiveLevel only{.name = "b.zip"};
    // Skips the first four entries, which leaves top.txt alone.
    only.folders = viewer::build_folder_map(std::span(entries).subspan(4));
    flat.path_stack.push_back(std::move(only));
    EXPECT_FALSE(tree::build_tree(flat, {}, disk, children, false, colours)[0].has_children);
}

TEST(FolderTree, ArchiveDepthLimit) {
    std::string path;
    // A single file 45 folders deep is enough, since the folder map creates the whole chain from
    // its path.
    for (int i = 0; i < 45; ++i) path += "f/";
    arkiv::Entry entry;
    entry.name = path + "x";
    viewer::Listing listing;
    viewer::ArchiveLevel level{.name = "deep.zip"};
    level.folders = viewer::build_folder_map(std::span(&entry, 1));
    listing.path_stack.push_back(std::move(level));
    std::string key;
    listing.expanded_archive_folders.insert("");
    for (int i = 0; i < 45; ++i) {
        // The keys grow as f, f/f, f/f/f; a slash before the first would name a folder the map
        // does not have.
        key += key.empty() ? "f" : "/f";
        listing.expanded_archive_folders.insert(key);
    }
    tree::DiskCache disk([] {});
    tree::ChildFolders children;
    std::vector<TreeRow> rows = tree::build_tree(listing, {}, disk, children, false, colours);
    EXPECT_EQ(rows.back().depth, 40u) << "a folder at depth 40 shows no children";
    // The root at depth 0 and the folders at depths 1 to 40 make 41 rows, although every folder
    // down to depth 45 is expanded.
    EXPECT_EQ(rows.size(), 41u);
}

// click_row only decides and apply_toggle changes the sets. An arrow toggles without moving; a
// label goes to the folder and also opens it if it was collapsed, but never closes it. Where there
// are no children, the arrow zone acts like the label.
TEST(FolderTree, Clicks) {
    using viewer::CrumbTarget;
    TreeRow disk{.kind = RowKind::Disk, .disk_path = "/home", .has_children = true, .expanded = true};
    struct Case {
        const char* name;
        TreeRow row;
        bool on_arrow;
        bool toggles;
        std::optional<CrumbTarget> go_to;
    };
    TreeRow collapsed = disk;
    collapsed.expanded = false;
    TreeRow archive{.kind = RowKind::Archive, .key = "docs", .has_children = false};
    const Case cases[] = {
        {"arrow of an expanded folder: collapse, stay", disk, true, true, std::nullopt},
        {"label of an expanded folder: go, stay expanded", disk, false, false,
         CrumbTarget{CrumbTarget::Folder{"/home"}}},
        {"label of a collapsed folder: expand and go", collapsed, false, true,
         CrumbTarget{CrumbTarget::Folder{"/home"}}},
        {"arrow zone of a row without children: go", archive, true, false,
         CrumbTarget{CrumbTarget::InArchive{2, "docs"}}},
        {"placeholder", TreeRow{.kind = RowKind::Placeholder}, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The 2 passed here returns as the first value of the InArchive target.
        tree::RowClick click = tree::click_row(c.row, c.on_arrow, 2);
        EXPECT_EQ(click.toggle.has_value(), c.toggles) << c.name;
        EXPECT_EQ(click.go_to, c.go_to) << c.name;
    }
    // A toggle removes what the set holds and adds what it lacks, so /a disappears and x appears.
    // The row's kind picks the set, and the other one is left alone.
    std::set<fs::path> disks{"/a"};
    std::set<std::string> keys;
    tree::apply_toggle({RowKind::Disk, "/a", ""}, disks, keys);
    tree::apply_toggle({RowKind::Archive, "", "x"}, disks, keys);
    EXPECT_TRUE(disks.empty());
    EXPECT_EQ(keys, (std::set<std::string>{"x"}));
}

// The flat tree is built again only when what it shows changed.
TEST(FolderTree, SidebarRebuildsOnlyOnChange) {
    tree::SidebarState sidebar([] {});
    // Set by hand, so the rows do not depend on the home folder of the machine running the test.
    sidebar.places = std::vector<tree::Place>{{"/", "/"}};
    viewer::Listing listing;
    listing.current_folder = "/tmp";
    sidebar.tree(listing, false, false, colours);
    // A rebuild would write the label anew as /, so the mark survives only if the kept rows are
    // returned.
    sidebar.rows[0].label = "marked";
    EXPECT_EQ(sidebar.tree(listing, false, false, colours)[0].label, "marked") << "nothing changed: kept";
    // The current folder decides which row is marked as current, so changing it has to cause a
    // rebuild, which also removes the mark.
    listing.current_folder = "/";
    EXPECT_EQ(sidebar.tree(listing, false, false, colours)[0].label, "/");
    EXPECT_TRUE(sidebar.tree(listing, false, false, colours)[0].current);
    // Clearing empties the optional list of places as well, including one that was set by hand.
    sidebar.clear_listing_cache();
    EXPECT_FALSE(sidebar.places);
}
