/*
 * Feeds the window's event pump with prepared loads, job results, questions and thumbnails and
 * checks what becomes of them: archive levels, prompts, notices, further jobs, textures or removed
 * folders. Events come in through the window's own channels or through shared.window_inbox under a
 * window id, and they take effect when pump() runs, so the tests send first and pump after. A load
 * counts only while its ticket matches the window's open_generation, and the end of a job uses up
 * the follow-up that its submission left in the window. Where another thread or process does the
 * work, the tests poll.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/session_passwords.hpp"
#include "vitrine/viewer/pump.hpp"
#include "vitrine/window_jobs.hpp"

using namespace vitrine;
using shell_test::eventually;
using shell_test::Shell;
namespace fs = std::filesystem;
namespace outcome = conveyor::outcome;

namespace {

struct Pump : ::testing::Test {
    // Must stay the first member: the two references below are bound to parts of it, and members
    // are initialised in the order of their declaration.
    Shell shell;
    app::ArchiveWindow& window = shell.main();
    app::AppShared& shared = shell.shared();

    void pump() { viewer::pump_events(window, shell.host, shared); }
    // Returns void because the ASSERT macros can be used only in functions that do.
    void send(viewer::WindowEvent event) { ASSERT_TRUE(window.event_sender.send(std::move(event))); }

    // A load result of the window's current open, as the loader sends it.
    std::unique_ptr<viewer::LoadResult> load(const fs::path& archive,
                                             std::variant<viewer::ArchiveLevel, arkiv::Error> result,
                                             viewer::LoadKind kind = viewer::LoadKind::FromDisk) {
        // Each call raises open_generation and the ticket below copies it, so a second load()
        // makes the result of the first one stale. Tests that want a load accepted must send and
        // pump it before preparing the next.
        window.loading = window::Loading{archive.filename().string(), ++window.open_generation, 0};
        auto loaded = std::make_unique<viewer::LoadResult>();
        loaded->ticket = window.open_generation;
        loaded->request =
            viewer::OpenRequest{.archive = archive, .display_name = archive.filename().string(), .kind = kind};
        loaded->outcome = std::move(result);
        return loaded;
    }
    // Files a Finished event of a job of this window, as the frame update does, and pumps it.
    void finish(uint64_t job, conveyor::JobOutcome result) {
        // The event is filed by hand, so the job's result is the one the test passes in, and the
        // id need not belong to a job in the queue.
        shared.window_inbox[window.id].push_back(conveyor::event::Finished{job, std::move(result)});
        pump();
    }
    // Goes through submit_job and not straight to the queue, so that the window gets the follow-up
    // which finish() later triggers.
    uint64_t test_job(jobs::JobFollowUp follow_up = {}) {
        return jobs::submit_job(window, shared, conveyor::TestJob{.archive = "/x/a.zip"}, std::move(follow_up));
    }
};

// The notices depend on how many failures a summary holds, so an empty one will do.
arkiv::Failure failure() { return arkiv::Failure{}; }

}  // namespace

TEST_F(Pump, AStaleLoadChangesNothingAndItsNestedFolderGoes) {
    testkit::TempDir dir;
    fs::create_directories(dir / "nested-1-1");
    auto stale = load(dir / "old.zip", viewer::ArchiveLevel{.name = "old.zip"});
    stale->request.temp_folder = dir / "nested-1-1";
    stale->password = arkiv::Password("old password");
    // Preparing this load makes the one above stale, although neither has been sent yet.
    auto current = load(dir / "new.zip", viewer::ArchiveLevel{.name = "new.zip"});
    send(viewer::Loaded{std::move(stale)});
    pump();
    // The stale result is dropped with its folder, but loading stays set because it belongs to the
    // newer open that is still under way.
    EXPECT_FALSE(fs::exists(dir / "nested-1-1"));
    EXPECT_TRUE(window.path_stack.empty());
    EXPECT_TRUE(window.loading);
    send(viewer::Loaded{std::move(current)});
    pump();
    ASSERT_EQ(window.path_stack.size(), 1u);
    EXPECT_EQ(window.path_stack[0].name, "new.zip");
}

TEST_F(Pump, ARefusedPasswordBecomesThePasswordPrompt) {
    auto missing = load("/x/a.7z", arkiv::Error::password_required());
    send(viewer::Loaded{std::move(missing)});
    pump();
    ASSERT_TRUE(window.pending_open);
    // No password had been tried, so there is nothing to call wrong: the prompt comes without a
    // message and without a shake.
    EXPECT_FALSE(window.pending_open->message);
    EXPECT_FALSE(window.pending_open->shake_start);
    EXPECT_TRUE(window.pending_open->remember);
    EXPECT_FALSE(window.loading);

    // The session default was tried and refused: not offered for this archive again.
    shared.default_password = app::DefaultPassword{.password = arkiv::Password("default")};
    EXPECT_TRUE(session_password_for(shared, "/x/a.7z"));
    auto wrong = load("/x/a.7z", arkiv::Error::wrong_password());
    // The password that was tried travels with the result. As it equals the session default, the
    // pump can tell that the default was refused for this archive; b.7z below still gets it.
    wrong->password = arkiv::Password("default");
    send(viewer::Loaded{std::move(wrong)});
    // Set before pumping, because the shake starts at the host's time during the pump.
    shell.host.time = 42;
    pump();
    EXPECT_EQ(window.pending_open->message, "Wrong password, try again");
    EXPECT_EQ(window.pending_open->shake_start, 42);
    EXPECT_FALSE(session_password_for(shared, "/x/a.7z"));
    EXPECT_TRUE(session_password_for(shared, "/x/b.7z"));
    EXPECT_FALSE(window.notice);
}

TEST_F(Pump, AFailedOpenTellsWhyAndRemovesItsNestedFolder) {
    testkit::TempDir dir;
    fs::create_directories(dir / "nested-1-2");
    auto failed = load(dir / "a.zip", arkiv::Error::corrupt("bad header"));
    failed->request.temp_folder = dir / "nested-1-2";
    // Takes the reason from the error's own display text, so the test checks the sentence around
    // it and not the wording of the error.
    std::string expected = "Cannot open a.zip: " + arkiv::Error::corrupt("bad header").display();
    send(viewer::Loaded{std::move(failed)});
    pump();
    EXPECT_EQ(window.notice, dialogs::Notice::error(expected));
    EXPECT_FALSE(fs::exists(dir / "nested-1-2"));
    // Unlike a missing or wrong password, a corrupt archive cannot be helped by asking, so no
    // prompt appears.
    EXPECT_FALSE(window.pending_open);
}

TEST_F(Pump, AnOpenedArchiveIsShownRememberedAndNumbered) {
    testkit::TempDir dir;
    std::vector<fs::path> archives;
    for (int i = 0; i < 14; ++i) {
        archives.push_back(dir / ("a" + std::to_string(i) + ".zip"));
        std::ofstream(archives.back()) << "x";
    }
    // State from before the open: an old notice, a prompt, the start page, a dismissed unlock and
    // a filter. A successful load has to clear it all.
    window.notice = dialogs::Notice::info("old");
    window.pending_open = viewer::PendingOpen{};
    window.show_start_page = true;
    window.unlock_dismissed = true;
    window.filter_text = "abc";
    for (const fs::path& archive : archives) {
        auto loaded = load(archive, viewer::ArchiveLevel{.name = archive.filename().string(), .path = archive});
        send(viewer::Loaded{std::move(loaded)});
        pump();
    }
    // Reopening the second archive moves it to the front, without a duplicate.
    auto again = load(archives[1], viewer::ArchiveLevel{.name = "a1.zip", .path = archives[1]});
    again->password = arkiv::Password("remember me");
    again->remember = true;
    send(viewer::Loaded{std::move(again)});
    pump();
    ASSERT_EQ(window.path_stack.size(), 1u);
    EXPECT_EQ(window.path_stack[0].name, "a1.zip");
    // Levels are numbered from 1 over all opens: the fourteen loads took 1 to 14, the reopened
    // archive takes 15, and temp_counter already holds the next number, 16.
    EXPECT_EQ(window.path_stack[0].number, 15u);
    EXPECT_EQ(shared.temp_counter, 16u);
    EXPECT_EQ(window.current_folder, dir.path());
    EXPECT_FALSE(window.notice || window.pending_open || window.show_start_page || window.unlock_dismissed);
    EXPECT_TRUE(window.filter_text.empty());
    const auto& recent = shared.settings.recent;
    // The list holds twelve entries with the newest first: a1, then a13 and the ones before it.
    ASSERT_EQ(recent.size(), 12u);
    EXPECT_EQ(recent[0], archives[1]);
    EXPECT_EQ(recent[1], archives[13]);
    EXPECT_EQ(std::count(recent.begin(), recent.end(), archives[1]), 1);
    // The password is kept for the session because the load came with remember set.
    EXPECT_EQ(session_password_for(shared, archives[1])->view(), "remember me");

    // A nested archive is pushed on top; a reload replaces every level.
    auto nested = load(dir / "inner.zip", viewer::ArchiveLevel{.name = "inner.zip"}, viewer::LoadKind::Nested);
    send(viewer::Loaded{std::move(nested)});
    pump();
    EXPECT_EQ(window.path_stack.size(), 2u);
    auto reload =
        load(archives[1], viewer::ArchiveLevel{.name = "a1.zip", .folders = {{"docs", {}}}}, viewer::LoadKind::Reload);
    // A reload names the folder to return to, so the user stays in docs instead of landing at the
    // top of the archive.
    reload->request.first_folder = "docs";
    send(viewer::Loaded{std::move(reload)});
    pump();
    ASSERT_EQ(window.path_stack.size(), 1u);
    EXPECT_EQ(window.path_stack[0].current_folder, "docs");
    // Neither the nested archive nor the reload has pushed a1 from the front of the recent files.
    EXPECT_EQ(shared.settings.recent[0], archives[1]);
}

TEST_F(Pump, DeletionsAddItemsAndShrinkChecksReport) {
    struct Case {
        viewer::WindowEvent event;
        dialogs::Notice notice;
    };
    // The first field of DiskDeleted holds either a count or an error text, and the flag tells a
    // permanent deletion from the Recycle Bin. One item and three items check singular and plural.
    Case cases[] = {
        {viewer::DiskDeleted{uint64_t{1}, false}, dialogs::Notice::info("Moved 1 item to the Recycle Bin")},
        {viewer::DiskDeleted{uint64_t{3}, true}, dialogs::Notice::info("Deleted 3 items permanently")},
        {viewer::DiskDeleted{std::string("permission denied"), true},
         dialogs::Notice::error("Delete failed: permission denied")},
        {viewer::AddItems{"/x/a.zip", viewer::AddFailure{"Add", "no such file"}},
         dialogs::Notice::error("Add: no such file")},
        {viewer::EntryReady{std::string("Cannot open a.txt: crc")}, dialogs::Notice::error("Cannot open a.txt: crc")},
    };
    for (Case& c : cases) {
        send(std::move(c.event));
        pump();
        EXPECT_EQ(window.notice, c.notice);
    }
    // Items for an archive the window no longer shows are dropped; for the one it shows, updated.
    window.path_stack.push_back(viewer::ArchiveLevel{.name = "a.zip", .path = "/x/a.zip"});
    // One default operation is enough, since the test looks at whether a job is submitted and not
    // at what it does.
    std::vector<arkiv::update::UpdateOp> items(1);
    send(viewer::AddItems{"/x/b.zip", items});
    pump();
    // No job was given to a window, which shows that the items for b.zip were dropped.
    EXPECT_TRUE(shared.job_windows.empty());
    // The doubled slash is deliberate: paths compare by their elements, so this is still the
    // archive on the stack.
    send(viewer::AddItems{"/x//a.zip", items});
    pump();
    EXPECT_EQ(shared.job_windows.size(), 1u);
    ASSERT_EQ(window.job_follow_ups.size(), 1u);
    // The update job carries the archive to reload, so the window can show the new content when
    // the job ends.
    EXPECT_EQ(window.job_follow_ups.begin()->second.reload_archive, fs::path("/x/a.zip"));

    // A space check's answer reaches only the confirmation that waits for it.
    window.confirm = shrink::ShrinkConfirm{.request_id = 4};
    // Refers into window.confirm, so the checks below see what the pump writes into that same
    // confirmation.
    auto& waiting = std::get<shrink::ShrinkConfirm>(*window.confirm);
    // Request 3 is not the one being waited for, which is 4. Its answer is ignored, and the
    // confirmation goes on checking.
    send(viewer::ShrinkChecked{3, std::string("old check")});
    pump();
    EXPECT_TRUE(std::holds_alternative<shrink::Checking>(waiting.check));
    send(viewer::ShrinkChecked{4, shrink::ShrinkCheck{.output = "/out/fits"}});
    pump();
    ASSERT_TRUE(std::holds_alternative<shrink::ShrinkCheck>(waiting.check));
    // The folder found by the check becomes the destination of the waiting request.
    EXPECT_EQ(waiting.request.request.destination, "/out/fits");
}

TEST_F(Pump, AnEntryIsOpenedWithoutWaitingAndAFailureComesBackAsANotice) {
    testkit::TempDir dir;
    std::ofstream(dir / "a.txt") << "text";
    // These variables steer the xdg-open that the tests run: it logs its argument, sleeps for a
    // second and exits with status 3.
    setenv("XDG_OPEN_LOG", (dir / "log").c_str(), 1);
    setenv("XDG_OPEN_SLEEP", "1", 1);
    setenv("XDG_OPEN_STATUS", "3", 1);
    send(viewer::EntryReady{
        viewer::ReadyEntry{.file = dir / "a.txt", .archive = "/x/a.zip", .entry = "a.txt", .watch = true}});
    auto started = std::chrono::steady_clock::now();
    pump();
    // The opener sleeps for a whole second, so a pump that waited for it could not return within
    // half of one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_FALSE(window.notice);
    ASSERT_EQ(window.watched_files.size(), 1u);
    // A watched file makes the pump ask for another frame in 1 s, so a change is noticed even when
    // the user does nothing.
    EXPECT_EQ(shell.host.repaints, (std::vector<double>{1.0}));
    // The exit status arrives after the opener has ended, and a later pump turns it into the
    // notice; hence a pump in each round.
    EXPECT_TRUE(eventually([&] {
        pump();
        return window.notice.has_value();
    }));
    // The environment belongs to the whole process, so later tests would inherit the delay and the
    // failure.
    unsetenv("XDG_OPEN_SLEEP");
    unsetenv("XDG_OPEN_STATUS");
    EXPECT_EQ(window.notice,
              dialogs::Notice::error("Cannot open " + (dir / "a.txt").string() + ": xdg-open exited with status 3"));
    // The opener got the file as its one argument.
    std::string logged;
    std::getline(std::ifstream(dir / "log"), logged);
    EXPECT_EQ(logged, (dir / "a.txt").string());

    // The watched file changes: marked, once a second without input.
    EXPECT_FALSE(window.watched_files[0].changed);
    // Appending alters the size as well as the write time of the file.
    std::ofstream(dir / "a.txt", std::ios::app) << " more";
    pump();
    EXPECT_TRUE(window.watched_files[0].changed);
    unsetenv("XDG_OPEN_LOG");
}

TEST_F(Pump, FinishedJobsReportWithTheirTitles) {
    struct Case {
        const char* name;
        conveyor::JobOutcome result;
        std::optional<dialogs::Notice> notice;
        // Whether the notice's text must also be kept in task_messages. Errors are, and they hold
        // the task window open; good news and cancelling are not.
        bool task_message;
    };
    outcome::Extracted two_failed;
    two_failed.summary.failures = {failure(), failure()};
    outcome::Tested three_errors;
    three_errors.summary.failures = {failure(), failure(), failure()};
    outcome::Tested clean;
    clean.summary.entries = 7;
    outcome::Repaired repaired;
    repaired.summary.paths = {"/x/a_repaired.zip"};
    std::vector<Case> cases;
    // Extraction errors give a JobFailed notice that carries the job's id, while test errors below
    // give a plain error. The 0 is replaced in the loop, since the id is known only after the job
    // is submitted.
    cases.push_back({"extract errors", two_failed, dialogs::Notice::job_failed("Testing a.zip: 2 errors", 0), true});
    cases.push_back({"test errors", three_errors, dialogs::Notice::error("Testing a.zip: 3 errors"), true});
    cases.push_back({"test clean", clean, dialogs::Notice::info("Testing a.zip: no errors found in 7 files"), false});
    cases.push_back(
        {"repaired", repaired, dialogs::Notice::info("Repaired archive saved as /x/a_repaired.zip"), false});
    // Without a path in the summary there is nothing to name, so the text falls back to the job's
    // title and "done".
    cases.push_back({"repaired nothing", outcome::Repaired{}, dialogs::Notice::info("Testing a.zip: done"), false});
    cases.push_back(
        {"failed", outcome::Failed{"disk full"}, dialogs::Notice::job_failed("Testing a.zip: disk full", 0), true});
    cases.push_back({"cancelled", outcome::Cancelled{}, std::nullopt, false});
    for (Case& c : cases) {
        // Cleared for each row, or the cancelled job, which must leave no notice, would be judged
        // by the one before it.
        window.notice.reset();
        window.task_messages.clear();
        uint64_t job = test_job();
        if (c.notice && c.notice->kind == dialogs::Notice::Kind::JobFailed) c.notice->job = job;
        finish(job, std::move(c.result));
        EXPECT_EQ(window.notice, c.notice) << c.name;
        EXPECT_EQ(window.task_messages.size(), c.task_message ? 1u : 0u) << c.name;
        if (c.task_message) {
            EXPECT_EQ(window.task_messages[0], window.notice->text) << c.name;
        }
        // Holds for every outcome, cancelled included: an ended job leaves the window's list, and
        // its follow-up is used up.
        EXPECT_TRUE(shared.hidden_jobs.contains(job)) << c.name;
        EXPECT_FALSE(window.job_follow_ups.contains(job)) << c.name;
    }
    // A job in the background stays listed with its end; an unknown job's title is empty.
    uint64_t background = test_job();
    window.background_jobs.insert(background);
    finish(background, outcome::Failed{"x"});
    // The user sent this job to the background, so its failure must stay visible in the list
    // instead of being hidden.
    EXPECT_FALSE(shared.hidden_jobs.contains(background));
    finish(12345, outcome::Failed{"gone"});
    EXPECT_EQ(window.notice->text, ": gone");
}

TEST_F(Pump, ATestAfterCreationComesFirstAndItsErrorsAreTheNotice) {
    jobs::AfterCreate steps{.output = "/x/new.zip", .password = arkiv::Password("pw"), .test_after = true};
    uint64_t create = jobs::submit_job(window, shared, conveyor::CreateJob{.output = "/x/new.zip"},
                                       jobs::JobFollowUp{.after_create = std::move(steps)});
    outcome::Created created;
    // Differs from the output that was asked for, to prove that the test job takes the path the
    // creation reports.
    created.summary.paths = {"/x/made.zip"};
    finish(create, created);
    // The new archive is tested first, with the steps' password; the steps wait on the test.
    auto specs = shell.jobs.started(2);
    // Searched by type because the create job is among the started specs too.
    auto found = std::find_if(specs.begin(), specs.end(), [](const conveyor::JobSpec& spec) {
        return std::holds_alternative<conveyor::TestJob>(spec);
    });
    ASSERT_NE(found, specs.end());
    const auto& test = std::get<conveyor::TestJob>(*found);
    EXPECT_EQ(test.archive, fs::path("/x/made.zip"));
    EXPECT_EQ(test.password->view(), "pw");
    ASSERT_EQ(window.job_follow_ups.size(), 1u);  // the create job's own went with its end
    uint64_t test_id = window.job_follow_ups.begin()->first;
    ASSERT_TRUE(window.job_follow_ups.at(test_id).after_create);
    // The remaining steps move to the test job with test_after switched off; left on, the end of
    // the test would ask for yet another test.
    EXPECT_FALSE(window.job_follow_ups.at(test_id).after_create->test_after);
    outcome::Tested broken;
    broken.summary.failures = {failure()};
    finish(test_id, broken);
    EXPECT_EQ(window.notice, dialogs::Notice::error("Testing made.zip: 1 errors"));

    // A create that kept the sources it was to delete says why.
    uint64_t kept = jobs::submit_job(window, shared, conveyor::CreateJob{.output = "/x/in.zip"}, {});
    outcome::Created noted;
    // The archive was made, so the note comes as information after the job's title and not as an
    // error.
    noted.note = "the files were kept, since the archive lies among them";
    finish(kept, noted);
    EXPECT_EQ(window.notice,
              dialogs::Notice::info("Creating in.zip: the files were kept, since the archive lies among them"));
}

TEST_F(Pump, AJobQuestionBringsItsWindowAndJobForward) {
    uint64_t job = test_job();
    window.background_jobs.insert(job);
    window.compact = true;
    shell.host.time = 7;
    auto [reply, answers] = codecs::unbounded_channel<std::optional<arkiv::Password>>();
    // The question is filed under 0, the key from which the main window's pump takes it.
    shared.window_inbox[0].push_back(conveyor::event::Prompt{job, conveyor::PasswordPrompt{"a.zip", {}, 1, reply}});
    pump();
    EXPECT_EQ(shell.host.raised, 1);
    // A job in the background or a compact window could leave the question unseen, so both states
    // end when it arrives.
    EXPECT_FALSE(window.background_jobs.contains(job));
    EXPECT_FALSE(window.compact);
    EXPECT_EQ(window.shake_start, 7);
    ASSERT_EQ(window.prompts.size(), 1u);
    EXPECT_EQ(window.prompts[0].job, job);
    // The emptied inbox entry is removed, so the question cannot be delivered again by the next
    // pump.
    EXPECT_FALSE(shared.window_inbox.contains(0));
}

TEST_F(Pump, RetryGivesAFailedJobANewIdInTheSameWindow) {
    shell.app->open_window(shell.host, LaunchActivate{});
    app::ArchiveWindow& extra = shell.app->extra_windows[0];
    uint64_t running = jobs::submit_job(extra, shared, conveyor::TestJob{.archive = "/x/a.zip"}, {});
    // The job must have started before the retry, as the point is that a job which has not failed
    // is left alone: no new job and nothing hidden.
    shell.jobs.started(1);
    retry_job(extra, shared, running);
    EXPECT_EQ(shared.jobs->snapshots().size(), 1u);
    EXPECT_TRUE(shared.hidden_jobs.empty());

    // Applies to jobs started from here on, so the next one fails while the first keeps running.
    shell.jobs.set_body([](const conveyor::JobSpec&, const arkiv::OpContext&) {
        return conveyor::JobOutcome{outcome::Failed{"broken"}};
    });
    uint64_t failed = jobs::submit_job(extra, shared, conveyor::TestJob{.archive = "/x/b.zip"}, {});
    ASSERT_TRUE(eventually([&] { return shared.jobs->snapshot(failed)->status == conveyor::JobStatus::Failed; }));
    extra.background_jobs.insert(failed);
    retry_job(extra, shared, failed);
    auto snapshots = shared.jobs->snapshots();
    // The running job, the failed one and its repetition. The failed job stays in the queue and is
    // merely hidden; the new one is last.
    ASSERT_EQ(snapshots.size(), 3u);
    uint64_t again = snapshots.back().id;
    EXPECT_EQ(shared.job_windows.at(again), extra.id);
    EXPECT_TRUE(shared.hidden_jobs.contains(failed));
    // The new job takes the old one's place in the background, so a retry does not bring up a
    // dialog the user had put away.
    EXPECT_EQ(extra.background_jobs, (std::set<uint64_t>{again}));
    // The window lists its own jobs that are not hidden, in the queue's order.
    std::vector<uint64_t> listed;
    for (const auto& job : window_job_snapshots(shared, extra.id)) listed.push_back(job.id);
    EXPECT_EQ(listed, (std::vector<uint64_t>{running, again}));
    // All three jobs belong to the extra window, so the main window, id 0, lists none.
    EXPECT_TRUE(window_job_snapshots(shared, 0).empty());
}

TEST_F(Pump, ThumbnailsBecomeTexturesAndALoadKeepsTheFramesComing) {
    auto [results, receiver] = codecs::unbounded_channel<thumbs::KeyedThumb>();
    window.thumbs.results = std::move(receiver);
    // All three count as asked for. The answers below then cover the three ways a request can end:
    // a picture, a failure and a stale result.
    window.thumbs.requested = {"a", "b", "c"};
    results.send({"a", thumbs::Picture{1, 1, {1, 2, 3, 4}}});
    results.send({"b", thumbs::ThumbFailed{}});
    results.send({"c", thumbs::ThumbStale{}});
    window.loading = window::Loading{"a.zip", 1, 0};
    pump();
    EXPECT_EQ(shell.host.textures, (std::vector<std::string>{"thumb-a"}));
    ASSERT_TRUE(window.thumbs.cache.find("a") && window.thumbs.cache.find("b"));
    EXPECT_FALSE(window.thumbs.cache.find("a")->failed());
    // A failure is cached like a picture and stays in requested, so it is not tried again and
    // again. The stale c is in neither and can be asked for once more.
    EXPECT_TRUE(window.thumbs.cache.find("b")->failed());
    EXPECT_FALSE(window.thumbs.cache.contains("c"));
    EXPECT_EQ(window.thumbs.requested, (std::set<std::string>{"a", "b"}));
    // While an archive loads, the pump asks for a new frame every 0.1 s, so its progress and its
    // end are seen without input.
    EXPECT_EQ(shell.host.repaints, (std::vector<double>{0.1}));
}

TEST_F(Pump, AnEvictedThumbnailFreesItsTextureAndCanBeAskedAgain) {
    auto [results, receiver] = codecs::unbounded_channel<thumbs::KeyedThumb>();
    window.thumbs.results = std::move(receiver);
    // Runs to 512 inclusive and so sends 513 pictures, k0 to k512, one more than the 512 textures
    // the cache holds. The oldest, k0, has to go.
    for (int i = 0; i <= 512; ++i) {
        window.thumbs.requested.insert("k" + std::to_string(i));
        results.send({"k" + std::to_string(i), thumbs::Picture{1, 1, {1, 2, 3, 4}}});
    }
    pump();
    EXPECT_EQ(window.thumbs.cache.textures(), 512u);
    EXPECT_EQ(shell.host.released, std::vector<std::string>{"thumb-k0"});
    EXPECT_FALSE(window.thumbs.cache.contains("k0"));
    // Forgetting the request matters as much as freeing the texture: if k0 stayed in requested, it
    // would count as asked for and not be loaded again.
    EXPECT_FALSE(window.thumbs.requested.contains("k0"));
    EXPECT_TRUE(window.thumbs.requested.contains("k512"));
}

TEST_F(Pump, FollowUpsOfFinishedJobsOpenReloadAndBrowse) {
    testkit::TempDir dir;
    setenv("XDG_OPEN_LOG", (dir / "log").c_str(), 1);
    setenv("XDG_OPEN_STATUS", "4", 1);
    // The folder of a clean extraction is shown; the opener's failure is not worth a notice.
    outcome::Extracted clean;
    clean.destination = dir / "out";
    finish(test_job(jobs::JobFollowUp{.open_folder = dir / "out"}), clean);
    // The log appears once the opener has run, which is the sign that the folder was really
    // opened.
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "log"); }));
    std::string logged;
    std::getline(std::ifstream(dir / "log"), logged);
    EXPECT_EQ(logged, (dir / "out").string());
    // Gives the opener time to exit with status 4 and its result time to arrive; an immediate
    // check would pass before the failure could show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pump();
    EXPECT_FALSE(window.notice);
    unsetenv("XDG_OPEN_STATUS");
    unsetenv("XDG_OPEN_LOG");

    // An update of the archive the window shows reloads it in place.
    window.path_stack.push_back(viewer::ArchiveLevel{.name = "a.zip", .path = dir / "a.zip"});
    // Loading being set is enough to prove the reload, as no result has been pumped yet.
    finish(test_job(jobs::JobFollowUp{.reload_archive = dir / "a.zip"}), outcome::Updated{});
    ASSERT_TRUE(window.loading);
    EXPECT_EQ(window.loading->name, "a.zip");
    // Not when the window shows another archive by then.
    window.loading.reset();
    // The window still shows a.zip, so an update of b.zip must not replace what the user is
    // looking at.
    finish(test_job(jobs::JobFollowUp{.reload_archive = dir / "b.zip"}), outcome::Updated{});
    EXPECT_FALSE(window.loading);

    // A completed shrink-extraction leaves no interrupted run and browses its destination.
    window.path_stack.clear();
    window.interrupted_shrink = arkiv::shrink::InterruptedShrink{dir / "big.zip", dir / "big"};
    clean.destination = dir.path();
    // The archive matches the interrupted run noted above, so its completion clears that note, and
    // the window moves on to the destination in the job's result.
    finish(test_job(jobs::JobFollowUp{.shrink_archive = dir / "big.zip", .was_showing_archive = true}), clean);
    EXPECT_FALSE(window.interrupted_shrink);
    EXPECT_EQ(window.current_folder, dir.path());
}
