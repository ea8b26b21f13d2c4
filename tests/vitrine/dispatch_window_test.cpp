// The dispatcher on a real window: its commands see the listing's rows, selection and levels, and
// act on them.
#include <gtest/gtest.h>

#include <fstream>

#include "arkiv/shrink/journal.hpp"
#include "scratch_config.hpp"
#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/shrink/pending.hpp"
#include "vitrine/viewer/dispatch.hpp"
#include "vitrine/viewer/pump.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/dispatch_target.hpp"
#include "vitrine/window/slots.hpp"

namespace vitrine {
namespace {

namespace fs = std::filesystem;
using shell_test::eventually;
using viewer::Action;

// The order of the members matters: the scratch configuration and the folder are created before
// the shell and destroyed after it, and the two references point into the shell, so they have to
// follow it.
struct DispatchOnWindow : testing::Test {
    vitrine_test::ScratchConfig config;
    testkit::TempDir dir;
    shell_test::Shell shell;
    window::ArchiveWindow& window = shell.main();
    app::AppShared& shared = shell.shared();

    // outer.zip: docs/ with a.txt and b.txt, and inner.zip holding c.txt.
    fs::path make_archive() {
        fs::create_directories(dir / "src/docs");
        std::ofstream(dir / "src/docs/a.txt") << "a";
        std::ofstream(dir / "src/docs/b.txt") << "bb";
        std::ofstream(dir / "src/c.txt") << "c";
        const std::string src = testkit::sh_quote((dir / "src").string());
        // The inner archive is made first so that the outer one can take it in. The outer command
        // names only docs and inner.zip, so c.txt is reachable solely through the nested archive.
        // Recursing into docs also stores an entry for the folder itself.
        testkit::run_ok("cd " + src + " && zip -q inner.zip c.txt && zip -qr ../outer.zip docs inner.zip");
        return dir / "outer.zip";
    }
    // Queues one action and dispatches at once. Opening an archive finishes later, so such a call
    // has to be followed by a wait for the levels.
    void act(Action action) {
        window.pending_actions.push_back(std::move(action));
        viewer::dispatch(window, shell.host, shared);
    }
    // Pumps the window's events until its load has come in with this many levels open.
    bool levels_open(size_t count) {
        // The events are pumped inside the condition, so every poll gives a finished load the
        // chance to arrive. Checking the loading flag as well as the count keeps a test from going
        // on while a load is still under way.
        return eventually([&] {
            viewer::pump_events(window, shell.host, shared);
            return !window.loading && window.path_stack.size() == count;
        });
    }
    // Lists the names in the order shown, copied into strings so that they survive a later rebuild
    // of the rows.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < window.row_count(); ++i) out.emplace_back(window.row(i).name);
        return out;
    }
    size_t row_named(std::string_view name) const {
        for (size_t i = 0; i < window.row_count(); ++i)
            if (window.row(i).name == name) return i;
        // Records the failure without stopping the test. The row count returned next is one past
        // the last row, so a caller can recognize it as not found.
        ADD_FAILURE() << "no row " << name;
        return window.row_count();
    }
};

TEST_F(DispatchOnWindow, RowCommandsBrowseTheOpenArchiveAndLeaveItLevelByLevel) {
    if (!testkit::have_tool("zip")) GTEST_SKIP() << "zip is not installed";
    const fs::path outer = make_archive();
    act(Action::OpenPath{outer});
    // Stops the test here if the load never arrives, since the lines below index into the level
    // stack.
    ASSERT_TRUE(levels_open(1));
    EXPECT_EQ(names(), (std::vector<std::string>{"docs", "inner.zip"}));

    // A click's actions run after its last frame: the window asks for the frame that shows them.
    shell.host.repaints.clear();
    act(Action::GoToCrumb{viewer::CrumbTarget{viewer::CrumbTarget::InArchive{0, "docs"}}});
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(shell.host.repaints, std::vector<double>{0});
    // The queue is empty this time, so the count of repaints has to stay at one.
    viewer::dispatch(window, shell.host, shared);
    EXPECT_EQ(shell.host.repaints.size(), 1u) << "no actions, no frame";
    // Back to the root, so that the row docs exists for the activation that follows.
    act(Action::UpOneLevel{});

    act(Action::ActivateRow{row_named("docs")});
    EXPECT_EQ(window.path_stack[0].current_folder, "docs");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    act(Action::CopyPath{row_named("b.txt")});
    EXPECT_EQ(shell.host.clipboard, outer.string() + "/docs/b.txt");
    // Name is already the sort column, so choosing it reverses the order instead of starting again
    // at ascending.
    act(Action::SortBy{viewer::SortColumn::Name});
    EXPECT_EQ(names(), (std::vector<std::string>{"b.txt", "a.txt"})) << "the current column flips";
    act(Action::SelectAll{});
    EXPECT_EQ(window.selection.members(), (std::vector<size_t>{0, 1}));

    act(Action::UpOneLevel{});
    EXPECT_EQ(window.path_stack[0].current_folder, "");
    act(Action::ActivateRow{row_named("inner.zip")});
    ASSERT_TRUE(levels_open(2));
    EXPECT_EQ(names(), (std::vector<std::string>{"c.txt"}));
    ASSERT_TRUE(window.path_stack[1].temp_folder.path());
    // Copied by value, because the level that owns the path is gone by the time the folder is
    // checked.
    const fs::path copy_folder = *window.path_stack[1].temp_folder.path();

    // Up from a nested archive's root: back in the archive that holds it, its copy gone.
    act(Action::UpOneLevel{});
    ASSERT_EQ(window.path_stack.size(), 1u);
    EXPECT_FALSE(fs::exists(copy_folder));
    EXPECT_EQ(window.current_folder, dir.path());
    act(Action::UpOneLevel{});
    EXPECT_TRUE(window.path_stack.empty());
    EXPECT_EQ(window.current_folder, dir.path());
    // A missing row would come back as the row count, so a smaller number means the disk listing
    // shows the archive again.
    EXPECT_LT(row_named("outer.zip"), window.row_count());
}

// Without a window system to drag on, a drag cannot start: the error is shown, and the staging made
// for the archive's rows does not stay behind.
TEST_F(DispatchOnWindow, ADragThatCannotStartLeavesNoStaging) {
    if (!testkit::have_tool("zip")) GTEST_SKIP() << "zip is not installed";
    fs::create_directory(dir / "tmp");
    // Gives the test a temporary folder of its own, so whatever staging leaves behind can be seen.
    shared.settings.temp_dir = dir / "tmp";
    const fs::path outer = make_archive();
    act(Action::OpenPath{outer});
    ASSERT_TRUE(levels_open(1));
    act(Action::SelectAll{});
    act(Action::DragOut{});
    EXPECT_EQ(window.notice, dialogs::Notice::error("Cannot copy: No active window"));
    EXPECT_TRUE(window.drag_folders.empty());
    // The folder's existence shows that staging got as far as creating it; the next check shows
    // that nothing was left inside.
    ASSERT_TRUE(fs::is_directory(dir / "tmp" / "zarnik"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp" / "zarnik"));

    // Closes the archive, so the second drag works on rows from the disk and fails with a
    // different message.
    act(Action::UpOneLevel{});
    act(Action::SelectAll{});
    act(Action::DragOut{});
    EXPECT_EQ(window.notice, dialogs::Notice::error("Cannot drag: No active window"));
}

TEST_F(DispatchOnWindow, TestingAFolderOfTheListingSubmitsItsEntries) {
    if (!testkit::have_tool("zip")) GTEST_SKIP() << "zip is not installed";
    act(Action::OpenPath{make_archive()});
    ASSERT_TRUE(levels_open(1));
    std::vector<uint32_t> docs;
    for (const arkiv::Entry& entry : *window.path_stack[0].entries)
        if (entry.name.starts_with("docs")) docs.push_back(entry.index);
    // The folder entry and its two files. A wrong count would make the comparison at the end
    // meaningless.
    ASSERT_EQ(docs.size(), 3u);
    // Only the folder's row is selected; the job must still carry the files beneath it.
    window.selection.insert(row_named("docs"));
    act(Action::Test{});
    std::vector<conveyor::JobSpec> started = shell.jobs.started(1);
    ASSERT_EQ(started.size(), 1u);
    const auto& test = std::get<conveyor::TestJob>(started[0]);
    EXPECT_EQ(test.archive, dir / "outer.zip");
    EXPECT_EQ(test.selection, docs);
}

TEST_F(DispatchOnWindow, TheDiskFolderIsTheFavoriteOnceAndSelectionHelpersReadItsRows) {
    std::ofstream(dir / "a.zip") << "PK";
    std::ofstream(dir / "notes.txt") << "n";
    act(Action::OpenPath{dir.path()});
    EXPECT_EQ(window.current_folder, dir.path());
    // Inserted in the opposite order to the listing. The paths still come back as a.zip, then
    // notes.txt, because the helper goes by row and not by the order of selection.
    window.selection.insert(row_named("notes.txt"));
    window.selection.insert(row_named("a.zip"));
    window::DispatchTarget target(window, shared);
    EXPECT_EQ(archives_for_command(target), (std::vector<fs::path>{dir / "a.zip"}));
    EXPECT_EQ(viewer::selected_disk_paths(target), (std::vector<fs::path>{dir / "a.zip", dir / "notes.txt"}));
    act(Action::AddFavorite{});
    act(Action::AddFavorite{});
    EXPECT_EQ(shared.settings.favorites, (std::vector<fs::path>{dir.path()}));
}

// Opening an archive an interrupted shrink-extract is cutting shows its banner; Resume queues the run
// for the space check, which finds the journal, and the confirmation then waits to go on into the
// journal's folder.
TEST_F(DispatchOnWindow, ResumingAnInterruptedShrinkExtractChecksItsSpaceFirst) {
    if (!testkit::have_tool("zip")) GTEST_SKIP() << "zip is not installed";
    const fs::path archive = make_archive();
    arkiv::shrink::journal::Journal run;
    run.parts = {{archive, fs::file_size(archive)}};
    run.output = dir / "earlier";
    run.done = true;
    // The journal has to be in place before the archive is opened, since that is the moment the
    // window notices the interrupted run.
    ASSERT_TRUE(arkiv::shrink::journal::serialize(run));
    // Set so that the request can be seen not to take this value over: the resumed run below asks
    // for Overwrite.
    shared.settings.extract.overwrite = settings::OverwriteMode::Skip;

    act(Action::OpenPath{archive});
    ASSERT_TRUE(window.interrupted_shrink);
    EXPECT_TRUE(window.path_stack.empty()) << "the archive being cut is not opened";
    act(Action::ResumeShrink{});
    EXPECT_FALSE(window.interrupted_shrink) << "the banner goes";
    ASSERT_TRUE(window.confirm);
    ASSERT_TRUE(std::holds_alternative<shrink::ShrinkConfirm>(*window.confirm));
    const auto& shown = std::get<shrink::ShrinkConfirm>(*window.confirm);
    EXPECT_EQ(shown.request.archive, archive);
    EXPECT_EQ(shown.request.request.destination, dir / "earlier");
    EXPECT_EQ(shown.request.folder, conveyor::FolderMode::Never);
    EXPECT_EQ(shown.request.request.overwrite, arkiv::OverwritePolicy::Overwrite) << "only Ask stays a question";
    // The confirmation appears at once in its checking state, and the result comes in through the
    // window's events. It is fetched anew on each poll, because pumping may change what the
    // confirmation holds.
    ASSERT_TRUE(eventually([&] {
        viewer::pump_events(window, shell.host, shared);
        return !std::holds_alternative<shrink::Checking>(std::get<shrink::ShrinkConfirm>(*window.confirm).check);
    }));
    const auto* check = std::get_if<shrink::ShrinkCheck>(&std::get<shrink::ShrinkConfirm>(*window.confirm).check);
    // The check can end in something other than a result, so the pointer is tested before it is
    // used.
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->resume);
    EXPECT_EQ(check->output, dir / "earlier");
    EXPECT_TRUE(shared.jobs->active_jobs().empty()) << "nothing runs before the confirmation";

    // Without a banner there is nothing to resume.
    window.confirm.reset();
    act(Action::ResumeShrink{});
    EXPECT_FALSE(window.confirm);
}

}  // namespace
}  // namespace vitrine
