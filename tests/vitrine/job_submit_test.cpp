/*
 * Follows requests from the window to the job specs that reach the runner. A test builds the
 * archive levels a window is showing, submits an update, a shrink extraction or a plain job, and
 * reads back the spec together with the follow-up the window keeps under the job's id. The last
 * test stops a step earlier, at the extract sheet, and checks what it offers for the archives
 * asked about. Level order matters throughout: the front of the stack is the archive on disk, the
 * levels behind it are nested ones.
 */
#include <gtest/gtest.h>

#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/extract/extract_dialog.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/shrink/flow.hpp"
#include "vitrine/viewer/folder_map.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"

using namespace vitrine;
using extract::ExtractDialog;
using shell_test::Shell;
namespace fs = std::filesystem;

namespace {

// An open archive level of the window, with files at its root.
viewer::ArchiveLevel level(fs::path path, arkiv::Format format, std::vector<std::string> names = {}) {
    std::vector<arkiv::Entry> entries;
    for (uint32_t i = 0; i < names.size(); ++i) {
        arkiv::Entry entry;
        entry.name = names[i];
        // The index equals the position in the list, so an entry's place and its index agree.
        entry.index = i;
        entry.size = 10;
        entries.push_back(entry);
    }
    viewer::ArchiveLevel shown;
    // Has to come before the next line, which moves the path away.
    shown.name = path.filename().string();
    shown.path = std::move(path);
    shown.info.format = format;
    // Reads the entries while they are still here; the line after hands them over to the shared
    // list.
    shown.folders = viewer::build_folder_map(entries);
    shown.entries = std::make_shared<const std::vector<arkiv::Entry>>(std::move(entries));
    return shown;
}

}  // namespace

// Each kind of job has its own verb, followed by the last component of the archive or output path.
// Only the file name counts, so "/out/new.tar.gz" gives "Creating new.tar.gz".
TEST(JobSubmission, TitlesNameTheLastComponentAndTheWindowOwnsTheJob) {
    Shell shell;
    const std::pair<conveyor::JobSpec, const char*> cases[] = {
        {conveyor::ExtractJob{.archive = "/any/folder/data.zip"}, "Extracting data.zip"},
        {conveyor::ShrinkExtractJob{.archive = "/big.7z"}, "Shrink-extracting big.7z"},
        {conveyor::CreateJob{.output = "/out/new.tar.gz"}, "Creating new.tar.gz"},
        {conveyor::TestJob{.archive = "rel/a.rar"}, "Testing a.rar"},
        {conveyor::UpdateJob{.archive = "/x/u.zip"}, "Updating u.zip"},
        {conveyor::RepairJob{.archive = "/x/r.rar"}, "Repairing r.rar"},
        {conveyor::TestJob{.archive = "/"}, "Testing /"},  // no last name: the path whole
    };
    for (const auto& [spec, title] : cases) {
        uint64_t id =
            jobs::submit_job(shell.main(), shell.shared(), spec, jobs::JobFollowUp{.open_folder = fs::path("/shown")});
        EXPECT_EQ(shell.shared().jobs->snapshot(id)->title, title);
        // The job is recorded under the id of the window that submitted it, and the follow-up is
        // kept in that window under the same job id.
        EXPECT_EQ(shell.shared().job_windows.at(id), shell.main().id) << title;
        EXPECT_EQ(shell.main().job_follow_ups.at(id).open_folder, fs::path("/shown")) << title;
    }
}

