/*
 * Exercises the work a window does around each frame: judging dropped files, sending the title,
 * taking over a settings error, gathering facts for the layout, and keeping passwords and preview
 * state in step. Some tests call the window functions on a bare window, others go through a Shell,
 * whose main window and shared state last for the whole test. Repeated calls on one window
 * therefore act as successive frames, and much of what is checked is the state one call leaves for
 * the next.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/window/frame.hpp"
#include "vitrine/window/passwords.hpp"

using namespace vitrine;
using shell_test::Shell;
using window::DropAction;
using window::DropDecision;
namespace fs = std::filesystem;

// Runs each drop against a fresh window, so no hover or latch state from one case can reach the
// next.
TEST(WindowFrame, DroppedFilesOpenAddOrGoToTheAddDialog) {
    testkit::TempDir dir;
    // The files hold a single letter and are no real archives, so OpenArchive for a.zip has to
    // come from the name and the kind of file, not from its contents.
    std::ofstream(dir / "a.zip") << "x";
    std::ofstream(dir / "notes.txt") << "x";
    fs::create_directories(dir / "folder.zip");
    // The byte 0xFF never occurs in UTF-8. The name still ends in .zip, so its encoding is what
    // sets this case apart from a.zip.
    const std::string bad_name = "\xff.zip";
    std::ofstream(dir / bad_name) << "x";
    struct Case {
        const char* name;
        bool archive_open;
        std::vector<fs::path> dropped;
        DropAction action;
    };
    const Case cases[] = {
        {"one zip", false, {dir / "a.zip"}, DropAction::OpenArchive},
        {"two files", false, {dir / "a.zip", dir / "notes.txt"}, DropAction::AddDialog},
        {"a folder named like an archive", false, {dir / "folder.zip"}, DropAction::AddDialog},
        {"an unknown name", false, {dir / "notes.txt"}, DropAction::AddDialog},
        {"a missing file", false, {dir / "gone.zip"}, DropAction::AddDialog},
        {"a name that is not UTF-8", false, {dir / bad_name}, DropAction::AddDialog},
        {"anything onto an open archive", true, {dir / "a.zip"}, DropAction::AddToArchive},
        {"nothing", false, {}, DropAction::None},
    };
    for (const Case& c : cases) {
        window::ArchiveWindow window;
        // One level on the stack is enough for the window to count as showing an archive. The same
        // a.zip that would be opened is then added instead.
        if (c.archive_open) window.path_stack.push_back(viewer::ArchiveLevel{.name = "b.zip"});
        DropDecision decision = window::take_drops(window, false, host::Drops{0, c.dropped});
        EXPECT_EQ(decision.action, c.action) << c.name;
        // For an empty drop the test makes no claim about the paths, just about the action.
        if (c.action != DropAction::None) {
            EXPECT_EQ(decision.paths, c.dropped) << c.name;
        }
    }
}

// Follows one window through a drag that starts in it, so the order of calls matters: each relies
// on the latch left by the one before. A dropped path that does not exist would otherwise give
// AddDialog, so None shows that the drop was discarded, not judged.
TEST(WindowFrame, FilesDraggedOutAndBackNeitherHighlightNorLand) {
    window::ArchiveWindow window;
    const fs::path zip = "/nonexistent/a.zip";
    // Our own drag hovers: latched, no highlight, a drop is ignored.
    EXPECT_EQ(window::take_drops(window, true, host::Drops{1, {zip}}).action, DropAction::None);
    EXPECT_TRUE(window.own_drag_seen);
    EXPECT_FALSE(window.drop_hover);
    // The drag ended over the window, its files still hover: still ours.
    EXPECT_EQ(window::take_drops(window, false, host::Drops{1, {zip}}).action, DropAction::None);
    EXPECT_FALSE(window.drop_hover);
    // Nothing hovers: the latch opens; files from elsewhere then highlight the window.
    window::take_drops(window, false, host::Drops{0, {}});
    // The own-drag flag being false was not enough to clear the latch earlier; it took a frame
    // with no files hovering as well.
    EXPECT_FALSE(window.own_drag_seen);
    window::take_drops(window, false, host::Drops{2, {}});
    EXPECT_TRUE(window.drop_hover);
    window::take_drops(window, false, host::Drops{0, {}});
    EXPECT_FALSE(window.drop_hover);
}

// Five prepared frames give three titles. The two repeated frames add nothing to the list, and
// with two levels open the innermost one, inner.7z, names the window.
TEST(WindowFrame, TheTitleIsSentOnlyWhenItChanges) {
    Shell shell;
    app::ArchiveWindow& main = shell.main();
    main.prepare_frame(shell.host, shell.shared());
    main.prepare_frame(shell.host, shell.shared());
    main.path_stack.push_back(viewer::ArchiveLevel{.name = "outer.zip"});
    main.path_stack.push_back(viewer::ArchiveLevel{.name = "inner.7z"});
    main.prepare_frame(shell.host, shell.shared());
    main.prepare_frame(shell.host, shell.shared());
    // Leaving the archives has to send the plain title again, although it was sent before: the
    // comparison is with the last title, not with all earlier ones.
    main.path_stack.clear();
    main.prepare_frame(shell.host, shell.shared());
    EXPECT_EQ(shell.host.titles, (std::vector<std::string>{"Zarnik", "inner.7z - Zarnik", "Zarnik"}));
}

// The shared error is moved, not copied: the first window prepared takes it as its notice and
// clears it, so the second finds none. Preparing the windows in the other order would put the
// notice in the other window.
TEST(WindowFrame, ASettingsErrorBecomesTheNoticeOfTheFirstWindowDrawn) {
    Shell shell;
    shell.app->open_window(shell.host, LaunchActivate{});
    shell.shared().settings_error = "Could not save settings: disk full";
    shell.main().prepare_frame(shell.host, shell.shared());
    shell.app->extra_windows[0].prepare_frame(shell.host, shell.shared());
    EXPECT_EQ(shell.main().notice, dialogs::Notice::error("Could not save settings: disk full"));
    EXPECT_FALSE(shell.app->extra_windows[0].notice);
    EXPECT_FALSE(shell.shared().settings_error);
}

TEST(WindowFrame, TheFramesFactsFollowTheViewAndTheWindowsJobs) {
    Shell shell;
    app::ArchiveWindow& main = shell.main();
    uint64_t job = jobs::submit_job(main, shell.shared(), conveyor::TestJob{.archive = "/a.zip"}, {});
    // One real job and one number that was never submitted; preparing the frame drops the latter
    // from the set.
    main.background_jobs = {job, 999};
    main.show_start_page = true;
    auto facts = main.prepare_frame(shell.host, shell.shared());
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->listing_shown);
    EXPECT_FALSE(facts->side_panels);
    ASSERT_EQ(facts->jobs.size(), 1u);
    EXPECT_EQ(main.active_jobs, 1u);
    EXPECT_EQ(main.background_jobs, (std::set<uint64_t>{job}));  // 999 is no job of this window
    main.path_stack.push_back(viewer::ArchiveLevel{.name = "a.zip"});
    // The level is already on the stack, so the listing counts as shown while the side panels wait
    // for pending_open to be cleared.
    main.pending_open = viewer::PendingOpen{};
    facts = main.prepare_frame(shell.host, shell.shared());
    EXPECT_TRUE(facts->listing_shown);
    EXPECT_FALSE(facts->side_panels);  // an archive waiting for its password has no side panels
    main.pending_open.reset();
    EXPECT_TRUE(main.prepare_frame(shell.host, shell.shared())->side_panels);
    main.task_only = true;
    shell_test::HeadlessFrame frame;  // the task layout draws
    // No facts come back for a task-only window, so a caller has to test the result before using
    // it.
    EXPECT_FALSE(main.prepare_frame(shell.host, shell.shared()));
}

// Holds no expectations: it passes when two whole updates run through, the second with the tree
// setting off. The headless frame is declared first and so outlives the shell.
TEST(WindowFrame, TheFrameDrawsHeadless) {
    shell_test::HeadlessFrame frame;
    Shell shell;
    shell.main().update(shell.host, shell.shared());
    frame.next();
    shell.shared().settings.view.tree = false;
    shell.main().update(shell.host, shell.shared());
}

// The same password sits in three places: the default, the session map and the open level. One
// refusal has to deal with all of them, or the next lookup would offer the wrong password again.
TEST(WindowFrame, ARefusedPreviewPasswordIsForgottenEverywhere) {
    Shell shell;
    app::ArchiveWindow& main = shell.main();
    app::AppShared& shared = shell.shared();
    shared.default_password = app::DefaultPassword{.password = arkiv::Password("pw")};
    shared.session_passwords.emplace("/x/a.7z", arkiv::Password("pw"));
    main.path_stack.push_back(
        viewer::ArchiveLevel{.name = "a.7z", .path = "/x/a.7z", .password = arkiv::Password("pw")});
    main.unlock_dismissed = true;
    main.preview.content = preview::PasswordRequired{};
    window::check_wrong_password(main, shared, 12.5);
    EXPECT_FALSE(main.path_stack.back().password);
    EXPECT_TRUE(shared.session_passwords.empty());
    // The default password is marked as failed for this one path, so the lookup below gives
    // nothing for it.
    EXPECT_TRUE(shared.default_password_failed.contains("/x/a.7z"));
    EXPECT_FALSE(session_password_for(shared, "/x/a.7z"));
    EXPECT_EQ(main.unlock_message, "Wrong password, try again");
    EXPECT_EQ(main.shake_start, 12.5);
    EXPECT_FALSE(main.unlock_dismissed);
    // Once the password is gone only the prompt comes back.
    main.unlock_dismissed = true;
    main.shake_start.reset();
    // The level has no password left to refuse, so the second call starts no new shake at 13; it
    // just brings the dismissed prompt back.
    window::check_wrong_password(main, shared, 13);
    EXPECT_FALSE(main.unlock_dismissed);
    EXPECT_FALSE(main.shake_start);
}

TEST(WindowFrame, PasswordLookupsAndPreviewReset) {
    Shell shell;
    app::AppShared& shared = shell.shared();
    // The key has a doubled slash and the lookups below a single one. Filesystem paths compare by
    // component, so both name the same entry.
    shared.session_passwords.emplace("/x//a.zip", arkiv::Password("session"));
    EXPECT_EQ(window::password_or_session(arkiv::Password("given"), shared, "/x/a.zip")->view(), "given");
    EXPECT_EQ(window::password_or_session(std::nullopt, shared, "/x/a.zip")->view(), "session");
    EXPECT_FALSE(window::level_password({}, shared));
    std::vector<viewer::ArchiveLevel> stack(1);  // levels own their folders, so they are not copied
    stack[0].path = "/x/a.zip";
    EXPECT_EQ(window::level_password(stack, shared)->view(), "session");
    // Taking a path that is not stored gives nothing and leaves the other entry alone, as the next
    // line shows by taking it.
    EXPECT_FALSE(window::take_session_password(shared, "/x/b.zip"));
    EXPECT_EQ(window::take_session_password(shared, "/x/a.zip")->view(), "session");
    EXPECT_TRUE(shared.session_passwords.empty());

    preview::PreviewState state;
    state.key = "k";
    state.content = preview::Message{"shown"};
    // Keeps hold of the old cancel flag, since the reset puts a new one in the state. Running work
    // must see the old one set, while the next preview starts with one that is clear.
    auto running = state.cancel;
    window::reset_preview(state);
    EXPECT_TRUE(running->is_set());
    EXPECT_TRUE(running->control()->is_cancelled());
    EXPECT_FALSE(state.cancel->is_set());
    EXPECT_EQ(state.generation, 1u);
    EXPECT_FALSE(state.key);
    EXPECT_TRUE(std::holds_alternative<preview::Empty>(state.content));
}
