/*
 * Runs the viewer's commands (rename, delete, add, extract and opening a row) on a Listing without
 * a real window and checks what they ask for. A test fills the listing from made-up archive
 * entries or from a temporary folder and then calls the command. FakeServices records the
 * requested updates, deletions, extractions and error messages, and the assertions read those
 * records. Work that reports back through events is read from an EventQueue. Rows are rebuilt from
 * the listing's state, so a test that changes the folder or filter directly has to refresh them
 * before using a row number.
 */
#include <gtest/gtest.h>

#include "fake_window.hpp"
#include "testkit.hpp"
#include "vitrine/viewer/commands.hpp"

using namespace viewer_test;

namespace {

using Renames = std::vector<std::pair<uint32_t, std::string>>;

// Flattens all recorded updates into (index, new name) pairs in the order they were made. std::get
// throws if an update holds anything but a rename, so an unexpected kind of change fails the test.
Renames renames_of(const FakeServices& services) {
    Renames out;
    for (const auto& ops : services.updates)
        for (const auto& op : ops) {
            const auto& rename = std::get<arkiv::update::RenameEntry>(op);
            out.emplace_back(rename.index, rename.name);
        }
    return out;
}

// Looks a row up by its shown name, so tests need not know the sort order. When none matches, the
// failure is recorded and 0 is returned only so that the caller can go on.
size_t row_named(const viewer::Listing& listing, std::string_view name) {
    for (size_t i = 0; i < listing.row_count(); ++i)
        if (listing.row(i).name == name) return i;
    ADD_FAILURE() << "no row " << name;
    return 0;
}

}  // namespace

TEST(Rename, BuildsTheUpdates) {
    // "dir" exists only as part of other names, while "docs/" has an entry of its own. "dirx"
    // shares its first letters with "dir" and shows whether the match stops at the slash.
    const std::vector<arkiv::Entry> entries = {
        entry("a", 0),          entry("dir/x", 1),
        entry("dir/sub/y", 2),  entry("docs/", 3, {}, arkiv::EntryKind::Folder),
        entry("docs/n.txt", 4), entry("dirx", 5),
    };
    struct Case {
        const char* what;
        std::string folder, row, to;
        Renames renames;
    };
    // An empty list means the new name must be ignored without any update. The NUL case gives its
    // length, 3, because a plain literal would end at the NUL and arrive as the valid name "x".
    const Case cases[] = {
        {"trimmed", "", "a", " b ", {{0, "b"}}},
        {"an implied folder moves what lies beneath (and nothing beside)",
         "",
         "dir",
         "new",
         {{1, "new/x"}, {2, "new/sub/y"}}},
        {"an explicit folder renames its own entry once", "", "docs", "papers", {{3, "papers"}, {4, "papers/n.txt"}}},
        {"inside a folder", "docs", "n.txt", "m.txt", {{4, "docs/m.txt"}}},
        {"the same name", "", "a", "a", {}},
        {"empty", "", "a", "   ", {}},
        {"a slash", "", "a", "x/y", {}},
        {"a backslash", "", "a", "x\\y", {}},
        {"dot", "", "a", ".", {}},
        {"dot dot", "", "a", "..", {}},
        {"a control character", "", "a", "x\ty", {}},
        {"a NUL", "", "a", std::string("x\0y", 3), {}},
    };
    for (const Case& c : cases) {
        app::AppShared app;
        FakeServices services;
        viewer::Listing listing;
        open_entries(listing, app, services, entries);
        // The folder is set directly, so the rows have to be rebuilt before row_named can find
        // anything in it.
        listing.path_stack.back().current_folder = c.folder;
        viewer::rebuild_rows(listing, app, services);
        viewer::commit_rename(listing, services, row_named(listing, c.row), c.to);
        EXPECT_EQ(renames_of(services), c.renames) << c.what;
        // renames_of joins all updates, so this separate check is what shows that a folder's
        // renames go out as one update and not one per entry.
        EXPECT_LE(services.updates.size(), 1u);
    }
}

TEST(Rename, IgnoresDiskRowsAndRowsPastTheEnd) {
    testkit::TempDir dir;
    testkit::write_file(dir / "f", "");
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    // The folder holds a single file, so row 0 is a real item on the disk and row 5 does not
    // exist; neither may lead to an archive update.
    viewer::navigate_to(listing, app, services, dir.path());
    viewer::commit_rename(listing, services, 0, "g");
    viewer::commit_rename(listing, services, 5, "g");
    EXPECT_TRUE(services.updates.empty());
}

