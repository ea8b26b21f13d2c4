// The queue with a stand-in executor: slots, limits, events, pause, resume, cancel, retry, the job
// thread and shutdown.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "conveyor/conveyor.hpp"
#include "fake_work.hpp"

namespace conveyor {
namespace {

using namespace conveyor::testing;

struct Queue {
    explicit Queue(uint64_t max_parallel, JobSettings settings = {}) {
        // The argument replaces whatever max_parallel the given settings hold.
        settings.max_parallel = max_parallel;
        // A fixed count of 8 processors keeps the thread numbers the same on any machine.
        conveyor = std::make_unique<Conveyor>(settings, Hooks{.execute = fake.executor(), .processors = [] { return 8L; }});
    }
    // Only for ids that were handed out: an unknown id has no snapshot, and the result is
    // dereferenced unchecked.
    JobStatus status(uint64_t id) { return conveyor->snapshot(id)->status; }
    bool becomes(uint64_t id, JobStatus s) { return eventually([&] { return status(id) == s; }); }
    // Every event until the given number of Finished ones has arrived.
    std::vector<Event> events_until_finished(size_t finished, std::chrono::milliseconds timeout = 5s) {
        std::vector<Event> events;
        while (finished > 0) {
            // The timeout starts afresh for each event. When it runs out, the events so far are
            // returned, so a missing Finished shows up in the caller's checks and does not hang
            // the test.
            auto e = conveyor->events().recv_until(std::chrono::steady_clock::now() + timeout);
            if (!e) break;
            if (std::holds_alternative<event::Finished>(*e)) --finished;
            events.push_back(std::move(*e));
        }
        return events;
    }
    // Declared before conveyor and so destroyed after it: job threads may use the fake until the
    // Conveyor's destructor has ended them.
    FakeWork fake;
    std::unique_ptr<Conveyor> conveyor;
};

// The ids carried by events of type E, in order of arrival; events of other types are passed over.
template <class E>
std::vector<uint64_t> ids_of(const std::vector<Event>& events) {
    std::vector<uint64_t> ids;
    for (const auto& e : events)
        if (auto* x = std::get_if<E>(&e)) ids.push_back(x->id);
    return ids;
}

TEST(Queue, IdsCountFromOneAndEveryJobIsAddedStartedAndFinishedInThatOrder) {
    Queue q(2);
    std::atomic<int> callbacks{0};
    q.conveyor->set_change_callback([&] { ++callbacks; });
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(q.conveyor->submit(work(fmt::format("j{}", i)), fmt::format("job {}", i)), uint64_t(i));
    for (int i = 1; i <= 3; ++i) q.fake.release(fmt::format("j{}", i));
    auto events = q.events_until_finished(3);
    for (uint64_t id = 1; id <= 3; ++id) {
        std::vector<size_t> where;  // position of Added, Started, Finished
        for (size_t i = 0; i < events.size(); ++i) {
            // The lambda is generic because the alternatives are different types that all have an
            // id.
            uint64_t event_id = std::visit([](const auto& e) { return e.id; }, events[i]);
            if (event_id == id) where.push_back(events[i].index());
        }
        // Order is checked within one job only. Two jobs run side by side, so their events may
        // mix.
        EXPECT_EQ(where, (std::vector<size_t>{0, 1, 3})) << "job " << id;
    }
    auto all = q.conveyor->snapshots();
    ASSERT_EQ(all.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].id, i + 1);
        EXPECT_EQ(all[i].title, fmt::format("job {}", i + 1));
        EXPECT_EQ(all[i].status, JobStatus::Finished);
        EXPECT_FALSE(all[i].message);
    }
    // Three jobs with three events each make nine calls. The count is waited for because a call
    // may still be due when its event has already been read.
    EXPECT_TRUE(eventually([&] { return callbacks.load() >= 9; }));  // every event notifies
    EXPECT_FALSE(q.conveyor->snapshot(4));
}

TEST(Queue, RaisingTheLimitFromTwoToFourStartsBothWaitingJobs) {
    Queue q(2);
    for (auto name : {"a", "b", "c", "d"}) q.conveyor->submit(work(name), name);
    ASSERT_TRUE(q.fake.wait_running({"a", "b"}));
    EXPECT_EQ(q.status(3), JobStatus::Queued);
    // The two added slots must reach c and d by themselves, as nothing is submitted or released
    // after this.
    q.conveyor->apply_settings({.max_parallel = 4});
    EXPECT_TRUE(q.fake.wait_running({"a", "b", "c", "d"}));
}