// The update goes to the front of the stack in that archive's own format. Level 5 and the
// automatic method are expected for each of the three formats.
TEST(JobSubmission, AnUpdateRewritesTheOutermostArchiveInItsOwnFormat) {
    struct Case {
        arkiv::Format format;
        bool solid;
    };
    const Case cases[] = {{arkiv::Format::SevenZip, true}, {arkiv::Format::Rar, true}, {arkiv::Format::Zip, false}};
    // Counts over all the cases, since one shell serves them and its runner keeps the earlier
    // specs: the cases expect one, two and three.
    size_t started = 0;
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    // Browsing the disk there is nothing to update.
    jobs::submit_update(window, shell.shared(), {arkiv::update::DeleteEntry{0}});
    // With an empty stack the call returns without submitting a job.
    EXPECT_TRUE(shell.shared().jobs->snapshots().empty());

    // Stored for the outer path, so the Rar and Zip cases, whose level has no password, fall back
    // to it. The 7z level gets its own, which wins.
    shell.shared().session_passwords.insert_or_assign("/x/outer", arkiv::Password("session"));
    for (const Case& c : cases) {
        window.path_stack.clear();
        window.path_stack.push_back(level("/x/outer", c.format));
        // Uses the same value as the expected solid flag, so one column of the table checks both
        // encrypt_names and solid.
        window.path_stack.front().info.names_encrypted = c.solid;
        if (c.format == arkiv::Format::SevenZip) window.path_stack.front().password = arkiv::Password("own");
        window.path_stack.push_back(level("/tmp/nested.zip", arkiv::Format::Zip));  // a nested level is not changed
        jobs::submit_update(window, shell.shared(), {arkiv::update::DeleteEntry{3}});
        auto specs = shell.jobs.started(++started);
        // Guards the back() below, which would be undefined on an empty list.
        ASSERT_EQ(specs.size(), started);
        const auto& update = std::get<conveyor::UpdateJob>(specs.back());
        EXPECT_EQ(update.archive, fs::path("/x/outer"));
        EXPECT_EQ(update.options.format, uint8_t(c.format));
        EXPECT_EQ(update.options.solid, c.solid) << arkiv::name(c.format);
        EXPECT_EQ(update.options.encrypt_names, c.solid);
        EXPECT_EQ(update.options.level, 5);
        EXPECT_EQ(update.options.method, arkiv::Method::Automatic);
        EXPECT_FALSE(update.options.volumes());
        ASSERT_TRUE(update.options.password);
        EXPECT_EQ(update.options.password->view(), c.format == arkiv::Format::SevenZip ? "own" : "session");
        ASSERT_EQ(update.changes.size(), 1u);
    }
    // Three jobs have been submitted by now, and each has to reload the outer archive, not the
    // nested one that was on top.
    for (const auto& [id, follow_up] : window.job_follow_ups) EXPECT_EQ(follow_up.reload_archive, fs::path("/x/outer"));
}

// Nothing writes big.zip to the folder: the submission works from its path alone. Two requests for
// the same archive follow, one from a window showing it and one from a window that has already
// left it.
TEST(JobSubmission, AShrinkExtractionLeavesTheArchiveItCutsDown) {
    testkit::TempDir dir;
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    shell.shared().settings.extract.shrink_keep_free = 12345;
    window.path_stack.push_back(level(dir / "big.zip", arkiv::Format::Zip));
    window.path_stack.front().password = arkiv::Password("pw");
    // The interrupted run names the archive about to be extracted, so submitting clears it. The
    // later one for other.zip has to survive.
    window.interrupted_shrink = arkiv::shrink::InterruptedShrink{dir / "big.zip", dir / "big"};
    arkiv::ExtractRequest request;
    request.destination = dir / "out";
    shrink::submit_shrink_extract(window, shell.shared(), {request, dir / "big.zip", true, conveyor::FolderMode::Never},
                                  shell.shared().settings.extract.shrink_keep_free);
    // The window lets go of the archive and falls back to the folder holding it.
    EXPECT_TRUE(window.path_stack.empty());
    EXPECT_EQ(window.current_folder, dir.path());
    EXPECT_FALSE(window.interrupted_shrink);
    auto specs = shell.jobs.started(1);
    ASSERT_EQ(specs.size(), 1u);
    const auto& job = std::get<conveyor::ShrinkExtractJob>(specs[0]);
    EXPECT_EQ(job.archive, dir / "big.zip");
    EXPECT_EQ(job.keep_free, 12345u);
    EXPECT_EQ(job.folder, conveyor::FolderMode::Never);
    EXPECT_EQ(job.request.destination, dir / "out");
    ASSERT_TRUE(job.password);
    // The password came from the level that has just been closed, so the submission has to take it
    // before it clears the stack.
    EXPECT_EQ(job.password->view(), "pw");
    const jobs::JobFollowUp& follow_up = window.job_follow_ups.begin()->second;
    EXPECT_EQ(follow_up.shrink_archive, dir / "big.zip");
    EXPECT_TRUE(follow_up.was_showing_archive);
    EXPECT_EQ(follow_up.open_folder, dir / "out");

    // Another archive's banner stays; a window elsewhere stays where it is.
    window.interrupted_shrink = arkiv::shrink::InterruptedShrink{dir / "other.zip", dir / "other"};
    window.current_folder = "/somewhere";
    // Differs from the first call in its false flag, its default folder mode and a keep-free
    // amount of 0. No archive is open now, so there is nothing to leave and current_folder stays
    // put.
    shrink::submit_shrink_extract(window, shell.shared(), {request, dir / "big.zip", false, {}}, 0);
    EXPECT_TRUE(window.interrupted_shrink);
    EXPECT_EQ(window.current_folder, fs::path("/somewhere"));
    // The follow-ups are ordered by job id, so the last one belongs to the second submission.
    const jobs::JobFollowUp& later = std::prev(window.job_follow_ups.end())->second;
    EXPECT_FALSE(later.was_showing_archive);
    EXPECT_FALSE(later.open_folder);
}

