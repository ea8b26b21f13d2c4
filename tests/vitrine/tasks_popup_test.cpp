/*
 * Sends row actions through jobs::apply_row_action to the queue of a fake shell and checks the two
 * places their effect can land. Pause, Resume, Cancel and CancelAll change job states in the
 * queue, while Retry and ShowProgress append to a list of viewer actions for the window. Jobs run
 * beside the test, so states that take time are polled with eventually, and an ASSERT ends a test
 * whose starting state never came. The last test covers the window's own bookkeeping: the ids in
 * background_jobs and the shared hidden_jobs set.
 */
#include <gtest/gtest.h>

#include "shell_fakes.hpp"
#include "vitrine/jobs/tasks.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window_jobs.hpp"

using namespace vitrine;
using conveyor::JobStatus;
using jobs::RowAction;
using shell_test::eventually;
using shell_test::Shell;

namespace {

// The snapshot is dereferenced directly, so the id must be one the queue knows.
JobStatus status_of(Shell& shell, uint64_t job) { return shell.shared().jobs->snapshot(job)->status; }

}  // namespace

TEST(TasksPopup, RowActionsReachTheQueueOrTheWindow) {
    Shell shell;
    conveyor::Conveyor& queue = *shell.shared().jobs;
    std::vector<viewer::Action> actions;
    uint64_t job = queue.submit(conveyor::TestJob{.archive = "/a.zip"}, "Testing a.zip");
    // The job has to be running first, because the statuses after Pause and Resume are read at
    // once, without polling.
    ASSERT_TRUE(eventually([&] { return status_of(shell, job) == JobStatus::Running; }));
    jobs::apply_row_action(queue, actions, job, RowAction::Pause);
    EXPECT_EQ(status_of(shell, job), JobStatus::Paused);
    jobs::apply_row_action(queue, actions, job, RowAction::Resume);
    EXPECT_EQ(status_of(shell, job), JobStatus::Running);
    jobs::apply_row_action(queue, actions, job, RowAction::Retry);
    jobs::apply_row_action(queue, actions, job, RowAction::ShowProgress);
    // Both entries carry the job's id and keep the order of the calls; the earlier Pause and
    // Resume added nothing to the list.
    EXPECT_EQ(actions,
              (std::vector<viewer::Action>{{viewer::Action::RetryJob{job}}, {viewer::Action::ShowJobProgress{job}}}));
    jobs::apply_row_action(queue, actions, job, RowAction::Cancel);
    EXPECT_TRUE(eventually([&] { return status_of(shell, job) == JobStatus::Cancelled; }));
}

TEST(TasksPopup, CancelAllReachesEveryJobOfTheQueue) {
    Shell shell;
    conveyor::Conveyor& queue = *shell.shared().jobs;
    conveyor::JobSettings one_at_a_time;
    // A single slot holds the second job back, so CancelAll meets one running and one queued job.
    one_at_a_time.max_parallel = 1;
    queue.apply_settings(one_at_a_time);
    shell.app->open_window(shell.host, LaunchActivate{});
    window::ArchiveWindow& other = shell.app->extra_windows[0];
    uint64_t mine = jobs::submit_job(shell.main(), shell.shared(), conveyor::TestJob{.archive = "/a.zip"}, {});
    // This job belongs to another window, yet the CancelAll given with the first window's job must
    // reach it too.
    uint64_t theirs = jobs::submit_job(other, shell.shared(), conveyor::TestJob{.archive = "/b.zip"}, {});
    ASSERT_TRUE(eventually([&] { return status_of(shell, mine) == JobStatus::Running; }));
    EXPECT_EQ(status_of(shell, theirs), JobStatus::Queued);  // waiting for the slot
    std::vector<viewer::Action> actions;
    jobs::apply_row_action(queue, actions, mine, RowAction::CancelAll);
    EXPECT_TRUE(eventually([&] {
        return status_of(shell, mine) == JobStatus::Cancelled && status_of(shell, theirs) == JobStatus::Cancelled;
    }));
    EXPECT_TRUE(actions.empty());
}

TEST(TasksPopup, ClearFinishedHidesEndedJobsAndRetryTakesOnlyThoseThatEndedBadly) {
    Shell shell;
    // The archive's name decides the outcome: /failed.zip ends as Failed, another name as Tested,
    // which the queue reports as Finished.
    shell.jobs.set_body([](const conveyor::JobSpec& spec, const arkiv::OpContext&) {
        const auto& test = std::get<conveyor::TestJob>(spec);
        if (test.archive == "/failed.zip") return conveyor::JobOutcome{conveyor::outcome::Failed{"bad"}};
        return conveyor::JobOutcome{conveyor::outcome::Tested{}};
    });
    window::ArchiveWindow& window = shell.main();
    uint64_t failed = jobs::submit_job(window, shell.shared(), conveyor::TestJob{.archive = "/failed.zip"}, {});
    uint64_t clean = jobs::submit_job(window, shell.shared(), conveyor::TestJob{.archive = "/clean.zip"}, {});
    ASSERT_TRUE(eventually([&] {
        return status_of(shell, failed) == JobStatus::Failed && status_of(shell, clean) == JobStatus::Finished;
    }));
    window.background_jobs = {failed, clean};
    // Taken before the retry, so the job created later is not in this list and clear_finished
    // cannot hide it.
    std::vector<conveyor::JobSnapshot> listed =
        jobs::background_snapshots(window_job_snapshots(shell.shared(), window.id), window.background_jobs);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(jobs::any_ended(listed));
    EXPECT_FALSE(jobs::any_ended({conveyor::JobSnapshot{.status = JobStatus::Paused}}));

    // Retry of a clean end does nothing; of a failure it puts the new job in the old one's place.
    retry_job(window, shell.shared(), clean);
    EXPECT_EQ(shell.shared().jobs->snapshots().size(), 2u);
    retry_job(window, shell.shared(), failed);
    ASSERT_EQ(shell.shared().jobs->snapshots().size(), 3u);
    // The new job comes last in the snapshots, which is how the test learns its id.
    uint64_t again = shell.shared().jobs->snapshots().back().id;
    EXPECT_EQ(window.background_jobs, (std::set<uint64_t>{clean, again}));

    jobs::clear_finished(listed, shell.shared().hidden_jobs);
    EXPECT_TRUE(shell.shared().hidden_jobs.contains(clean));
    EXPECT_TRUE(shell.shared().hidden_jobs.contains(failed));
    EXPECT_FALSE(shell.shared().hidden_jobs.contains(again));
}
