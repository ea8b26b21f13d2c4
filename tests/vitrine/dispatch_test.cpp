// The dispatcher over a window that records what it was asked to do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "scratch_config.hpp"
#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/app/app.hpp"
#include "vitrine/settings/file.hpp"
#include "vitrine/viewer/dispatch.hpp"

namespace vitrine::viewer {
namespace {

namespace fs = std::filesystem;

// An absent password reads "none" and a present but empty one reads "", so a log line or an
// expectation can tell the two apart.
std::string text(const std::optional<arkiv::Password>& password) {
    return password ? std::string(password->view()) : "none";
}
// Commas go between paths only, because the separator depends on the text built so far: "/a" and
// "/b" give "/a,/b", and an empty list gives "".
std::string join(const std::vector<fs::path>& paths) {
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : ",") + p.string();
    return out;
}

// Answers the dispatcher in two ways. Most commands append a line to the log, so a test can check
// both that they were called and in what order. The accessors that return references hand out the
// fake's own fields, so the dispatcher changes the folder, sort order, selection or job set in
// place and no line is logged; tests read those fields directly.
struct FakeWindow final : WindowSeam {
    std::vector<RowView> rows;
    RowSet selected;
    std::optional<size_t> cursor;
    std::vector<LevelView> open_levels;
    std::vector<arkiv::Entry> entries;
    fs::path folder = "/home/u";
    SortColumn column = SortColumn::Name;
    bool ascending = true;
    bool pending_open = false, interrupted_shrink = false, find_open = false, remember = false;
    arkiv::Password typed;
    std::set<uint64_t> jobs;
    // Grows for as long as the window lives. A test that runs more than one batch on a window
    // either clears it in between or expects the lines of all batches together.
    std::vector<std::string> log;

    void note(std::string line) { log.push_back(std::move(line)); }
    // Selects the rows given, sized for the rows as the listing sizes its selection.
    void select(std::initializer_list<size_t> indices) {
        // The reset takes its size from the rows, so the rows have to be filled in before this is
        // called.
        selected.reset(rows.size());
        for (size_t i : indices) selected.insert(i);
    }