TEST(Delete, InAnArchive) {
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    open_entries(listing, app, services, {entry("dir/x", 0), entry("dir/y", 1), entry("z", 2)});
    listing.selection.insert_all();
    viewer::delete_selection(listing, services, true);
    ASSERT_EQ(services.archive_deletes.size(), 1u);
    // Two rows are selected, "dir" and "z", but three entries go: the folder row stands for both
    // entries beneath it. The request carries both numbers.
    EXPECT_EQ(services.archive_deletes[0].entries, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(services.archive_deletes[0].selected_rows, 2u);

    listing.selection.clear();
    viewer::delete_selection(listing, services, false);
    EXPECT_EQ(services.archive_deletes.size(), 1u) << "nothing selected, nothing asked";

    // A nested level, or a format that cannot be changed in place, refuses.
    for (bool nested : {true, false}) {
        viewer::Listing other;
        // Fresh services for each round, so that the error list compared below holds the messages
        // of this round alone.
        FakeServices refused;
        open_entries(other, app, refused, {entry("a", 0)}, nested ? arkiv::Format::Zip : arkiv::Format::Iso);
        // The second call opens another archive on top of the first, which gives the nested level.
        // In the other round a single ISO is refused because of its format.
        if (nested) open_entries(other, app, refused, {entry("a", 0)}, arkiv::Format::SevenZip);
        other.selection.insert_all();
        viewer::delete_selection(other, refused, false);
        EXPECT_EQ(refused.errors, std::vector<std::string>{"This archive cannot be modified."});
        EXPECT_TRUE(refused.archive_deletes.empty());
    }
}

TEST(Delete, OnTheDiskAsksWithFoldersAndBytes) {
    testkit::TempDir dir;
    fs::create_directory(dir / "one");
    fs::create_directory(dir / "two");
    testkit::write_file(dir / "ten", std::string(10, 'x'));
    testkit::write_file(dir / "left", std::string(3, 'x'));
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    viewer::navigate_to(listing, app, services, dir.path());
    // Everything but "left" is selected. Its 3 bytes must not be counted, so the expected total is
    // the 10 bytes of "ten", with the two empty folders adding nothing.
    for (size_t i = 0; i < listing.row_count(); ++i)
        if (listing.row(i).name != "left") listing.selection.insert(i);
    viewer::delete_selection(listing, services, true);
    ASSERT_EQ(services.disk_deletes.size(), 1u);
    const viewer::DeleteFromDisk& asked = services.disk_deletes[0];
    EXPECT_EQ(asked.folders, 2u);
    EXPECT_EQ(asked.bytes, 10u);
    EXPECT_TRUE(asked.permanent);
    // Compared as sets, since the order of the paths does not matter here.
    EXPECT_EQ(std::set<fs::path>(asked.paths.begin(), asked.paths.end()),
              (std::set<fs::path>{dir / "one", dir / "two", dir / "ten"}));
}

TEST(AddFiles, LandUnderTheShownFolder) {
    testkit::TempDir dir;
    fs::create_directory(dir / "pics");
    testkit::write_file(dir / "pics" / "p.png", "png");
    testkit::write_file(dir / "notes.txt", "n");
    EventQueue events;
    // The worker is called directly on the test's own thread and its answer is taken from the
    // queue. "/a.zip" need not exist: the path is only expected to come back in the event.
    viewer::collect_add_items_worker(events.port(), {dir / "notes.txt", dir / "pics"}, "/a.zip", "docs");
    auto event = events.next();
    ASSERT_TRUE(event);
    const auto& added = std::get<viewer::AddItems>(*event);
    EXPECT_EQ(added.archive, fs::path("/a.zip"));
    std::vector<std::string> names;
    for (const auto& op : std::get<std::vector<arkiv::update::UpdateOp>>(added.result))
        names.push_back(std::get<arkiv::update::AddItem>(op).item.name);
    // Each name gets the shown folder "docs" in front, and a dropped folder yields its own entry
    // before its contents.
    EXPECT_EQ(names, (std::vector<std::string>{"docs/notes.txt", "docs/pics", "docs/pics/p.png"}));

    viewer::collect_add_items_worker(events.port(), {dir / "absent"}, "/a.zip", "");
    event = events.next();
    ASSERT_TRUE(event);
    // The result holds either the list of changes or a failure; a path that does not exist must
    // arrive as the failure.
    const auto* failure = std::get_if<viewer::AddFailure>(&std::get<viewer::AddItems>(*event).result);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->context, "Add");

    // A format that cannot be changed in place refuses before anything is gathered.
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    open_entries(listing, app, services, {entry("a", 0)}, arkiv::Format::Iso);
    viewer::add_files_to_open_archive({listing, app, services, events.port()}, {dir / "notes.txt"});
    EXPECT_EQ(services.errors, std::vector<std::string>{"ISO archives cannot be modified"});
}