// Slots are handed on in order of request. The slot of a goes to e, those of b, c and d to the
// three retirements, and f is left with the one slot that e gives back.
TEST(Queue, LoweringTheLimitRetiresFreedSlotsAfterTheJobsAlreadyWaiting) {
    Queue q(4);
    for (auto name : {"a", "b", "c", "d", "e"}) q.conveyor->submit(work(name), name);
    ASSERT_TRUE(q.fake.wait_running({"a", "b", "c", "d"}));
    q.conveyor->apply_settings({.max_parallel = 1});  // e waits already: it is served before the retirement
    q.conveyor->submit(work("f"), "f");
    q.fake.release("a");
    EXPECT_TRUE(q.fake.wait_running({"b", "c", "d", "e"}));
    for (auto name : {"b", "c", "d"}) q.fake.release(name);
    ASSERT_TRUE(q.fake.wait_running({"e"}));
    // Nothing signals that a job stays put, so f gets 50 ms in which it could wrongly start before
    // its status is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(q.status(6), JobStatus::Queued);  // three slots were retired: f waits for e
    q.fake.release("e");
    EXPECT_TRUE(q.fake.wait_running({"f"}));
    q.fake.release("f");
    EXPECT_TRUE(q.becomes(6, JobStatus::Finished));
}

// A started job goes from Running to Paused and back to Running, an unstarted one from Queued to
// Paused and back to Queued. Pausing before the start also costs a job its turn, hence the order
// a, c, b at the end.
TEST(Queue, PauseAndResumeFollowWhetherTheJobHasStarted) {
    Queue q(1);
    uint64_t a = q.conveyor->submit(work("a"), "a");
    uint64_t b = q.conveyor->submit(work("b"), "b");
    q.conveyor->submit(work("c"), "c");
    ASSERT_TRUE(q.fake.wait_running({"a"}));
    ASSERT_TRUE(q.becomes(a, JobStatus::Running));

    q.conveyor->resume(a);  // not paused: nothing changes
    EXPECT_EQ(q.status(a), JobStatus::Running);
    EXPECT_EQ(q.conveyor->snapshot(a)->status, JobStatus::Running);
    q.conveyor->pause(a);
    EXPECT_EQ(q.status(a), JobStatus::Paused);
    q.conveyor->resume(a);
    EXPECT_EQ(q.status(a), JobStatus::Running);

    q.conveyor->pause(b);
    EXPECT_EQ(q.status(b), JobStatus::Paused);  // at once, while it waits for a slot
    q.fake.release("a");
    // b gets the slot first, hands it back, and c starts instead.
    ASSERT_TRUE(q.fake.wait_running({"c"}));
    EXPECT_EQ(q.status(b), JobStatus::Paused);
    // The only slot is held by c, so b has to queue again and runs once c is released.
    q.conveyor->resume(b);
    EXPECT_EQ(q.status(b), JobStatus::Queued);
    q.fake.release("c");
    ASSERT_TRUE(q.fake.wait_running({"b"}));
    q.fake.release("b");
    EXPECT_TRUE(q.becomes(b, JobStatus::Finished));
    EXPECT_EQ(q.fake.started(), (std::vector<std::string>{"a", "c", "b"}));

    for (auto id : {uint64_t(99)}) {  // unknown ids change nothing
        q.conveyor->pause(id);
        q.conveyor->resume(id);
        q.conveyor->cancel(id);
    }
    // Still the three submitted jobs: no entry was made for id 99.
    EXPECT_EQ(q.conveyor->snapshots().size(), 3u);
}

TEST(Queue, ACancelledQueuedJobEndsCancelledWithoutStarting) {
    Queue q(1);
    q.conveyor->submit(work("a"), "a");
    uint64_t b = q.conveyor->submit(work("b"), "b");
    ASSERT_TRUE(q.fake.wait_running({"a"}));
    q.conveyor->cancel(b);
    q.conveyor->pause(b);  // cancelled but not ended: shows Paused until it ends
    EXPECT_EQ(q.status(b), JobStatus::Paused);
    q.fake.release("a");
    auto events = q.events_until_finished(2);
    // Job b goes from Added straight to Finished, without a Started between them.
    EXPECT_EQ(ids_of<event::Started>(events), (std::vector<uint64_t>{1}));
    auto finished = ids_of<event::Finished>(events);  // a freed slot may let b end before a's Finished
    // Compared as a set, since either job's Finished may come first.
    EXPECT_EQ(std::set<uint64_t>(finished.begin(), finished.end()), (std::set<uint64_t>{1, 2}));
    auto s = q.conveyor->snapshot(b);
    EXPECT_EQ(s->status, JobStatus::Cancelled);
    // The elapsed time is exactly zero, because the job did not start.
    EXPECT_EQ(s->elapsed, std::chrono::nanoseconds(0));
    EXPECT_EQ(q.fake.started(), (std::vector<std::string>{"a"}));
}

