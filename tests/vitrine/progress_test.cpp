/*
 * Checks the decisions behind the progress dialog and the task window: what to show, what an
 * answer does, when a finished window may close, how big it is and which jobs a retry repeats. The
 * choosing functions get hand-made snapshots and an explicit time in seconds, so those tests never
 * wait. Tests that submit jobs use the queue in the Shell's shared state, where results arrive
 * later, so they poll with eventually() first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "shell_fakes.hpp"
#include "vitrine/jobs/progress.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window_jobs.hpp"

using namespace vitrine;
using conveyor::JobSnapshot;
using conveyor::JobStatus;
using shell_test::Shell;
using namespace std::chrono_literals;

namespace {

JobSnapshot job(uint64_t id, JobStatus status, std::chrono::milliseconds elapsed = 0ms,
                std::string title = "Extracting") {
    JobSnapshot snapshot;
    snapshot.id = id;
    snapshot.status = status;
    snapshot.elapsed = elapsed;
    snapshot.title = std::move(title);
    return snapshot;
}

}  // namespace

TEST(ProgressDialog, ShowsTheFirstMovingCandidateOnceItIsWorthShowing) {
    struct Case {
        const char* name;
        std::vector<JobSnapshot> jobs;
        std::set<uint64_t> background;
        std::optional<uint64_t> shown;
        // Candidates besides the shown one. Jobs in the background do not count, so the row that
        // skips job 1 expects 0, not 1.
        size_t others;
    };
    // A lone running job is hidden at 200 ms and shown at 300 ms, so the limit itself counts as
    // long enough. Beside a queued job, a running one is shown after only 10 ms.
    const Case cases[] = {
        {"running under 0.3 s: none", {job(1, JobStatus::Running, 200ms)}, {}, std::nullopt, 0},
        {"running 0.3 s", {job(1, JobStatus::Running, 300ms)}, {}, 1, 0},
        {"queued: at once", {job(1, JobStatus::Queued)}, {}, 1, 0},
        {"paused: at once", {job(1, JobStatus::Paused, 10ms)}, {}, 1, 0},
        {"waiting: at once", {job(1, JobStatus::WaitingForAnswer, 10ms)}, {}, 1, 0},
        {"first not queued", {job(1, JobStatus::Queued), job(2, JobStatus::Running, 10ms)}, {}, 2, 1},
        {"all queued: the first", {job(1, JobStatus::Queued), job(2, JobStatus::Queued)}, {}, 1, 1},
        {"background passes to the next",
         {job(1, JobStatus::Running, 5000ms), job(2, JobStatus::Running, 5000ms)},
         {1},
         2,
         0},
        {"finished jobs are no candidates", {job(1, JobStatus::Finished, 5000ms)}, {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        window::ArchiveWindow window;
        window.background_jobs = c.background;
        jobs::ShownProgress shown = jobs::choose_progress(window, c.jobs, 100);
        // Stops the test on a mismatch, since the id check below dereferences shown.job.
        ASSERT_EQ(shown.job.has_value(), c.shown.has_value()) << c.name;
        if (c.shown) {
            EXPECT_EQ(shown.job->id, *c.shown) << c.name;
        }
        EXPECT_EQ(shown.others, c.others) << c.name;
        EXPECT_EQ(shown.drawn, c.shown.has_value()) << c.name;
        EXPECT_FALSE(shown.opening) << c.name;
    }
}

TEST(ProgressDialog, SlowOpeningIsShownAfterAThirdOfASecondAndCancelStopsIt) {
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    // The last field is the start time: at 100.2 the opening has taken 0.2 s and stays hidden, at
    // 100.31 it has taken 0.31 s and is drawn.
    window.loading = window::Loading{"big.zip", 1, 100.0};
    EXPECT_FALSE(jobs::choose_progress(window, {}, 100.2).drawn);
    jobs::ShownProgress shown = jobs::choose_progress(window, {}, 100.31);
    ASSERT_TRUE(shown.opening);
    EXPECT_EQ(*shown.opening, "Opening big.zip");
    // Compared with a tolerance because 100.31 - 100.0 is not exactly 0.31 in floating point.
    EXPECT_NEAR(shown.opening_elapsed, 0.31, 1e-9);
    // An open waiting for its password shows its own prompt instead.
    window.pending_open.emplace();
    EXPECT_FALSE(jobs::choose_progress(window, {}, 101).drawn);
    window.pending_open.reset();
    // A job of the window comes first.
    EXPECT_FALSE(jobs::choose_progress(window, {job(1, JobStatus::Running, 10ms)}, 101).opening);
    // A question keeps the dialog up with nothing else to show.
    window.loading.reset();
    window.prompts.push_back({});
    EXPECT_TRUE(jobs::choose_progress(window, {}, 101).drawn);
    window.prompts.clear();

    window.loading = window::Loading{"big.zip", 1, 100.0};
    // The answer goes to the earlier choice, which holds an opening and no job, so Cancel ends the
    // loading.
    jobs::apply_progress_answer(window, shell.shared(), shown, jobs::ProgressAnswer::Cancel);
    EXPECT_FALSE(window.loading);
}

TEST(ProgressDialog, BackgroundSendsEveryCandidateAndControlsReachTheShownJob) {
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    shell.shared().jobs->submit(conveyor::TestJob{"/a.zip"}, "Testing a.zip");
    auto snapshots = shell.shared().jobs->snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    jobs::ShownProgress shown;
    shown.job = snapshots[0];
    // Only one job was submitted; 77 plays a second candidate, to prove that Background takes the
    // whole list and not just the shown job.
    shown.candidates = {snapshots[0].id, 77};
    jobs::apply_progress_answer(window, shell.shared(), shown, jobs::ProgressAnswer::Background);
    EXPECT_EQ(window.background_jobs, (std::set<uint64_t>{snapshots[0].id, 77}));
    // The shown job can still be cancelled after it went to the background. The queue reports the
    // new status later, hence the polling.
    jobs::apply_progress_answer(window, shell.shared(), shown, jobs::ProgressAnswer::Cancel);
    EXPECT_TRUE(
        shell_test::eventually([&] { return shell.shared().jobs->snapshots()[0].status == JobStatus::Cancelled; }));
}

TEST(TaskLayout, ClosesAfterItsDelayOnlyWhenNothingKeepsItOpen) {
    // The two jobs differ only in their title, and that alone changes the delay from 0.35 s to 2.5
    // s.
    EXPECT_EQ(jobs::closing_delay({job(1, JobStatus::Finished, 0ms, "Testing a.zip")}), 2.5);
    EXPECT_EQ(jobs::closing_delay({job(1, JobStatus::Finished, 0ms, "Extracting a.zip")}), 0.35);

    const std::vector<JobSnapshot> done = {job(1, JobStatus::Finished, 0ms, "Testing a.zip")};
    window::ArchiveWindow window;
    // The first call that finds all jobs done only notes the time in done_since. Later calls
    // measure from there: 12.5 - 10.0 is exactly the delay and not enough, 12.6 is past it.
    EXPECT_FALSE(jobs::task_window_done(window, done, false, 10.0));
    EXPECT_EQ(window.done_since, 10.0);
    EXPECT_FALSE(jobs::task_window_done(window, done, false, 12.5));  // not yet more than 2.5 s
    EXPECT_TRUE(jobs::task_window_done(window, done, false, 12.6));
    EXPECT_FALSE(jobs::task_window_done(window, done, true, 20.0));  // another window is open
    EXPECT_EQ(window.done_since, 10.0);

    // Things that keep the window open. Each must also clear done_since, so that the full delay
    // starts anew once the keeper is gone; without them, 99 s after 1.0 would be long enough to
    // close.
    struct Keeper {
        const char* name;
        std::function<void(window::ArchiveWindow&)> set;
        std::vector<JobSnapshot> jobs;
    };
    const Keeper keepers[] = {
        {"a message", [](window::ArchiveWindow& w) { w.task_messages.push_back("CRC failed"); }, done},
        {"a question", [](window::ArchiveWindow& w) { w.prompts.push_back({}); }, done},
        {"an active job", [](window::ArchiveWindow&) {}, {job(1, JobStatus::Running)}},
        {"no jobs at all", [](window::ArchiveWindow&) {}, {}},
    };
    for (const Keeper& k : keepers) {
        window::ArchiveWindow kept;
        kept.done_since = 1.0;
        k.set(kept);
        EXPECT_FALSE(jobs::task_window_done(kept, k.jobs, false, 100.0)) << k.name;
        EXPECT_FALSE(kept.done_since) << k.name;
    }
}

TEST(TaskLayout, ShownJobAndSize) {
    // The result is a position, not an id: index 2 is job 3, the running one. The others are the
    // two queued jobs; the finished one is not counted.
    auto [index, others] = jobs::task_shown({job(1, JobStatus::Finished), job(2, JobStatus::Queued),
                                             job(3, JobStatus::Running), job(4, JobStatus::Queued)});
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(others, 2u);
    EXPECT_EQ(jobs::task_shown({job(1, JobStatus::Finished), job(2, JobStatus::Queued)}).first, 1u);
    // With every job ended there is still one to show, here the last. Just an empty list gives no
    // index.
    EXPECT_EQ(jobs::task_shown({job(1, JobStatus::Finished), job(2, JobStatus::Failed)}).first, 1u);
    EXPECT_FALSE(jobs::task_shown({}).first);

    struct Case {
        const char* name;
        bool compact;
        float requested_w, requested_h, content;
        std::optional<float> work_area;
        std::optional<std::pair<float, float>> sent;
    };
    // The full layout adds 42 points to the content and sends whole numbers: 100.4 gives 142. A
    // requested height of 141 is one point off and left alone, 140 is two off and sent again.
    // Content of 5000 would need 5042, but a work area of 1050.5 limits it to 1050.
    const Case cases[] = {
        {"full", false, 0, 0, 100.4f, 1000, std::pair{482.0f, 142.0f}},
        {"compact", true, 0, 0, 100.6f, 1000, std::pair{340.0f, 123.0f}},
        {"within a point: nothing sent", false, 482, 141, 100, 1000, std::nullopt},
        {"more than a point off", false, 482, 140, 100, 1000, std::pair{482.0f, 142.0f}},
        {"many jobs: capped at the work area", false, 0, 0, 5000, 1050.5f, std::pair{482.0f, 1050.0f}},
        {"work area unknown", false, 0, 0, 5000, std::nullopt, std::pair{482.0f, 5042.0f}},
    };
    for (const Case& c : cases) {
        window::ArchiveWindow window;
        window.compact = c.compact;
        window.requested_width = c.requested_w;
        window.requested_height = c.requested_h;
        EXPECT_EQ(jobs::task_window_size(window, c.content, c.work_area), c.sent) << c.name;
    }
}

TEST(TaskLayout, RetrySubmitsFailedCancelledAndWithMessageJobsOnly) {
    Shell shell;
    shell.jobs.set_body([](const conveyor::JobSpec& spec, const arkiv::OpContext&) {
        const auto& test = std::get<conveyor::TestJob>(spec);
        if (test.archive == "/failed.zip") return conveyor::JobOutcome{conveyor::outcome::Failed{"bad"}};
        return conveyor::JobOutcome{conveyor::outcome::Tested{}};
    });
    for (const char* archive : {"/failed.zip", "/clean.zip"})
        shell.shared().jobs->submit(conveyor::TestJob{archive}, "Testing");
    ASSERT_TRUE(shell_test::eventually([&] {
        auto all = shell.shared().jobs->snapshots();
        // Relies on the order of the enumerators: Finished and those after it count as ended.
        return std::ranges::all_of(all, [](const JobSnapshot& j) { return j.status >= JobStatus::Finished; });
    }));
    window::ArchiveWindow& window = shell.main();
    // Leftovers of the ended run. A retry must drop both, or the old message and the old closing
    // time would apply to the new run.
    window.task_messages = {"bad"};
    window.done_since = 5.0;
    auto before = window_job_snapshots(shell.shared(), window.id);
    jobs::retry_tasks(window, shell.shared(), before);
    EXPECT_TRUE(window.task_messages.empty());
    EXPECT_FALSE(window.done_since);
    auto specs = shell.jobs.started(3);
    // Two first runs and one retry. The clean job is not repeated, so the third spec is the failed
    // archive again.
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(std::get<conveyor::TestJob>(specs[2]).archive, "/failed.zip");
}