    size_t row_count() const override { return rows.size(); }
    // The checked access throws on a stale index, so a dispatcher that reads a row before
    // comparing it with the row count fails the test instead of reading past the end.
    RowView row(size_t index) const override { return rows.at(index); }
    RowSet& selection() override { return selected; }
    std::optional<size_t> cursor_row() const override { return cursor; }
    std::vector<LevelView> levels() const override { return open_levels; }
    // The span looks into the fake's vector and becomes invalid once that vector grows. The same
    // entries are returned whichever level is innermost.
    std::span<const arkiv::Entry> innermost_entries() const override { return entries; }
    fs::path& disk_folder() override { return folder; }
    SortColumn& sort_column() override { return column; }
    bool& sort_ascending() override { return ascending; }
    // Needs an open level, since the last element of an empty vector may not be touched. The same
    // holds for closing the innermost level and for setting its password.
    void set_innermost_folder(std::string f) override {
        open_levels.back().current_folder = f;
        note("folder " + f);
    }
    void close_innermost_level() override {
        open_levels.pop_back();
        note("close level");
    }
    void close_all_levels() override {
        open_levels.clear();
        note("close all");
    }
    void clear_filter() override { note("clear filter"); }
    void rebuild_rows() override { note("rebuild"); }
    void filter_and_sort_rows() override { note("sort"); }
    void clear_listing_cache() override { note("clear cache"); }
    void navigate_to(const fs::path& f) override { note("navigate " + f.string()); }
    void go_to_crumb(const CrumbTarget&) override { note("crumb"); }
    void open_or_resume(const fs::path& p) override { note("open " + p.string()); }
    void activate_row(size_t i) override { note(fmt::format("activate {}", i)); }
    void commit_rename(size_t i, std::string name) override { note(fmt::format("rename {} {}", i, name)); }
    void delete_selection(bool permanent) override { note(fmt::format("delete {}", permanent)); }
    void add_files_to_open_archive(std::vector<fs::path> p) override { note("add to archive " + join(p)); }
    void drag_out() override { note("drag"); }
    // Succeeds once per pending open: the flag is cleared before "reload" is logged, so a second
    // confirmation returns false and logs nothing.
    bool confirm_pending_open() override {
        if (!pending_open) return false;
        pending_open = false;
        note("reload");
        return true;
    }
    // Returns whether something was pending and clears it in the same step, without a log line.
    bool discard_pending_open() override { return std::exchange(pending_open, false); }
    // The mode is logged as its enumerator's number, so the expected lines depend on the order of
    // the enum: Here prints 1 and ToFolder prints 2.
    void extract_selected_here(std::vector<fs::path> a, ExtractMode m) override {
        note(fmt::format("extract {} {}", join(a), int(m)));
    }
    void start_shrink_extract(std::vector<fs::path> a, ExtractMode m) override {
        note(fmt::format("shrink {} {}", join(a), int(m)));
    }
    // Each index is followed by a semicolon, so 0, 1 and 2 print as "[0;1;2;]" and an empty
    // selection prints as "[]".
    void submit_test(fs::path a, std::optional<arkiv::Password> p, std::vector<uint32_t> s) override {
        std::string indices;
        for (uint32_t i : s) indices += fmt::format("{};", i);
        note(fmt::format("test {} {} [{}]", a.string(), text(p), indices));
    }
    // Logs and returns true only while an interrupted run is set, and clears it on the way out, so
    // a second call returns false.
    bool resume_shrink() override {
        if (!interrupted_shrink) return false;
        note("resume");
        return std::exchange(interrupted_shrink, false);
    }
    void dismiss_shrink_banner() override { note("dismiss"); }
    std::set<uint64_t>& background_jobs() override { return jobs; }
    void retry_job(uint64_t id) override { note(fmt::format("retry {}", id)); }
    void start_drive_scan() override { note("scan"); }
    void open_add_dialog(std::vector<fs::path> s) override { note("add dialog " + join(s)); }
    void open_extract_dialog(std::vector<fs::path> a, bool only) override {
        note(fmt::format("extract dialog {} {}", join(a), only));
    }
    void quick_view_disk(fs::path p, std::string name, std::optional<uint64_t>) override {
        note("view disk " + p.string() + " " + name);
    }
    void quick_view_entry(uint32_t i, std::optional<arkiv::Password> p) override {
        note(fmt::format("view entry {} {}", i, text(p)));
    }
    bool find_window_open() const override { return find_open; }
    // Only the folder and the archive flag reach the log. The other defaults are checked right
    // here, so they are verified in whichever test opens the find window.
    void open_find_window(FindDefaults d) override {
        note(fmt::format("find {} {}", d.folder, d.in_archive));
        EXPECT_EQ(d.names, "*");
        EXPECT_TRUE(d.skip_encrypted && d.in_archives && d.subfolders && d.file_contents && d.all_code_pages);
        EXPECT_FALSE(d.match_case || d.whole_words || d.hexadecimal);
    }
    // An empty prefill leaves two spaces in a row in the line, as in "password  false".
    void open_password_dialog(PasswordPrefill p) override {
        note(fmt::format("password {} {}", p.text.view(), p.for_all_archives));
    }
    void open_drives_popup() override { note("drives"); }
    void show_panel(Panel panel, bool visible) override { note(fmt::format("panel {} {}", int(panel), visible)); }
    void set_start_page(bool shown) override { note(fmt::format("start page {}", shown)); }
    void open_rename_editor(size_t row, std::string t) override { note(fmt::format("rename editor {} {}", row, t)); }
    void close_rename_editor() override { note("close editor"); }
    void notice(NoticeKind kind, std::string t) override {
        note(std::string(kind == NoticeKind::Information ? "info: " : "error: ") + t);
    }
    // Takes the text out and leaves an empty password behind, so a second unlock without new
    // typing finds an empty prompt.
    arkiv::Password take_unlock_text() override { return std::exchange(typed, arkiv::Password()); }
    bool unlock_remember() const override { return remember; }
    // Leaves no log line; the unlock test reads the password back from the level itself.
    void set_innermost_password(arkiv::Password p) override { open_levels.back().password = std::move(p); }
    void reset_unlock_prompt() override { note("prompt reset"); }
};

// The path is built under /home/u, the fake's starting folder, and does not follow a later change
// of that folder. Tests that need files that exist build their rows by hand.
RowView disk_row(const std::string& name, bool folder = false) {
    return RowView{.name = name, .is_folder = folder, .disk_path = fs::path("/home/u") / name};
}
// The name is the last part of the path, so "docs/a.txt" shows as "a.txt". Passing no index makes
// an implied folder: one that exists only because entries lie beneath it.
RowView entry_row(const std::string& path, std::optional<uint32_t> index, bool folder = false) {
    return RowView{
        .name = fs::path(path).filename().string(), .is_folder = folder, .entry_index = index, .entry_path = path};
}
LevelView zip_level(const std::string& path = "/x/y.zip") {
    return LevelView{.path = path, .format = arkiv::Format::Zip};
}

// A window inside /x/y.zip showing docs/ with the file docs/a.txt and the implied folder docs/img.
FakeWindow archive_window() {
    FakeWindow w;
    w.open_levels = {zip_level()};
    // The index is taken from the vector's size before the entry is added, so "docs/" gets 0 and
    // "c.txt" gets 3. The third name mixes both separators and has no folder entry of its own,
    // which makes docs/img implied and makes the dispatcher normalize paths to find b.png beneath
    // it.
    for (const char* name : {"docs/", "docs/a.txt", "docs\\img/b.png", "c.txt"})
        w.entries.push_back(arkiv::Entry{.name = name, .index = uint32_t(w.entries.size())});
    // These rows are written by hand, not derived from the entries, so the indices 0 and 1 must be
    // kept in step with the list above.
    w.rows = {entry_row("docs", 0, true), entry_row("docs/a.txt", 1), entry_row("docs/img", std::nullopt, true)};
    return w;
}

// Each test gets a fresh fixture, but all windows within one test share the same host and app
// state. The scratch configuration is declared first, so it is set up before the app state and
// outlives it.
struct DispatchTest : testing::Test {
    vitrine_test::ScratchConfig config;
    shell_test::FakeHost host;
    app::AppShared app;
    // Dispatches the actions one at a time and returns a copy of the whole log, including lines
    // from earlier runs on the same window.
    std::vector<std::string> run(FakeWindow& window, std::vector<Action> actions) {
        for (auto& action : actions) dispatch(window, host, app, std::move(action));
        return window.log;
    }
};

using Log = std::vector<std::string>;

TEST_F(DispatchTest, ActionsOnAFolderOnDisk) {
    // One row of the table: the actions run on a fresh window whose row 0 is the folder sub and
    // row 1 the file notes.txt, with the rows in the set selected. The log has to match exactly,
    // so an empty one means that the window was asked for nothing it records.
    struct Case {
        const char* what;
        std::vector<Action> actions;
        std::set<size_t> selection;
        Log log;
    };
    // Some expectations rest on order or on silence. The drive scan starts before the find window
    // or the drives popup opens. Both ways of ending a rename close the editor, but only the
    // accepted one goes on to rename. Selecting everything changes the selection in place and so
    // logs nothing.
    const Case cases[] = {
        {"extract, nothing archive-like",
         {Action::Extract{ExtractMode::Here}},
         {1},
         {"info: Select an archive to extract."}},
        {"shrink, nothing archive-like",
         {Action::Extract{ExtractMode::ShrinkHere}},
         {},
         {"info: Select an archive to extract."}},
        {"test, nothing selected", {Action::Test{}}, {}, {"info: Select an archive to test."}},
        {"view, nothing selected", {Action::ViewFile{}}, {}, {"info: Select a file to view."}},
        {"view a file", {Action::ViewFile{}}, {1}, {"view disk /home/u/notes.txt notes.txt"}},
        {"view a folder enters it", {Action::ViewFile{}}, {0}, {"activate 0"}},
        {"add opens the dialog on the selection",
         {Action::AddFiles{}},
         {0, 1},
         {"add dialog /home/u/sub,/home/u/notes.txt"}},
        {"up one level", {Action::UpOneLevel{}}, {}, {"navigate /home"}},
        {"rename on disk", {Action::StartRename{1}}, {1}, {"info: Renaming is not available for this archive."}},
        {"select all", {Action::SelectAll{}}, {}, {}},
        {"find", {Action::FindFiles{}}, {}, {"scan", "find /home/u false"}},
        {"drives", {Action::ShowDrives{}}, {}, {"scan", "drives"}},
        {"info stays closed", {Action::ShowInfo{}}, {}, {"panel 1 false"}},
        {"stale row ignored", {Action::ActivateRow{9}, Action::CopyPath{9}}, {}, {}},
        {"commit and abandon",
         {Action::CommitRename{"n", 1, true}, Action::CommitRename{"m", 1, false}},
         {},
         {"close editor", "rename 1 n", "close editor"}},
        {"refresh", {Action::Refresh{}}, {}, {"clear cache", "rebuild"}},
        {"start page", {Action::ShowStartPage{}}, {}, {"close all", "start page true", "rebuild"}},
        {"nothing pending",
         {Action::ConfirmPendingOpen{}, Action::DiscardPendingOpen{}, Action::ResumeShrink{}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        FakeWindow w;
        w.rows = {disk_row("sub", true), disk_row("notes.txt")};
        // Sizes the selection for both rows before anything is inserted. The indices come from a
        // set here, which the select helper's initializer list cannot take.
        w.selected.reset(w.rows.size());
        for (size_t i : c.selection) w.selected.insert(i);
        EXPECT_EQ(run(w, c.actions), c.log) << c.what;
    }
}

TEST_F(DispatchTest, AnOpenArchiveWinsOverTheSelection) {
    FakeWindow w = archive_window();
    w.select({0, 1});  // the folder docs and its file a.txt
    // Stored under the same path as the open level, so the test job should carry "s3".
    app.session_passwords.emplace("/x/y.zip", arkiv::Password("s3"));
    // The folder docs brings in entries 0, 1 and 2, and the selected file is entry 1 again, so the
    // job gets 0, 1, 2 without a duplicate. Both extract actions name the open archive instead of
    // the selected rows; the second opens the dialog with its selected-only flag set.
    EXPECT_EQ(run(w, {Action::Test{}, Action::Extract{ExtractMode::ToFolder},
                      Action::Extract{ExtractMode::SelectedOnlyDialog}}),
              (Log{"test /x/y.zip s3 [0;1;2;]", "extract /x/y.zip 2", "extract dialog /x/y.zip true"}));
}

TEST_F(DispatchTest, EntryIndicesOfAFolderAndItsFileAreSortedAndUnique) {
    FakeWindow w = archive_window();
    // Rows are given out of order, and 7 lies beyond the three rows. Entry 1 is reached twice, by
    // its own row and through the folder, yet appears once in the sorted result.
    w.select({2, 1, 0, 7});
    EXPECT_EQ(selected_entry_indices(w, w.entries), (std::vector<uint32_t>{0, 1, 2}));
    w.select({2});  // an implied folder: only what lies beneath it
    EXPECT_EQ(selected_entry_indices(w, w.entries), (std::vector<uint32_t>{2}));
    // A folder matches by whole path parts: "docs/" starts with "doc" but does not lie beneath a
    // folder of that name.
    EXPECT_EQ(entries_under(w.entries, "doc"), (std::vector<uint32_t>{}));
    // Backslashes become slashes, and separators at either end are dropped, so entries written
    // with either style compare equal.
    EXPECT_EQ(normalize_entry_path("\\a\\b//"), "a/b");
}

TEST_F(DispatchTest, SortingTheSameColumnTwiceRestoresTheOrder) {
    FakeWindow w;
    // The window starts on Name, so choosing Size changes the column and sorts ascending. Each
    // further choice of Size only flips the direction: descending, then ascending again.
    run(w, {Action::SortBy{SortColumn::Size}});
    EXPECT_EQ(w.column, SortColumn::Size);
    EXPECT_TRUE(w.ascending);
    run(w, {Action::SortBy{SortColumn::Size}});
    EXPECT_FALSE(w.ascending);
    run(w, {Action::SortBy{SortColumn::Size}});
    EXPECT_TRUE(w.ascending);
    run(w, {Action::SortBy{SortColumn::Name}});
    EXPECT_EQ(w.column, SortColumn::Name);
    EXPECT_TRUE(w.ascending);
}

TEST_F(DispatchTest, UpOneLevelInsideAnArchive) {
    FakeWindow w = archive_window();
    w.open_levels[0].current_folder = "docs/img";
    // From docs/img the first step leads to docs and the second to the archive's root, whose
    // folder is the empty string; that is why the second log line ends in a space. Each step
    // clears the filter before the rows are rebuilt.
    run(w, {Action::UpOneLevel{}, Action::UpOneLevel{}});
    EXPECT_EQ(w.log, (Log{"folder docs", "clear filter", "rebuild", "folder ", "clear filter", "rebuild"}));
    // The log would otherwise still hold the six lines from the two steps above.
    w.log.clear();
    // At the root of an archive opened from the disk: the folder that holds it.
    run(w, {Action::UpOneLevel{}});
    EXPECT_EQ(w.log, (Log{"close level", "clear filter", "rebuild"}));
    // The parent of /x/y.zip, not the /home/u that the window showed before.
    EXPECT_EQ(w.folder, "/x");

    FakeWindow nested = archive_window();
    // A second, temporary level on top of /x/y.zip. Going up removes just this one, and the folder
    // of its temporary copy must not become the disk folder.
    nested.open_levels.push_back(LevelView{.path = "/tmp/nested-1-1/in.zip", .temporary = true});
    run(nested, {Action::UpOneLevel{}});
    EXPECT_EQ(nested.open_levels.size(), 1u);
    EXPECT_EQ(nested.folder, "/home/u") << "a nested level leaves the disk folder alone";

    FakeWindow root;
    // The root has no parent, so going up asks the window for nothing.
    root.folder = "/";
    EXPECT_EQ(run(root, {Action::UpOneLevel{}}), Log{});
}

TEST_F(DispatchTest, RenameIsOfferedOnlyForAnEntryOfOneModifiableArchive) {
    const char* refused = "info: Renaming is not available for this archive.";
    // Row 1 is the plain case that works: one open zip and a row with an entry index. Each window
    // below breaks one condition and must get the same notice.
    FakeWindow zip = archive_window();
    EXPECT_EQ(run(zip, {Action::StartRename{1}}), (Log{"rename editor 1 a.txt"}));
    // Row 2 is the implied folder docs/img, which has no entry that could be renamed.
    FakeWindow implied = archive_window();
    EXPECT_EQ(run(implied, {Action::StartRename{2}}), (Log{refused}));
    FakeWindow cab = archive_window();
    cab.open_levels[0].format = arkiv::Format::Cab;
    EXPECT_EQ(run(cab, {Action::StartRename{1}}), (Log{refused}));
    FakeWindow nested = archive_window();
    // Both levels are zips, so it is the nesting alone that rules the rename out.
    nested.open_levels.push_back(zip_level("/tmp/in.zip"));
    EXPECT_EQ(run(nested, {Action::StartRename{1}}), (Log{refused}));
    FakeWindow out_of_range = archive_window();
    // The archive has three rows. The dispatcher has to refuse before it reads row 5, because the
    // fake throws on a bad index.
    EXPECT_EQ(run(out_of_range, {Action::StartRename{5}}), (Log{refused}));
}

TEST_F(DispatchTest, CopyPathPutsTheArchivePathAndTheEntryPathOnTheClipboard) {
    FakeWindow w = archive_window();
    // The entry's path is appended to the archive's path as if the archive were a folder. A row on
    // disk, tested below, copies its own path.
    run(w, {Action::CopyPath{1}});
    EXPECT_EQ(host.clipboard, "/x/y.zip/docs/a.txt");
    FakeWindow disk;
    disk.rows = {disk_row("notes.txt")};
    run(disk, {Action::CopyPath{0}});
    EXPECT_EQ(host.clipboard, "/home/u/notes.txt");
}

TEST_F(DispatchTest, FavoritesRecentAndViewSwitchesAreSaved) {
    FakeWindow w;
    // Adding the same folder twice keeps one favorite.
    run(w, {Action::AddFavorite{}, Action::AddFavorite{}});
    EXPECT_EQ(app.settings.favorites, (std::vector<fs::path>{"/home/u"}));
    // With an archive open, the favorite is the archive's own path and not the disk folder behind
    // it.
    FakeWindow inside = archive_window();
    run(inside, {Action::AddFavorite{}});
    EXPECT_EQ(app.settings.favorites, (std::vector<fs::path>{"/home/u", "/x/y.zip"}));
    // Index 5 is out of range and ignored; index 0 then removes /home/u and leaves the archive.
    run(w, {Action::RemoveFavorite{5}, Action::RemoveFavorite{0}});
    EXPECT_EQ(app.settings.favorites, (std::vector<fs::path>{"/x/y.zip"}));

    app.settings.recent = {"/a.zip"};
    run(w, {Action::ClearRecent{}, Action::ToggleFolderTree{}, Action::ToggleGridView{}, Action::ToggleDetailColumns{},
            Action::TogglePreviewPane{}});
    // Read back from the file rather than from the app state, so this also proves that the changes
    // were written.
    auto saved = settings::read_file(config.settings_file());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->favorites, (std::vector<fs::path>{"/x/y.zip"}));
    EXPECT_TRUE(saved->recent.empty());
    EXPECT_EQ(saved->view, (settings::ViewPrefs{.tree = false, .preview = false, .grid = true, .details = true}));
}

TEST_F(DispatchTest, WindowRequestsAndTheWindowsOwnCommands) {
    FakeWindow w;
    w.jobs = {4, 5};
    // Showing the progress of job 4 takes it out of the background set, while 9 is not in the set
    // and changes nothing. Retrying job 5 passes its number to the window and leaves it in the
    // background.
    run(w, {Action::NewWindow{}, Action::OpenInNewWindow{"/a.zip"}, Action::CloseWindow{}, Action::ShowJobProgress{4},
            Action::ShowJobProgress{9}, Action::RetryJob{5}});
    // New windows are queued in the shared app state in the order asked for, whereas closing goes
    // to the host as a window command.
    EXPECT_EQ(app.window_requests, (std::vector<LaunchRequest>{LaunchActivate{}, LaunchOpen{"/a.zip"}}));
    EXPECT_EQ(host.commands, (std::vector<host::Host::WindowCommand>{host::Host::WindowCommand::Close}));
    EXPECT_EQ(w.jobs, (std::set<uint64_t>{5}));
    EXPECT_EQ(w.log, (Log{"retry 5"}));
}

TEST_F(DispatchTest, UnlockGivesTheLevelTheTypedPasswordAndRemembersItWhenAsked) {
    FakeWindow w = archive_window();
    run(w, {Action::Unlock{}});
    EXPECT_EQ(w.log, Log{}) << "an empty prompt does nothing";
    w.typed = arkiv::Password("pw");
    w.remember = true;
    // Spelled with a double slash on purpose: the remembered password has to replace this one, not
    // add a second entry for the same file. The map therefore still has one element afterwards.
    app.session_passwords.emplace("/x//y.zip", arkiv::Password("old"));
    run(w, {Action::Unlock{}});
    EXPECT_EQ(text(w.open_levels[0].password), "pw");
    ASSERT_EQ(app.session_passwords.size(), 1u);
    EXPECT_EQ(app.session_passwords.begin()->second.view(), "pw");
    EXPECT_EQ(w.log, (Log{"prompt reset"}));
}

TEST_F(DispatchTest, DefaultPasswordPrefillsThePasswordDialog) {
    FakeWindow w;
    // With no default password set, the dialog opens with empty text and the flag off.
    run(w, {Action::SetDefaultPassword{}});
    app.default_password = app::DefaultPassword{.password = arkiv::Password("d"), .for_all_archives = true};
    run(w, {Action::SetDefaultPassword{}});
    EXPECT_EQ(w.log, (Log{"password  false", "password d true"}));
}

TEST_F(DispatchTest, PasswordLookupOrder) {
    std::vector<LevelView> levels = {zip_level()};
    levels[0].password = arkiv::Password("level");
    EXPECT_EQ(text(password_for(levels, app, "/x/y.zip")), "level");
    // A level's password counts for that level's own path only.
    EXPECT_EQ(text(password_for(levels, app, "/other.zip")), "none");

    app.default_password = app::DefaultPassword{.password = arkiv::Password("default")};
    EXPECT_EQ(text(password_for(levels, app, "/other.zip")), "default");
    // Once the default has failed on an archive it is no longer offered for that path, so the
    // lookup ends with nothing.
    app.default_password_failed.insert("/other.zip");
    EXPECT_EQ(text(session_password_for(app, "/other.zip")), "none");

    // The extra "." in the key must not matter; the lookup for /x/y.zip has to find it.
    app.session_passwords.emplace("/x/./y.zip", arkiv::Password("session"));
    EXPECT_EQ(text(password_for(levels, app, "/x/y.zip")), "session") << "the session map comes first";
    EXPECT_EQ(text(session_password_for(app, "/x/y.zip")), "session");
}

TEST_F(DispatchTest, TestPasswordsComeFromTheSessionThenTheOpenLevel) {
    FakeWindow w = archive_window();
    w.open_levels[0].password = arkiv::Password("level");
    // No rows are selected, so the index list is empty.
    run(w, {Action::Test{}});
    EXPECT_EQ(w.log, (Log{"test /x/y.zip level []"}));
    // Nothing open: no default password is consulted.
    app.default_password = app::DefaultPassword{.password = arkiv::Password("default")};
    fs::path folder = config.folder();
    // Two bytes are enough: the file only has to exist under an archive's name, because the fake
    // records the test job without opening the file.
    testkit::write_file(folder / "a.zip", std::string("PK"));
    FakeWindow disk;
    disk.rows = {RowView{.name = "a.zip", .disk_path = folder / "a.zip"}};
    disk.select({0});
    run(disk, {Action::Test{}});
    EXPECT_EQ(disk.log, (Log{"test " + (folder / "a.zip").string() + " none []"}));
}

TEST_F(DispatchTest, ArchivesForCommandKeepsOnlyRegularFilesNamedAsArchives) {
    fs::path folder = config.folder();
    testkit::write_file(folder / "b.7z", std::string("7z"));
    testkit::write_file(folder / "a.zip", std::string("PK"));
    testkit::write_file(folder / "notes.txt", std::string("hi"));
    // A pipe has the right name but is no regular file, and opening one to read can block until a
    // writer appears. The dangling link and the folder below are likewise left out in spite of
    // their names.
    ASSERT_EQ(::mkfifo((folder / "pipe.zip").c_str(), 0600), 0);
    fs::create_symlink(folder / "missing.zip", folder / "dangling.zip");
    fs::create_directory(folder / "dir.zip");
    FakeWindow w;
    for (const char* name : {"b.7z", "pipe.zip", "notes.txt", "dangling.zip", "dir.zip", "a.zip"})
        w.rows.push_back(RowView{.name = name, .disk_path = folder / name});
    w.select({0, 1, 2, 3, 4, 5});
    // The result follows the order of the rows, not of the names: b.7z is row 0 and a.zip is row
    // 5.
    EXPECT_EQ(archives_for_command(w), (std::vector<fs::path>{folder / "b.7z", folder / "a.zip"}));
    run(w, {Action::Extract{ExtractMode::Here}});
    EXPECT_EQ(w.log, (Log{fmt::format("extract {},{} 1", (folder / "b.7z").string(), (folder / "a.zip").string())}));
}

TEST_F(DispatchTest, ShrinkExtractNeedsAVolumeFormat) {
    LevelView zip = zip_level();
    // Compared with the library's own answer instead of a fixed value, so the test stays right if
    // the set of volume formats changes.
    EXPECT_EQ(can_shrink_extract(&zip, 1, "/x/y.zip"), arkiv::supports_volumes(arkiv::Format::Zip));
    LevelView cab = LevelView{.path = "/x/y.cab", .format = arkiv::Format::Cab};
    EXPECT_FALSE(can_shrink_extract(&cab, 1, "/x/y.cab"));
    // With no level open, the format is judged from the path's name; no such file exists here.
    EXPECT_EQ(can_shrink_extract(nullptr, 0, "/x/a.rar"), arkiv::supports_volumes(arkiv::Format::Rar));
    EXPECT_FALSE(can_shrink_extract(nullptr, 0, "/x/a.tar.gz")) << "an inner format";
    EXPECT_FALSE(can_shrink_extract(nullptr, 0, "/x/notes.txt"));
}

}  // namespace
}  // namespace vitrine::viewer