TEST(ExtractNextTo, ShrinkExtractAsksUnlessToldToOverwrite) {
    app::AppShared app;
    // Skip is chosen so that the two commands can be told apart: shrink-extract must turn it into
    // Ask, while the plain extraction further down has to keep it.
    app.settings.extract.overwrite = settings::OverwriteMode::Skip;
    app.settings.extract.folder = settings::FolderMode::Never;
    FakeServices services;
    viewer::Listing listing;
    services.not_shrinkable.insert("/in/b.rar");
    viewer::start_shrink_extract(listing, app, services, {"/in/a.zip", "/in/b.rar", "/in/c.7z"}, viewer::SHRINK_HERE);
    ASSERT_EQ(services.shrink_queues.size(), 1u);
    const auto& queued = services.shrink_queues[0];
    // The refused b.rar is left out and reported by name, while the archives before and after it
    // are still queued.
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].archive, fs::path("/in/a.zip"));
    EXPECT_EQ(queued[1].archive, fs::path("/in/c.7z"));
    EXPECT_EQ(queued[0].request.overwrite, arkiv::OverwritePolicy::Ask);
    EXPECT_EQ(queued[0].request.destination, fs::path("/in"));
    EXPECT_EQ(queued[0].folder, settings::FolderMode::Never);
    EXPECT_EQ(services.errors, std::vector<std::string>{"Shrink-extract is not available for b.rar."});

    // With 2 as the last argument the folder mode becomes Always although the settings say Never;
    // the overwrite setting still applies.
    viewer::extract_selected_here(listing, app, services, {"/in/a.zip"}, 2);
    ASSERT_EQ(services.extracts.size(), 1u);
    EXPECT_EQ(services.extracts[0].request.overwrite, arkiv::OverwritePolicy::Skip);
    EXPECT_EQ(services.extracts[0].folder, settings::FolderMode::Always) << "only Here takes the settings' rule";
    EXPECT_TRUE(services.extracts[0].request.restore_times && services.extracts[0].request.restore_attributes);
}

TEST(ActivateRow, EntersFoldersAndIgnoresRowsPastTheEnd) {
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    EventQueue events;
    open_entries(listing, app, services, {entry("docs/a", 0), entry("docs/b", 1)});
    viewer::CommandContext window{listing, app, services, events.port()};
    // Both entries lie in "docs", so there is just one row and 7 is past the end; the listing must
    // stay at the top level.
    viewer::activate_row(window, 7);
    EXPECT_EQ(listing.path_stack.back().current_folder, "");
    // "do" matches "docs" but neither "a" nor "b": if the filter survived entering the folder, the
    // list checked below would be empty.
    listing.filter_text = "do";
    viewer::filter_and_sort_rows(listing);
    viewer::activate_row(window, 0);
    EXPECT_EQ(listing.path_stack.back().current_folder, "docs");
    EXPECT_TRUE(listing.filter_text.empty());
    EXPECT_EQ(shown_names(listing), (std::vector<std::string>{"a", "b"}));
}

TEST(ActivateRow, DiskItems) {
    testkit::TempDir dir;
    fs::create_directory(dir / "sub");
    testkit::write_file(dir / "-notes.txt", "n");
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    EventQueue events;
    viewer::navigate_to(listing, app, services, dir.path());
    viewer::CommandContext window{listing, app, services, events.port()};
    // The file comes first because activating "sub" moves the listing there, and this row would be
    // gone. The name starts with a dash, and the full path is expected to be handed on, not the
    // bare name.
    viewer::activate_row(window, row_named(listing, "-notes.txt"));
    EXPECT_EQ(services.opened_with_system, std::vector<fs::path>{dir / "-notes.txt"});
    viewer::activate_row(window, row_named(listing, "sub"));
    EXPECT_EQ(listing.current_folder, dir / "sub");
}
