// The entry context menu's items for each kind of item, and the selection queries behind its
// shrink-extract pair, read from the rows' own facts and kept until the selection or listing changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_listing.hpp"
#include "vitrine/table/context_menu.hpp"
#include "vitrine/table/queries.hpp"

namespace {

using namespace vitrine::table;
using table_test::FakeListing;
using vitrine::viewer::Action;
using vitrine::viewer::ExtractMode;

// The labels with "(off)" after a disabled one and "-" for a separator.
std::vector<std::string> labels(const std::vector<MenuEntry>& menu) {
    std::vector<std::string> out;
    // The separator test comes first, so a separator's own label and enabled flag do not reach the
    // text.
    for (const MenuEntry& entry : menu)
        out.push_back(entry.separator() ? "-" : entry.label + (entry.enabled ? "" : " (off)"));
    return out;
}

// The leading 3 is the item's row. It comes back in the actions that name a row, such as
// ActivateRow and CopyPath, so the action tests below depend on it.
MenuItemFacts disk_item(std::string_view name, bool folder = false) {
    return {3, name, folder, true, std::filesystem::path("/work") / name};
}
// An archive entry is marked as not on disk and has an empty path; the menu then leaves out "Open
// in new window" and "Add to archive…".
MenuItemFacts entry_item(std::string_view name, bool folder = false) { return {3, name, folder, false, {}}; }

TEST(EntryMenu, ItemsForEachKindOfItem) {
    using V = std::vector<std::string>;
    // The disk cases share these flags, so the differences between them come from the item alone:
    // "a.zip" enables the shrink-extract pair and names the folder "a/", while the compound
    // "x.tar.gz" shows the pair disabled and drops both suffixes for "x/".
    const MenuFlags disk{};
    struct Case {
        const char* what;
        MenuItemFacts item;
        MenuFlags flags;
        V labels;
    };
    // For archive entries the flags decide. The second adds Rename and Delete, the third enables
    // the shrink-extract pair, and the text names its folder, since the entry's own name says
    // nothing about the archive around it.
    const Case cases[] = {
        {"a folder on disk", disk_item("docs", true), disk,
         V{"Open", "-", "Add to archive…", "Delete", "-", "Copy path"}},
        {"a zip on disk", disk_item("a.zip"), disk,
         V{"Open", "Open in new window", "-", "Extract…", "Shrink-extract here", "Shrink-extract to \"a/\"", "Test",
           "Add to archive…", "View", "Delete", "-", "Copy path"}},
        {"a tar.gz on disk", disk_item("x.tar.gz"), disk,
         V{"Open", "Open in new window", "-", "Extract…", "Shrink-extract here (off)", "Shrink-extract to \"x/\" (off)",
           "Test", "Add to archive…", "View", "Delete", "-", "Copy path"}},
        {"a text file on disk", disk_item("notes.txt"), disk,
         V{"Open", "-", "Add to archive…", "View", "Delete", "-", "Copy path"}},
        {"a file in a nested archive",
         entry_item("a.txt"),
         {true, false, false, "inner"},
         V{"Open", "-", "Extract…", "Shrink-extract here (off)", "Shrink-extract to \"inner/\" (off)", "Test", "View",
           "-", "Copy path"}},
        {"a folder in a modifiable archive",
         entry_item("sub", true),
         {true, true, true, "outer"},
         V{"Open", "-", "Extract…", "Shrink-extract here", "Shrink-extract to \"outer/\"", "Test", "Rename", "Delete",
           "-", "Copy path"}},
    };
    for (const Case& c : cases) EXPECT_EQ(labels(entry_menu(c.item, c.flags)), c.labels) << c.what;
}

TEST(EntryMenu, EachItemCarriesItsAction) {
    const std::vector<MenuEntry> menu = entry_menu(disk_item("a.zip"), {});
    std::vector<Action> actions;
    // Separators carry no action and are skipped. The zip's twelve entries include two of them,
    // which leaves the ten actions expected below, in menu order; a label that lost its action
    // would shorten the list and fail the comparison.
    for (const MenuEntry& entry : menu)
        if (entry.action) actions.push_back(*entry.action);
    const std::vector<Action> expected{
        Action::ActivateRow{3},
        Action::OpenInNewWindow{"/work/a.zip"},
        Action::Extract{ExtractMode::SelectedOnlyDialog},
        Action::Extract{ExtractMode::ShrinkHere},
        Action::Extract{ExtractMode::ShrinkToFolder},
        Action::Test{},
        Action::AddFiles{},
        Action::ViewFile{},
        Action::Delete{},
        Action::CopyPath{3},
    };
    EXPECT_EQ(actions, expected);
    // Index 7 counts separators: Open, separator, Extract…, the shrink-extract pair, Test, View,
    // then Rename. Adding an entry ahead of Rename means changing this index.
    EXPECT_EQ(entry_menu(entry_item("a.txt"), {true, true, false, "a"})[7].action, Action{Action::StartRename{3}});
}

TEST(SelectionQueries, DiskSelections) {
    struct Case {
        const char* what;
        std::vector<table_test::Item> items;
        // The list only refers to its numbers. They live as long as `cases` because each Case is
        // initialised in place; a copy of a Case that outlived the array would be left with a
        // dangling list.
        std::initializer_list<size_t> selected;
        bool archives;
        std::string label;
    };
    // The two answers are worked out separately. The flag needs at least one archive and no
    // compound name, and ignores other files. The label comes from the first selected name that
    // looks like an archive, even if the flag is false: "photo.jpg" is passed over and "x.tar.gz"
    // gives "x". With no usable name it falls back to "archive".
    const Case cases[] = {
        {"a zip and a 7z", {{"a.zip"}, {"b.7z"}}, {0, 1}, true, "a"},
        {"a text file changes nothing", {{"a.zip"}, {"b.7z"}, {"c.txt"}}, {0, 1, 2}, true, "a"},
        {"a compound name fails", {{"a.zip"}, {"b.7z"}, {"c.tar.gz"}}, {0, 1, 2}, false, "a"},
        {"no archive among them", {{"c.txt"}, {"d.png"}}, {0, 1}, false, "archive"},
        {"nothing selected", {{"a.zip"}}, {}, false, "archive"},
        {"an image, then a compound archive", {{"photo.jpg"}, {"x.tar.gz"}}, {0, 1}, false, "x"},
        {"a folder named like an archive is no archive", {{"dir.zip", true}}, {0}, false, "dir"},
        {"a name that is not valid text", {{"bad\xff.zip"}}, {0}, false, "archive"},
    };
    for (const Case& c : cases) {
        FakeListing fake(c.items);
        fake.select(c.selected);
        EXPECT_EQ(selection_is_archives(fake.listing), c.archives) << c.what;
        EXPECT_EQ(extract_folder_label(fake.listing), c.label) << c.what;
    }
}

TEST(SelectionQueries, OpenArchives) {
    FakeListing rar({{"a.txt"}});
    rar.in_archive("photos.rar", arkiv::Format::Rar).select({0});
    // The expected value is asked of the format library, so this check follows whatever it reports
    // for Rar.
    EXPECT_EQ(selection_is_archives(rar.listing), arkiv::supports_volumes(arkiv::Format::Rar));
    EXPECT_EQ(extract_folder_label(rar.listing), "photos");
    EXPECT_TRUE(can_modify(rar.listing));

    FakeListing gz({{"a.txt"}});
    gz.in_archive("x.tar.gz", arkiv::Format::Gzip, arkiv::Format::Tar);
    EXPECT_FALSE(selection_is_archives(gz.listing));
    // Nothing is selected here, so the label comes from the open level's name, with both suffixes
    // removed.
    EXPECT_EQ(extract_folder_label(gz.listing), "x");

    // A nested archive: never shrink-extracted, never modified, labelled by the inner archive.
    FakeListing nested({{"a.txt"}});
    // Each call pushes a level, so the last one, "inner.7z", is the archive being shown.
    nested.in_archive("outer.zip", arkiv::Format::Zip).in_archive("inner.7z", arkiv::Format::SevenZip);
    EXPECT_FALSE(selection_is_archives(nested.listing));
    EXPECT_FALSE(can_modify(nested.listing));
    EXPECT_EQ(extract_folder_label(nested.listing), "inner");
}

TEST(MenuInputCache, RecomputedOnlyWhenTheSelectionOrListingChanges) {
    // A disk listing whose files are not there at all: the answers come from the rows alone.
    FakeListing fake({{"a.zip"}, {"b.7z"}, {"c.tar.gz"}});
    fake.select({0, 1});
    MenuInputCache cache;
    // The first call computes and the other 99 reuse its answer, as the count of 1 below confirms.
    for (int frame = 0; frame < 100; ++frame) EXPECT_TRUE(cache.get(fake.listing).selection_is_archives);
    EXPECT_EQ(cache.computations(), 1u);

    fake.listing.selection.insert(2);
    EXPECT_FALSE(cache.get(fake.listing).selection_is_archives);
    EXPECT_EQ(cache.computations(), 2u);
    // Another selection of the same size is another selection.
    fake.listing.selection.erase(2);
    // The selection ends as {0, 2}, the same size as {0, 1} at the start but with the compound
    // name in it. The cache is asked only after all three edits, so they cost one computation.
    fake.listing.selection.erase(1);
    fake.listing.selection.insert(2);
    EXPECT_FALSE(cache.get(fake.listing).selection_is_archives);
    EXPECT_EQ(cache.computations(), 3u);

    // Opening an archive is a new listing even while nothing is selected.
    fake.listing.selection.clear();
    EXPECT_EQ(cache.get(fake.listing).extract_folder_label, "archive");
    // in_archive() adds a path level and marks the rows as off the disk but leaves the selection
    // alone. A cache that watched only the selection would still answer "archive" here.
    fake.in_archive("c.zip", arkiv::Format::Zip);
    EXPECT_EQ(cache.get(fake.listing).extract_folder_label, "c");
    EXPECT_TRUE(cache.get(fake.listing).can_modify);
    // The cleared selection was the fourth computation and the opened archive the fifth; the
    // can_modify call reused the fifth.
    EXPECT_EQ(cache.computations(), 5u);
}

}  // namespace
