/*
 * Builds listings from hand-made archive entries or temporary folders and checks the rows they
 * show. Entries first become a folder map, `rebuild_rows` turns the current folder into rows, and
 * `filter_and_sort_rows` decides which of them appear and in what order. Changing the folder, the
 * filter or a setting shows only once the matching step has run, so the tests call it after each
 * change. The later tests follow navigation: what leaving an archive level removes, wipes or
 * keeps. The wipe test shares file-level variables with its observer, so it resets them first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <tuple>

#include "codecs/secure.hpp"
#include "fake_window.hpp"
#include "testkit.hpp"

using namespace viewer_test;
using vitrine::viewer::SortColumn;

namespace {

using Listed = std::vector<std::tuple<std::string, bool, std::optional<uint32_t>>>;

// The rows of one folder of an archive made of the entries.
Listed listed(std::vector<arkiv::Entry> entries, std::string folder) {
    // The listing opens at the root and is then pointed at the wanted folder and rebuilt. The
    // folder is not checked beforehand, so one that doesn't exist can be asked for and gives no
    // rows.
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    open_entries(listing, app, services, std::move(entries));
    listing.path_stack.back().current_folder = std::move(folder);
    viewer::rebuild_rows(listing, app, services);
    Listed out;
    for (size_t i = 0; i < listing.row_count(); ++i)
        out.emplace_back(std::string(listing.row(i).name), listing.row(i).is_folder, listing.row(i).entry);
    return out;
}

constexpr auto Folder = arkiv::EntryKind::Folder;

}  // namespace

// In the expected rows the last field is the index of the entry behind the row, and nullopt marks
// a folder known only from the paths below it. Order matters where names clash: a/b followed by a
// file a leaves a folder with index 1, while the reverse order leaves a file with index 0.
TEST(FolderMap, EntryPathsBecomeFolders) {
    struct Case {
        const char* what;
        std::vector<arkiv::Entry> entries;
        std::string folder;
        Listed rows;
    };
    const Case cases[] = {
        {"implied folder at the root", {entry("a/b/c.txt", 0, 5)}, "", {{"a", true, std::nullopt}}},
        {"implied folder inside it", {entry("a/b/c.txt", 0, 5)}, "a", {{"b", true, std::nullopt}}},
        {"the file at the bottom", {entry("a/b/c.txt", 0, 5)}, "a/b", {{"c.txt", false, 0}}},
        {"backslash and slash meet; the later takes over",
         {entry("dir\\file", 0), entry("dir/file", 1)},
         "dir",
         {{"file", false, 1}}},
        {"./x sits at the root", {entry("./x", 0)}, "", {{"x", false, 0}}},
        {"x//y sits in x", {entry("x//y", 0)}, "x", {{"y", false, 0}}},
        {"a path of only slashes and dots is not listed", {entry("/./", 0), entry("k", 1)}, "", {{"k", false, 1}}},
        {".. stays a name", {entry("../evil", 0)}, "..", {{"evil", false, 0}}},
        {"an empty explicit folder can be entered", {entry("empty/", 0, std::nullopt, Folder)}, "empty", {}},
        {"a/b then file a: a folder carrying the file's index", {entry("a/b", 0), entry("a", 1)}, "", {{"a", true, 1}}},
        {"file a then a/b: a stays a file", {entry("a", 0), entry("a/b", 1)}, "", {{"a", false, 0}}},
        {"a missing folder lists nothing", {entry("a", 0)}, "nowhere", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(listed(c.entries, c.folder), c.rows) << c.what;

    // File a first: the folder a exists in the map though no row leads into it.
    std::vector<arkiv::Entry> entries = {entry("a", 0), entry("a/b", 1)};
    // The row for a is a file, yet the map must still hold folder a, or b would have nowhere to be
    // listed.
    EXPECT_TRUE(viewer::build_folder_map(entries).contains("a"));
}

TEST(Listing, ArchiveRowsCarryTheEntryDetails) {
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    arkiv::Entry file = entry("a/b/c.txt", 0, 120);
    file.packed_size = 60;
    file.crc32 = 0xCAFE;
    // The leading digits say regular file; 7, 5 and 4 become rwx, r-x and r-- in the attributes
    // text.
    file.unix_mode = 0100754;
    file.method = "Deflate";
    arkiv::Entry dos = entry("a/b/d.bin", 1, 1);
    // Three bits but two letters in the expected "RA": read-only gives R, archive gives A, and
    // 0x80 adds none.
    dos.attributes = 0x01 | 0x20 | 0x80;
    // Size and checksum are set on purpose, to show that a folder's row drops them even when its
    // entry has them.
    arkiv::Entry folder = entry("a/b/", 2, 4096, Folder);
    folder.crc32 = 7;
    open_entries(listing, app, services, {file, dos, folder, entry("a/b/e", 99)});
    // An index past the entry list (a damaged listing) shows the name only.
    listing.path_stack.back().folders["a/b"]["e"].entry = 99;

    ASSERT_EQ(shown_names(listing), std::vector<std::string>{"a"});
    // Bound again after every rebuild below, since a rebuild replaces the rows.
    const viewer::Row& implied = listing.row(0);
    EXPECT_TRUE(implied.is_folder);
    EXPECT_EQ(implied.type_text, "File folder");
    // No entry stands behind this folder, so there is nothing to take details from.
    EXPECT_FALSE(implied.size || implied.entry || implied.crc);

    listing.path_stack.back().current_folder = "a";
    viewer::rebuild_rows(listing, app, services);
    const viewer::Row& b = listing.row(0);
    // The explicit entry "a/b/" matches folder b despite its trailing slash, so the row carries
    // that entry's index.
    EXPECT_EQ(b.entry, 2u);
    EXPECT_FALSE(b.size || b.packed || b.crc) << "a folder row shows no sizes";

    listing.path_stack.back().current_folder = "a/b";
    viewer::rebuild_rows(listing, app, services);
    ASSERT_EQ(shown_names(listing), (std::vector<std::string>{"c.txt", "d.bin", "e"}));
    const viewer::Row& c = listing.row(0);
    // An empty optional never equals a number, so this also fails when a detail is missing.
    EXPECT_EQ(std::make_tuple(c.size, c.packed, c.crc), std::make_tuple(120u, 60u, 0xCAFEu));
    EXPECT_EQ(c.attributes, "rwxr-xr--");
    EXPECT_EQ(c.method, "Deflate");
    EXPECT_EQ(c.type_text, "TXT file");
    EXPECT_EQ(listing.row(1).attributes, "RA");
    // `std::get` throws if the row's target is not an archive entry. The path is the full one
    // inside the archive, not just the name shown.
    EXPECT_EQ(std::get<viewer::EntryTarget>(viewer::row_target(listing, c)).path, "a/b/c.txt");
    const viewer::Row& e = listing.row(2);
    // The row keeps the index 99 although the list has only 4 entries. Details must be read only
    // after a range check.
    EXPECT_EQ(e.entry, 99u);
    EXPECT_FALSE(e.size);
    EXPECT_TRUE(e.attributes.empty());
}

TEST(Listing, TypeTexts) {
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"x.tar.gz", false, "TAR.GZIP archive"},
        {"a.zip", false, "ZIP archive"},
        {"notes.txt", false, "TXT file"},
        {"NOTES.Txt", false, "TXT file"},
        {".bashrc", false, "BASHRC file"},
        {"Makefile", false, "File"},
        {"a.", false, "File"},
        {"a.b.", false, "File"},
        {"x.äb", false, "ÄB file"},
        {"pics", true, "File folder"},
        {"a.zip", true, "File folder"},
    };
    for (auto [name, folder, text] : cases) EXPECT_EQ(viewer::type_text(name, folder), text) << name;
}

TEST(Listing, SortOrders) {
    // `entry` takes no packed size, so it is added here for the ratio cases.
    auto sized = [](std::string name, uint32_t i, std::optional<uint64_t> size, std::optional<uint64_t> packed) {
        arkiv::Entry e = entry(std::move(name), i, size);
        e.packed_size = packed;
        return e;
    };
    // Packed over full size gives file2 1/5 = 0.2, big 20/50 = 0.4 and file10 5/5 = 1. The entries
    // none and zero have no ratio, so they tie and fall back to their names. Folder dir exists
    // only through dir/x and leads in both directions.
    const std::vector<arkiv::Entry> entries = {
        sized("file10", 0, 5, 5), sized("file2", 1, 5, 1),
        sized("big", 2, 50, 20),  sized("none", 3, std::nullopt, std::nullopt),
        sized("zero", 4, 0, 0),   entry("dir/x", 5),
    };
    struct Case {
        SortColumn column;
        bool ascending;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {SortColumn::Name, true, {"dir", "big", "file2", "file10", "none", "zero"}},
        {SortColumn::Name, false, {"dir", "zero", "none", "file10", "file2", "big"}},
        // Equal sizes fall back to ascending natural order in both directions.
        {SortColumn::Size, false, {"dir", "big", "file2", "file10", "zero", "none"}},
        {SortColumn::Size, true, {"dir", "none", "zero", "file2", "file10", "big"}},
        // No ratio (no sizes, or size 0) before every ratio.
        {SortColumn::Ratio, true, {"dir", "none", "zero", "file2", "big", "file10"}},
    };
    for (const Case& c : cases) {
        app::AppShared app;
        FakeServices services;
        viewer::Listing listing;
        // Column and direction are set before opening, because the rebuild inside `open_entries`
        // does the sorting.
        listing.sort_column = c.column;
        listing.sort_ascending = c.ascending;
        open_entries(listing, app, services, entries);
        // Natural order puts file2 before file10. A missing size sorts below 0, so ascending by
        // size starts with none, then zero.
        EXPECT_EQ(shown_names(listing), c.order) << int(c.column) << c.ascending;
    }
}

// The filter looks for its folded text anywhere in the folded name. Thus "ab" finds Tab.txt but
// not a-b, and ä and Ä find the same row.
TEST(Listing, FilterFoldsCaseOverAllOfUnicode) {
    struct Case {
        const char* filter;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"ab", {"Tab.txt"}}, {"äb", {"ÄB.txt"}}, {"ÄB", {"ÄB.txt"}}, {"", {"a-b", "Tab.txt", "ÄB.txt"}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        app::AppShared app;
        FakeServices services;
        viewer::Listing listing;
        open_entries(listing, app, services, {entry("Tab.txt", 0), entry("a-b", 1), entry("ÄB.txt", 2)});
        // Gives every filter below something to clear.
        viewer::select_row(listing, 0, {});
        listing.filter_text = c.filter;
        viewer::filter_and_sort_rows(listing);
        EXPECT_EQ(shown_names(listing), c.shown) << c.filter;
        // Selection, anchor and cursor are row positions. After filtering they could point at
        // other files, so they are dropped even when the filter is empty.
        EXPECT_TRUE(listing.selection.empty() && !listing.anchor && !listing.cursor);
    }
}

// Enough rows that the names are folded in several parts side by side. Neighbouring rows fold
// differently: to the same length (ASCII), longer (İ becomes two characters, each byte of a cut
// sequence U+FFFD) or by context (a final sigma), so a folded name cut at the wrong place or given
// to the wrong row shows.
TEST(Listing, FilterFoldsEveryRowOfALargeListing) {
    constexpr uint32_t COUNT = 10'000;
    // Row i of the listing, as named and as folded.
    auto numbered = [](const char* letter, uint32_t i, std::string_view tail) {
        // Five digits, a space and the closing zero take 7 of the 8 bytes. The zero padding keeps
        // the names in the order of i.
        char number[8];
        std::snprintf(number, sizeof number, "%05u ", i);
        return letter + std::string(number) + std::string(tail);
    };
    auto name = [&](uint32_t i) {
        static const char* const tails[] = {"FILE.TXT", "İX", "\xE2\x82ΟΔΟΣ"};
        // The remainder picks the kind of name. Row 4096 leaves 1, so it is "N04096 İX".
        return numbered("N", i, tails[i % 3]);
    };
    auto folded = [&](uint32_t i) {
        // The expected folds in the same order as the tails above. The two bytes of the cut
        // sequence become two U+FFFD, and the last sigma becomes ς because it ends the word.
        static const char* const tails[] = {"file.txt", "i\u0307x", "\uFFFD\uFFFDοδος"};
        return numbered("n", i, tails[i % 3]);
    };
    auto names_of_kind = [&](uint32_t kind) {
        std::vector<std::string> names;
        // Every third row from `kind` on: 3334 names for kind 0 and 3333 for each of the others.
        for (uint32_t i = kind; i < COUNT; i += 3) names.push_back(name(i));
        return names;
    };
    std::vector<arkiv::Entry> entries;
    for (uint32_t i = 0; i < COUNT; ++i) entries.push_back(entry(name(i), i));
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    open_entries(listing, app, services, std::move(entries));

    // Stops the test here on a wrong count, since the loop below indexes up to `COUNT`.
    ASSERT_EQ(listing.all_rows.size(), COUNT);
    for (uint32_t i = 0; i < COUNT; ++i) {
        if (listing.all_rows[i].name == name(i) && listing.folded_names[i] == folded(i)) continue;
        ADD_FAILURE() << "row " << i << " folded as " << listing.folded_names[i];
        // One wrong cut can shift all rows after it, so only the first bad row is reported.
        break;
    }
    struct Case {
        const char* filter;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"file.txt", names_of_kind(0)},
        {"İX", names_of_kind(1)},
        {"\xFF", names_of_kind(2)},  // the filter's invalid byte is replaced as the names' are
        {"οδοσ", {}},                // a final sigma lowers to ς
        {"N04096", {name(4096)}},
    };
    for (const Case& c : cases) {
        // All cases share one listing, so each filter has to start again from `all_rows`.
        // Narrowing the previous result would leave the second case empty.
        listing.filter_text = c.filter;
        viewer::filter_and_sort_rows(listing);
        EXPECT_EQ(shown_names(listing), c.shown) << c.filter;
    }
}

TEST(Listing, SelectingRows) {
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    open_entries(listing, app, services, {entry("0", 0), entry("1", 1), entry("2", 2), entry("3", 3)});
    auto members = [&] { return listing.selection.members(); };

    viewer::select_row(listing, 2, {.shift = true});  // no anchor yet: just the row
    EXPECT_EQ(members(), std::vector<size_t>{2});
    // Selects from anchor 2 back to row 0. The anchor stays and only the cursor moves.
    viewer::select_row(listing, 0, {.shift = true});
    EXPECT_EQ(members(), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(listing.anchor, 2u);
    EXPECT_EQ(listing.cursor, 0u);
    // Toggles row 1 out of the selection and still makes it the anchor, so the next Shift range
    // would start at an unselected row.
    viewer::select_row(listing, 1, {.command = true});
    EXPECT_EQ(members(), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(listing.anchor, 1u);
    viewer::select_row(listing, 3, {});
    EXPECT_EQ(members(), std::vector<size_t>{3});
    // Takes no count, so the selection has to know already how many rows there are.
    listing.selection.insert_all();
    EXPECT_EQ(listing.selection.size(), 4u);
}

TEST(Listing, RebuildSelectsTheRowWaitingForIt) {
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    open_entries(listing, app, services, {entry("a", 0), entry("b", 1)});
    // The second name differs only in case and must find nothing: this match is exact, unlike the
    // filter.
    for (auto [wanted, row] : {std::pair<const char*, std::optional<size_t>>{"b", 1}, {"B", std::nullopt}}) {
        listing.select_after_rebuild = wanted;
        viewer::rebuild_rows(listing, app, services);
        // The wish holds for one rebuild and is dropped even when no row has the name. Otherwise a
        // later rebuild could jump to a row nobody is waiting for.
        EXPECT_FALSE(listing.select_after_rebuild);
        EXPECT_EQ(listing.cursor, row) << wanted;
        EXPECT_EQ(listing.scroll_to, row) << wanted;
        EXPECT_EQ(listing.selection.size(), row ? 1u : 0u);
        // Resets the scroll request by hand, so that the second pass can't see the row left by the
        // first.
        listing.scroll_to.reset();
    }
}

TEST(Listing, LocationAndBreadcrumbs) {
    testkit::TempDir dir;
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    open_entries(listing, app, services, {entry("inner.zip", 0), entry("docs/a", 1)});
    EXPECT_EQ(listing.location_text, "/archives/test.zip");
    // The empty string stands for the archive's root.
    EXPECT_EQ(listing.expanded_archive_folders, std::set<std::string>{""});

    fs::path nested_folder = dir / "nested-1-1";
    // The folder has to exist, or the check that leaving the level removes it would prove nothing.
    fs::create_directory(nested_folder);
    viewer::ArchiveLevel nested;
    nested.name = "inner.zip";
    nested.path = nested_folder / "inner.zip";
    std::vector<arkiv::Entry> inner = {entry("x/y/z", 0)};
    nested.folders = viewer::build_folder_map(inner);
    nested.entries = std::make_shared<const std::vector<arkiv::Entry>>(inner);
    nested.current_folder = "x/y";
    // Hands the folder to the level, which removes it when the level goes.
    nested.temp_folder = viewer::TempFolder(nested_folder);
    listing.path_stack.push_back(std::move(nested));
    listing.filter_text = "z";
    viewer::rebuild_rows(listing, app, services);
    EXPECT_EQ(listing.location_text, "/archives/test.zip/inner.zip/x/y");
    // Opening x/y expands its parent x too, so the tree can show the way down.
    EXPECT_TRUE(listing.expanded_archive_folders.contains("x") && listing.expanded_archive_folders.contains("x/y"));

    // 0 is the level's position in the path stack. The nested level above it is dropped, and the
    // filter goes with it.
    viewer::go_to_crumb(listing, app, services, {viewer::CrumbTarget::InArchive{0, "docs"}});
    EXPECT_EQ(listing.path_stack.size(), 1u);
    EXPECT_FALSE(fs::exists(nested_folder)) << "leaving a nested level removes its copy";
    EXPECT_TRUE(listing.filter_text.empty());
    EXPECT_EQ(listing.location_text, "/archives/test.zip/docs");
    EXPECT_EQ(shown_names(listing), std::vector<std::string>{"a"});

    // A disk folder lies outside every archive, so the whole stack is emptied.
    viewer::go_to_crumb(listing, app, services, {viewer::CrumbTarget::Folder{dir.path()}});
    EXPECT_TRUE(listing.path_stack.empty());
    EXPECT_EQ(listing.location_text, dir.path().string());
    EXPECT_TRUE(listing.expanded_disk_folders.empty()) << "navigation never opens disk folders in the tree";
    EXPECT_EQ(services.start_page_left, 1);
    // A crumb into an archive when none is open changes nothing.
    viewer::go_to_crumb(listing, app, services, {viewer::CrumbTarget::InArchive{0, "docs"}});
    EXPECT_EQ(listing.location_text, dir.path().string());
}

namespace {
// `note_wipe` receives no context of its own, so what it sees has to go into file-level variables.
std::vector<size_t> wiped;
bool folder_gone_at_wipe = false;
fs::path watched_folder;
void note_wipe(const void*, size_t bytes) {
    wiped.push_back(bytes);
    // 11 is the length of "hidden-word", which tells this wipe from others. The flag is
    // overwritten each time, so the last wipe of that length decides. Earlier ones, such as of a
    // temporary made while the folder still exists, do no harm.
    if (bytes == 11) folder_gone_at_wipe = !fs::exists(watched_folder);
}
}  // namespace

TEST(Listing, DroppingALevelRemovesItsCopyThenWipesItsPassword) {
    testkit::TempDir dir;
    watched_folder = dir / "nested-1-7";
    // The subfolder means that the removal has to be recursive.
    fs::create_directories(watched_folder / "sub");
    wiped.clear();
    // Installed before the password is made and removed after the inner block, whose end destroys
    // the level. Left installed, it would go on recording in later tests.
    codecs::set_wipe_observer(note_wipe);
    {
        viewer::ArchiveLevel level;
        level.password = arkiv::Password("hidden-word");
        level.temp_folder = viewer::TempFolder(watched_folder);
    }
    codecs::set_wipe_observer(nullptr);
    // Shows that a wipe of that length happened at all; the flag below says what had gone by then.
    EXPECT_NE(std::find(wiped.begin(), wiped.end(), 11u), wiped.end());
    EXPECT_TRUE(folder_gone_at_wipe);
}

TEST(Listing, TheDefaultPasswordKeepsToItsArchive) {
    testkit::TempDir dir;
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    // No archive is named yet. The first one opened claims the password, as the check below shows.
    app.default_password = app::DefaultPassword{arkiv::Password("pw")};
    app.default_password_failed.insert("/x.zip");
    open_entries(listing, app, services, {entry("a", 0)});
    ASSERT_TRUE(app.default_password);
    EXPECT_EQ(app.default_password->archive, fs::path("/archives/test.zip"));

    viewer::navigate_to(listing, app, services, dir.path());
    EXPECT_FALSE(app.default_password);
    // The record of archives where the password failed goes with it, so a new default password
    // starts with none.
    EXPECT_TRUE(app.default_password_failed.empty());
    open_entries(listing, app, services, {entry("a", 0)});
    EXPECT_FALSE(app.default_password) << "entering the archive again does not bring it back";

    // "Use for all archives" survives leaving.
    app.default_password = app::DefaultPassword{arkiv::Password("pw")};
    app.default_password->archive = "/elsewhere.zip";
    // This flag alone keeps the password on leaving; the same navigation above dropped one without
    // it.
    app.default_password->for_all_archives = true;
    viewer::navigate_to(listing, app, services, dir.path());
    EXPECT_TRUE(app.default_password);
}

TEST(Listing, DiskRows) {
    testkit::TempDir dir;
    fs::create_directory(dir / "folder");
    testkit::write_file(dir / "ten.txt", std::string(10, 'x'));
    testkit::write_file(dir / ".hidden", std::string("h"));
    // The link is not followed when rows are sorted into folders and files, so it stands among the
    // files, after "folder".
    fs::create_directory_symlink(dir / "folder", dir / "link");
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    viewer::navigate_to(listing, app, services, dir.path());
    EXPECT_EQ(shown_names(listing), (std::vector<std::string>{"folder", "link", "ten.txt"}));
    EXPECT_FALSE(listing.row(1).is_folder) << "a link to a folder is listed as a file";
    EXPECT_EQ(listing.row(2).size, 10u);
    // A disk row's target is the full path of the file, in a different alternative than an archive
    // row's.
    EXPECT_EQ(std::get<viewer::DiskTarget>(viewer::row_target(listing, listing.row(2))).path, dir / "ten.txt");

    // The setting is read while rows are built, so it shows only after the rebuild.
    app.settings.view.show_hidden = true;
    viewer::rebuild_rows(listing, app, services);
    EXPECT_EQ(shown_names(listing), (std::vector<std::string>{"folder", ".hidden", "link", "ten.txt"}));

    viewer::navigate_to(listing, app, services, dir / "missing");
    // A folder that can't be read leaves an empty listing, not the previous folder's rows.
    EXPECT_EQ(listing.row_count(), 0u);
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0], (dir / "missing").string() + ": No such file or directory");
    // The missing folder leads to one request to prune remembered paths; the count covers the
    // whole test, with its earlier navigation and rebuild.
    EXPECT_EQ(services.prunes, 1);
}