// The sheet offers a selection when the single archive asked about is the one on show; two
// archives, or a different one, give a count of 0.
TEST(ExtractDialogOpen, OffersTheSelectionOnlyForTheArchiveShown) {
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    // No archives named and none open leaves nothing to extract, so no sheet appears.
    ExtractDialog::open(window, shell.shared(), {}, true);
    EXPECT_FALSE(window.extract_sheet);

    window.path_stack.push_back(level("/d/a.zip", arkiv::Format::Zip, {"one", "two", "three", "four"}));
    // The selection holds row numbers, so the rows have to be built from the new level before any
    // are selected.
    viewer::rebuild_rows(window, shell.shared());
    ASSERT_EQ(window.row_count(), 4u);
    for (size_t row : {0, 1, 2}) window.selection.insert(row);

    // The count and the preset are separate: asking for everything in the archive shown still
    // reports 3 selected rows, but starts with selected_only off.
    struct Case {
        const char* name;
        std::vector<fs::path> archives;
        bool selected_only;
        size_t count;
        bool offered_only;
        bool shrink_allowed;
    };
    const Case cases[] = {
        {"the archive shown, three rows", {"/d/a.zip"}, true, 3, true, true},
        {"the archive shown, all asked", {"/d/a.zip"}, false, 3, false, true},
        {"two archives", {"/d/a.zip", "/d/b.7z"}, true, 0, false, true},
        {"another archive", {"/d/b.7z"}, true, 0, false, true},
        {"a file that is no archive", {"/d/notes.txt"}, false, 0, false, false},
    };
    for (const Case& c : cases) {
        // Each call replaces the sheet of the case before, so the reference taken below is good
        // for one round.
        ExtractDialog::open(window, shell.shared(), c.archives, c.selected_only);
        ASSERT_TRUE(window.extract_sheet) << c.name;
        const ExtractDialog& sheet = *window.extract_sheet;
        EXPECT_EQ(sheet.selected_count, c.count) << c.name;
        EXPECT_EQ(sheet.selection ? sheet.selection->size() : 0, c.count) << c.name;
        EXPECT_EQ(sheet.selected_only, c.offered_only) << c.name;
        EXPECT_EQ(sheet.shrink_allowed, c.shrink_allowed) << c.name;
        EXPECT_FALSE(sheet.shrink) << c.name;
        EXPECT_EQ(sheet.destination, "/d") << c.name;
    }
    // Inside a nested archive nothing is shrink-extracted.
    window.path_stack.push_back(level("/tmp/inner.zip", arkiv::Format::Zip));
    // The nested archive is the one shown and is a zip, yet shrinking is refused because it is not
    // the outermost level.
    ExtractDialog::open(window, shell.shared(), {"/tmp/inner.zip"}, false);
    EXPECT_FALSE(window.extract_sheet->shrink_allowed);
    // The settings' choices come along.
    shell.shared().settings.extract.keep_broken = true;
    // The sheet reads the settings when it opens, so they are changed before the next call.
    shell.shared().settings.extract.open_after = false;
    ExtractDialog::open(window, shell.shared(), {"/d/b.7z"}, false);
    EXPECT_TRUE(window.extract_sheet->keep_broken);
    EXPECT_FALSE(window.extract_sheet->open_after);
}