TEST(Queue, RetryResubmitsOnlyJobsThatEndedBadly) {
    Queue q(4);
    uint64_t ok = q.conveyor->submit(work("ok"), "fine");
    uint64_t bad = q.conveyor->submit(work("bad"), "broken");
    uint64_t partial = q.conveyor->submit(work("partial"), "partial");
    uint64_t running = q.conveyor->submit(work("running"), "running");
    ASSERT_TRUE(q.fake.wait_running({"ok", "bad", "partial", "running"}));
    q.fake.release("ok");
    q.fake.release("bad", outcome::Failed{"archive is corrupt: x"});
    arkiv::ExtractSummary failures;
    // Two failed entries still make a Finished job, but they give it the message "2 errors" and
    // make it eligible for a retry.
    failures.failures = {{"a", "crc"}, {"b", "crc"}};
    q.fake.release("partial", outcome::Extracted{failures, "/out"});
    ASSERT_TRUE(q.becomes(ok, JobStatus::Finished));
    ASSERT_TRUE(q.becomes(bad, JobStatus::Failed));
    ASSERT_TRUE(q.becomes(partial, JobStatus::Finished));
    EXPECT_EQ(q.conveyor->snapshot(bad)->message, "archive is corrupt: x");
    EXPECT_EQ(q.conveyor->snapshot(partial)->message, "2 errors");

    // Refused in turn: a job that finished without errors, one that is still running, and an id
    // that does not exist.
    EXPECT_FALSE(q.conveyor->retry(ok));
    EXPECT_FALSE(q.conveyor->retry(running));
    EXPECT_FALSE(q.conveyor->retry(77));
    auto again = q.conveyor->retry(bad);
    // A retry is a new job under the next id with the old title. The failed job keeps its entry,
    // so two retries bring the list from four to six.
    ASSERT_EQ(again, uint64_t(5));
    EXPECT_EQ(q.conveyor->snapshot(5)->title, "broken");
    EXPECT_TRUE(q.conveyor->retry(partial));
    EXPECT_EQ(q.conveyor->snapshots().size(), 6u);
    q.fake.release("running");
    // The retried job runs the same spec again ("bad" is still released as Failed).
    EXPECT_TRUE(q.becomes(5, JobStatus::Failed));
    EXPECT_TRUE(q.becomes(6, JobStatus::Finished));
    EXPECT_EQ(q.fake.started().size(), 6u);
}

TEST(Queue, AJobThatBreaksDownFailsWithJobPanicked) {
    for (bool low : {false, true}) {
        Queue q(1, {.low_priority = low});
        uint64_t id = q.conveyor->submit(work("boom"), "boom");
        // The third argument runs inside the job, so the exception leaves the executor on the
        // job's thread.
        q.fake.release("boom", outcome::Tested{}, [] { throw std::runtime_error("out of cheese"); });
        ASSERT_TRUE(q.becomes(id, JobStatus::Failed));
        // The exception's text reaches the message for an ordinary job but not for a low-priority
        // one.
        EXPECT_EQ(q.conveyor->snapshot(id)->message, low ? "job panicked" : "job panicked: out of cheese");
    }
}

