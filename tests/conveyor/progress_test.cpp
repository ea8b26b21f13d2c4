// The progress sink against an injected clock, and the prompter's questions and answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "conveyor/progress.hpp"
#include "fake_work.hpp"

namespace conveyor {
namespace {

using namespace conveyor::testing;

struct JobRig {
    JobRig() {
        auto [sender, receiver] = codecs::unbounded_channel<Event>();
        events = std::move(receiver);
        shared = std::make_shared<Shared>(std::move(sender), JobSettings{},
                                          Hooks{.clock = [this] { return Instant(now.load()); }});
        shared->callback = [this] { ++notified; };
        job = std::make_shared<Job>(1, work("x"), "x", shared->hooks.clock);
        job->view.status = JobStatus::Running;
    }
    void at_ms(int64_t ms) { now = ms * 1'000'000; }
    JobSnapshot view() { return job->snapshot(); }
    // The next Prompt event, if one comes within a second.
    std::optional<JobPrompt> next_prompt() {
        auto e = events.recv_until(std::chrono::steady_clock::now() + 1s);
        if (!e) return std::nullopt;
        if (auto* p = std::get_if<event::Prompt>(&*e)) return std::move(p->prompt);
        return std::nullopt;
    }

    std::atomic<int64_t> now{0};
    std::atomic<int> notified{0};
    codecs::Receiver<Event> events;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Job> job;
};

TEST(JobProgress, SpeedIsSmoothedOverSamplesAQuarterSecondApart) {
    JobRig rig;
    JobProgress progress(rig.job, rig.shared);
    progress.set_total(10'000'000);
    progress.set_done(0);  // the first call only stores the sample
    EXPECT_EQ(rig.view().speed, 0);
    rig.at_ms(249);
    progress.set_done(900'000);
    EXPECT_EQ(rig.view().speed, 0);  // too soon: speed and sample stay
    EXPECT_EQ(rig.view().done, 900'000u);
    rig.at_ms(500);
    progress.set_done(1'000'000);
    EXPECT_DOUBLE_EQ(rig.view().speed, 2'000'000);
    rig.at_ms(1000);
    progress.set_done(1'500'000);  // 1,000,000 B/s: 0.3 of it and 0.7 of the old speed
    EXPECT_DOUBLE_EQ(rig.view().speed, 1'700'000);
    EXPECT_DOUBLE_EQ(*rig.view().remaining_seconds(), 8'500'000 / 1'700'000.0);
    rig.at_ms(1500);
    progress.set_done(1'000'000);  // going backwards counts as no progress, never as negative speed
    EXPECT_DOUBLE_EQ(rig.view().speed, 0.7 * 1'700'000);
    progress.set_entry("dir/file.txt");
    EXPECT_EQ(rig.view().current, "dir/file.txt");
    EXPECT_EQ(rig.view().total, 10'000'000u);
}

TEST(JobProgress, WakesTheGuiAtMostEvery33Milliseconds) {
    JobRig rig;
    JobProgress progress(rig.job, rig.shared);
    progress.set_done(1);
    rig.at_ms(10);
    progress.set_done(2);
    EXPECT_EQ(rig.notified, 1);
    rig.at_ms(33);
    progress.set_total(5);
    EXPECT_EQ(rig.notified, 2);
    progress.set_entry("e");  // entries never notify
    EXPECT_EQ(rig.notified, 2);
    rig.at_ms(20);  // a clock reading before the last notification does not notify either
    progress.set_done(3);
    EXPECT_EQ(rig.notified, 2);
}

TEST(JobPrompter, APresetPasswordAnswersOnlyTheFirstAttempt) {
    JobRig rig;
    JobPrompter prompter(arkiv::Password("preset"), rig.job, rig.shared);
    EXPECT_EQ(prompter.password({"a.zip", "f", 0})->view(), "preset");
    EXPECT_EQ(rig.events.try_recv().error(), codecs::RecvError::Empty);  // nothing was asked

    std::optional<arkiv::Password> answer;
    std::thread asking([&] { answer = prompter.password({"a.zip", "f", 1}); });
    auto prompt = rig.next_prompt();
    ASSERT_TRUE(prompt);
    auto& question = std::get<PasswordPrompt>(*prompt);
    EXPECT_EQ(question.archive, "a.zip");
    EXPECT_EQ(question.entry, "f");
    EXPECT_EQ(question.attempt, 1u);
    EXPECT_EQ(rig.view().status, JobStatus::WaitingForAnswer);
    question.reply.send(arkiv::Password("typed"));
    asking.join();
    EXPECT_EQ(answer->view(), "typed");
    EXPECT_EQ(rig.view().status, JobStatus::Running);
}

TEST(JobPrompter, AnAnswerForAllFilesIsRememberedAndPasswordsAreStillAsked) {
    JobRig rig;
    JobPrompter prompter(std::nullopt, rig.job, rig.shared);
    arkiv::OverwriteRequest request{.path = "/out/a"};
    arkiv::OverwriteChoice first{};
    std::thread asking([&] { first = prompter.overwrite(request); });
    auto prompt = rig.next_prompt();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(std::get<OverwritePrompt>(*prompt).request.path, "/out/a");
    std::get<OverwritePrompt>(*prompt).reply.send(arkiv::OverwriteChoice::SkipAll);
    asking.join();
    EXPECT_EQ(first, arkiv::OverwriteChoice::Skip);
    EXPECT_EQ(prompter.overwrite(request), arkiv::OverwriteChoice::Skip);  // no question this time
    EXPECT_EQ(rig.events.try_recv().error(), codecs::RecvError::Empty);

    std::thread password([&] { EXPECT_FALSE(prompter.password({"a", std::nullopt, 0})); });
    auto question = rig.next_prompt();
    ASSERT_TRUE(question);
    std::get<PasswordPrompt>(*question).reply.reset();  // dropped unanswered: the asker gives up at once
    password.join();
}

TEST(JobPrompter, ACancelledJobStopsWaitingWithin100Milliseconds) {
    JobRig rig;
    JobPrompter prompter(std::nullopt, rig.job, rig.shared);
    arkiv::OverwriteChoice choice{};
    std::thread asking([&] {
        choice = prompter.overwrite({.path = "/out/a"});
    });
    auto prompt = rig.next_prompt();  // held, never answered
    ASSERT_TRUE(prompt);
    auto cancelled_at = std::chrono::steady_clock::now();
    rig.job->control->cancel();
    asking.join();
    auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled_at).count();
    EXPECT_LE(waited_ms, 300);  // one 100 ms poll, with room for a loaded machine
    EXPECT_EQ(choice, arkiv::OverwriteChoice::Cancel);
}

TEST(JobPrompter, AQuestionAnsweredWhilePausedLeavesThePauseShowing) {
    JobRig rig;
    JobPrompter prompter(std::nullopt, rig.job, rig.shared);
    std::thread asking([&] { prompter.password({"a", std::nullopt, 1}); });
    auto prompt = rig.next_prompt();
    ASSERT_TRUE(prompt);
    rig.job->control->pause();  // as the queue pauses a job that waits for an answer: control only
    std::get<PasswordPrompt>(*prompt).reply.send(std::nullopt);
    asking.join();
    EXPECT_EQ(rig.view().status, JobStatus::Paused);
}

}  // namespace
}  // namespace conveyor