// Reads until the end and does not ask for the size first, as files under /proc report none. A
// file that cannot be opened gives an empty string.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The thread's name and nice value, as the kernel reports them.
std::pair<std::string, int> this_thread_name_and_nice() {
    // The thread-self path stands for whichever thread reads it, so this has to be called on the
    // job's own thread.
    std::string name = read_text("/proc/thread-self/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::string stat = read_text("/proc/thread-self/stat");
    // The name may itself contain blanks and parentheses, so the split starts after the last ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after "pid (name) "
    std::string field;
    // The first word read is field 3, so 17 reads leave field 19 in the variable.
    for (int i = 3; i <= 19; ++i) fields >> field;  // field 19 is the nice value
    return {name, std::stoi(field)};
}

TEST(Queue, LowPriorityJobsRunOnTheirOwnNicedThread) {
    for (bool low : {false, true}) {
        Queue q(1, {.low_priority = low});
        std::pair<std::string, int> seen;
        uint64_t id = q.conveyor->submit(work("w"), "w");
        // The lambda runs on the job's thread and fills seen, which is read only after the job
        // shows Finished.
        q.fake.release("w", outcome::Tested{}, [&] { seen = this_thread_name_and_nice(); });
        ASSERT_TRUE(q.becomes(id, JobStatus::Finished));
        if (low) {
            EXPECT_EQ(seen.first, "conveyor-low");
            // 19 is the weakest priority Linux has.
            EXPECT_EQ(seen.second, 19);
        } else {
            // The nice value is left unchecked here, as it depends on how the tests were started.
            EXPECT_EQ(seen.first, "conveyor");
        }
    }
}

TEST(Queue, ARunningJobKeepsTheSettingsItStartedWith) {
    Queue q(2, {.memory_limit = 1000});
    q.conveyor->submit(work("first"), "first");
    ASSERT_TRUE(q.fake.wait_running({"first"}));
    // The second slot is still free, so both jobs run at once, each under the settings in force at
    // its start.
    q.conveyor->apply_settings({.max_parallel = 2, .threads_per_job = 6, .memory_limit = 2000});
    q.conveyor->submit(work("second"), "second");
    ASSERT_TRUE(q.fake.wait_running({"first", "second"}));
    EXPECT_EQ(q.fake.seen("first").threads, 4u);  // 8 processors over 2 slots
    EXPECT_EQ(q.fake.seen("first").memory_limit, 1000u);
    EXPECT_EQ(q.fake.seen("second").threads, 6u);
    EXPECT_EQ(q.fake.seen("second").memory_limit, 2000u);
    q.fake.release("first");
    q.fake.release("second");
}

TEST(Queue, ShutdownCancelsRunningAndWaitingJobsAndJoinsTheirThreads) {
    Queue q(1);
    uint64_t running = q.conveyor->submit(work("long"), "long");
    uint64_t waiting = q.conveyor->submit(work("next"), "next");
    ASSERT_TRUE(q.fake.wait_running({"long"}));
    q.conveyor->shutdown();
    // Returning means every job thread has ended: the running operation saw the cancel.
    EXPECT_TRUE(q.fake.running().empty());
    EXPECT_EQ(q.fake.started(), (std::vector<std::string>{"long"}));
    EXPECT_EQ(q.status(running), JobStatus::Cancelled);
    // The job that got no slot still shows Queued after the shutdown, unlike the one that was
    // running.
    EXPECT_EQ(q.status(waiting), JobStatus::Queued);
    // No Finished is expected, so the wait is cut to 100 ms in place of the usual five seconds.
    auto events = q.events_until_finished(1, 100ms);
    EXPECT_TRUE(ids_of<event::Finished>(events).empty());  // ends after shutdown are not announced
    q.conveyor->shutdown();  // again: harmless
}

TEST(Queue, ShutdownWakesJobsPausedAtACheckpointOrWaitingForAnAnswer) {
    std::atomic<int> returned{0};
    // The fake will not do here: these jobs must really block in the prompter and at the
    // checkpoint, and leave only when the shutdown cancels them.
    auto executor = [&](JobSpec spec, const arkiv::OpContext& ctx) -> JobOutcome {
        if (name_of(spec) == "asks") ctx.prompter->password({"a.zip", std::nullopt, 1});  // never answered
        while (ctx.checkpoint()) std::this_thread::sleep_for(1ms);                         // blocks while paused
        ++returned;
        return outcome::Cancelled{};
    };
    auto conveyor = std::make_unique<Conveyor>(JobSettings{.max_parallel = 2}, Hooks{.execute = executor});
    uint64_t paused = conveyor->submit(work("pauses"), "pauses");
    uint64_t asking = conveyor->submit(work("asks"), "asks");
    uint64_t queued = conveyor->submit(work("waits"), "waits");
    ASSERT_TRUE(eventually([&] { return conveyor->snapshot(asking)->status == JobStatus::WaitingForAnswer; }));
    ASSERT_TRUE(eventually([&] { return conveyor->snapshot(paused)->status == JobStatus::Running; }));
    conveyor->pause(paused);
    conveyor->pause(queued);  // waits for a slot, paused
    auto start = std::chrono::steady_clock::now();
    conveyor.reset();  // the destructor shuts down: every job thread has ended when it returns
    // Two and not three: the job that waited for a slot did not enter the executor.
    EXPECT_EQ(returned, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Queue, EventsAreDroppedQuietlyOnceTheReceiverIsGone) {
    Queue q(1);
    // From here on, sending an event finds no receiver; the job must end normally all the same.
    q.conveyor->events().close();
    uint64_t id = q.conveyor->submit(work("a"), "a");
    q.fake.release("a");
    EXPECT_TRUE(q.becomes(id, JobStatus::Finished));
}

}  // namespace
}  // namespace conveyor
