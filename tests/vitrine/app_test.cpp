/*
 * Drives a whole application through a Shell, whose fake host, launch queue and job runner stand
 * in for the real ones, and looks at the windows and shared state afterwards. Launch requests,
 * menu events, job events and close requests are first queued, then a route call or a full update
 * hands them to the main window, id 0, or to the extra windows, counted from 1. Tests that call
 * update create a HeadlessFrame first. Work done by jobs arrives from elsewhere in its own time,
 * so those tests poll with `eventually` and do not check at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "codecs/secure.hpp"
#include "shell_fakes.hpp"
#include "vitrine/app/app.hpp"
#include "vitrine/app/wakers.hpp"

using namespace vitrine;
using shell_test::eventually;
using shell_test::Shell;

// Each request is checked twice: by the function that classifies it, and by starting an
// application with it and reading the main window's flag. The table shows that the same extract
// mode can go either way: Here with false as the second field is a direct job, Here with true is
// not.
TEST(App, DirectJobRequestsGetTheTaskOnlyWindow) {
    struct Case {
        LaunchRequest request;
        bool task_only;
    };
    const Case cases[] = {
        {LaunchTest{{"/nonexistent/a.zip"}}, true},
        {LaunchExtract{{"/nonexistent/a.zip"}, false, LaunchExtractMode::ToFolder}, true},
        {LaunchExtract{{"/nonexistent/a.zip"}, false, LaunchExtractMode::Here}, true},
        {LaunchAdd{{"/nonexistent/x"}, std::nullopt, false, std::nullopt}, true},
        {LaunchExtract{{"/nonexistent/a.zip"}, false, LaunchExtractMode::Dialog}, false},
        {LaunchExtract{{"/nonexistent/a.zip"}, true, LaunchExtractMode::Here}, false},
        {LaunchAdd{{"/nonexistent/x"}, std::nullopt, true, std::nullopt}, false},
        {LaunchOpen{"/nonexistent/a.zip"}, false},
        {LaunchActivate{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::is_direct_job_request(c.request), c.task_only) << c.request.index();
        Shell shell(c.request);
        EXPECT_EQ(shell.main().task_only, c.task_only);
    }
    host::WindowOptions normal = app::main_window_options(false), task = app::main_window_options(true);
    EXPECT_EQ(std::make_tuple(normal.width, normal.height, normal.min_width, normal.min_height),
              std::make_tuple(1120, 720, 680, 420));
    EXPECT_TRUE(normal.resizable && normal.decorated && !normal.always_on_top && !normal.centred);
    // The task window is a fixed 482 x 300 and has no minimum width, since it cannot be resized.
    EXPECT_EQ(std::make_tuple(task.width, task.height, task.min_width), std::make_tuple(482, 300, 0));
    EXPECT_TRUE(!task.resizable && !task.decorated && task.always_on_top && task.centred);
    EXPECT_EQ(task.title, "Zarnik");
    EXPECT_EQ(task.app_id, "com.velmora.zarnik");
    host::WindowOptions extra = app::extra_window_options();
    EXPECT_EQ(std::make_tuple(extra.width, extra.height, extra.min_width, extra.min_height),
              std::make_tuple(1040, 680, 680, 420));
}

TEST(App, TheFirstRequestIsAppliedToTheMainWindow) {
    // An add request without any paths has nothing to submit, so it must end in a notice and not
    // in a job. The ids below hold because the main window takes 0 and leaves 1 for the next
    // window.
    Shell shell(LaunchAdd{{}, std::nullopt, false, std::nullopt});
    ASSERT_TRUE(shell.main().notice);
    EXPECT_EQ(shell.main().notice->text, "Select files or folders to add first.");
    EXPECT_EQ(shell.main().id, 0u);
    EXPECT_EQ(shell.shared().next_window_id, 1u);
    EXPECT_EQ(shell.shared().temp_counter, 1u);
}

namespace {
// Kept at namespace scope because the observer is a plain function that cannot capture anything.
// Only sizes are recorded, so each secret in the test below is identified by its length.
std::vector<size_t> wiped_sizes;
void record_wipe(const void*, size_t bytes) { wiped_sizes.push_back(bytes); }
bool wiped(size_t bytes) { return std::find(wiped_sizes.begin(), wiped_sizes.end(), bytes) != wiped_sizes.end(); }
}  // namespace

TEST(App, EveryPasswordIsWipedWhenTheApplicationGoes) {
    wiped_sizes.clear();
    {
        // The inner scope matters: the Shell is destroyed at its closing brace while the observer
        // is still set, so the wipes made by the destructors are recorded.
        Shell shell;
        shell.app->open_window(shell.host, LaunchActivate{});
        shell.shared().default_password = app::DefaultPassword{arkiv::Password("default secret")};  // 14
        shell.shared().session_passwords.emplace("/a.7z", arkiv::Password("session secret!"));      // 15
        shell.shared().session_passwords.emplace("/b.7z", arkiv::Password("second session pw"));    // 17
        // This password has 17 characters and the prompt text on the next line has 15, which gives
        // the last two sizes in the list checked below. Together the five secrets cover the shared
        // state, the main window and an extra window.
        shell.main().path_stack.push_back(viewer::ArchiveLevel{.password = arkiv::Password("level password 16")});
        shell.app->extra_windows[0].pending_open = viewer::PendingOpen{.typed = widgets::SecretText("typed in prompt")};
        // Set only after all secrets are in place, so wipes of temporaries during the setup do not
        // count.
        codecs::set_wipe_observer(record_wipe);
    }
    // Taken off again before the checks, so that later tests in this process do not add to the
    // list.
    codecs::set_wipe_observer(nullptr);
    for (size_t size : {14u, 15u, 17u, 17u, 15u}) EXPECT_TRUE(wiped(size)) << size;
}

TEST(App, MenuEventsReachTheWindowWhoseIdBeginsThem) {
    struct Case {
        const char* item_id;
        bool taken;
        std::vector<uint64_t> queued;
    };
    // An id is a window number, a colon and a command number. The number before the first colon
    // decides whether the window takes the event, and "07" and "+7" both count as 7. What follows
    // must be a number as a whole: "7:x" and "7:3:1" are taken, so no other window gets them, but
    // queue nothing. Without a colon, or with nothing before it, the event is not taken.
    const Case cases[] = {
        {"7:3", true, {3}}, {"+7:+4", true, {4}}, {"7:x", true, {}},   {"8:3", false, {}},
        {"7", false, {}},   {"07:1", true, {1}},  {"7:3:1", true, {}}, {":3", false, {}},
    };
    for (const Case& c : cases) {
        app::ArchiveWindow window;
        window.id = 7;
        EXPECT_EQ(window.take_menu_event(c.item_id), c.taken) << c.item_id;
        EXPECT_EQ(window.pending_menu_commands, c.queued) << c.item_id;
    }
}

TEST(App, MenuClicksForDifferentWindowsInOneFrameEachReachTheirOwn) {
    Shell shell;
    shell.app->open_window(shell.host, LaunchActivate{});
    shell.app->open_window(shell.host, LaunchActivate{});
    // The hook only stores the events; windows see them when route_menu_events runs. The order
    // here, window 2 before window 0, shows that routing goes by id and not by order of arrival.
    app::menu_event_hook("2:5");
    app::menu_event_hook("0:1");
    // No window has id 9. The event is dropped during routing and does not stay in the queue, as
    // the last check shows.
    app::menu_event_hook("9:1");
    shell.app->route_menu_events();
    EXPECT_EQ(shell.main().pending_menu_commands, (std::vector<uint64_t>{1}));
    EXPECT_TRUE(shell.app->extra_windows[0].pending_menu_commands.empty());
    EXPECT_EQ(shell.app->extra_windows[1].pending_menu_commands, (std::vector<uint64_t>{5}));
    EXPECT_TRUE(app::take_menu_events().empty());
}

// Where each later launch's request goes, for each state of the main window.
TEST(App, LaunchRequestsGoToTheMainWindowOrANewOne) {
    enum class Main { Idle, ShowsArchive, Loading, PendingOpen, TaskOnly };
    enum class To { Nowhere, Main, New };
    struct Request {
        const char* name;
        LaunchRequest request;
        bool direct;
    };
    const std::filesystem::path zip = "/nonexistent/a.zip";
    // `direct` marks the requests that become a job at once without asking anything. They go to
    // the main window in each state, while the others need a window that is free to show them.
    const Request requests[] = {
        {"open", LaunchOpen{zip}, false},
        {"activate", LaunchActivate{}, false},
        {"add with dialog", LaunchAdd{{zip}, std::nullopt, true, std::nullopt}, false},
        {"add", LaunchAdd{{zip}, std::nullopt, false, std::nullopt}, true},
        {"test", LaunchTest{{zip}}, true},
        {"extract here", LaunchExtract{{zip}, false, LaunchExtractMode::Here}, true},
        {"extract to folder", LaunchExtract{{zip}, false, LaunchExtractMode::ToFolder}, true},
        {"extract dialog", LaunchExtract{{zip}, false, LaunchExtractMode::Dialog}, false},
        {"shrink here", LaunchExtract{{zip}, true, LaunchExtractMode::Here}, false},
        {"shrink to folder", LaunchExtract{{zip}, true, LaunchExtractMode::ToFolder}, false},
    };
    for (Main state : {Main::Idle, Main::ShowsArchive, Main::Loading, Main::PendingOpen, Main::TaskOnly}) {
        for (const Request& r : requests) {
            // Each pair of state and request gets a fresh application, so a new window has id 1
            // each time and no jobs are left over from the pair before.
            Shell shell;
            app::ArchiveWindow& main = shell.main();
            switch (state) {
                case Main::Idle: break;
                case Main::ShowsArchive: main.path_stack.push_back(viewer::ArchiveLevel{.name = "b.zip"}); break;
                case Main::Loading: main.loading = window::Loading{"b.zip", 1, 0}; break;
                case Main::PendingOpen: main.pending_open = viewer::PendingOpen{}; break;
                case Main::TaskOnly: main.task_only = true; break;
            }
            // The order of the conditions matters. Activate is sorted out first, because it opens
            // nothing even when the main window is idle. A direct request then wins over a busy
            // window: "test" while loading goes to Main, whereas "open" while loading goes to New.
            To expected = std::holds_alternative<LaunchActivate>(r.request) ? To::Nowhere
                          : r.direct || state == Main::Idle                 ? To::Main
                                                                            : To::New;
            shell.launches.send(r.request);
            shell.app->route_launch_requests(shell.host);
            SCOPED_TRACE(std::string(r.name) + " in state " + std::to_string(int(state)));
            // The main window is raised exactly once for every request, also when the request
            // itself ends up in a new window.
            EXPECT_EQ(shell.host.main_raised, 1);
            EXPECT_EQ(shell.app->extra_windows.size(), expected == To::New ? 1u : 0u);
            if (expected == To::New) {
                EXPECT_EQ(shell.app->extra_windows[0].id, 1u);
            }
            // The jobs of a direct request belong to the window that took it.
            for (const auto& [job, owner] : shell.shared().job_windows) EXPECT_EQ(owner, expected == To::New ? 1u : 0u);
            // One direct request makes one job, whatever the main window is doing at the time.
            if (r.direct) {
                EXPECT_EQ(shell.shared().job_windows.size(), 1u);
            }
        }
    }
    // An Open without a path never goes to the main window.
    Shell shell;
    shell.launches.send(LaunchOpen{""});
    shell.app->route_launch_requests(shell.host);
    EXPECT_EQ(shell.app->extra_windows.size(), 1u);
}

TEST(App, JobEventsAreFiledUnderTheWindowThatSubmittedTheJob) {
    Shell shell;
    // The job body returns success at once, so each job runs through to Finished without touching
    // a file.
    shell.jobs.set_body([](const conveyor::JobSpec&, const arkiv::OpContext&) {
        return conveyor::JobOutcome{conveyor::outcome::Tested{}};
    });
    shell.app->open_window(shell.host, LaunchActivate{});
    uint64_t of_main = jobs::submit_job(shell.main(), shell.shared(), conveyor::TestJob{.archive = "/a.zip"}, {});
    uint64_t of_extra =
        jobs::submit_job(shell.app->extra_windows[0], shell.shared(), conveyor::TestJob{.archive = "/b.zip"}, {});
    // Submitted straight to the queue and not through submit_job, so no window is recorded as its
    // owner. Its events must still be delivered, and they go to the main window.
    uint64_t unowned = shell.shared().jobs->submit(conveyor::TestJob{.archive = "/c.zip"}, "Testing c.zip");
    auto& inbox = shell.shared().window_inbox;
    auto count = [&](uint64_t window, uint64_t job) {
        // An event is a variant whose alternatives each carry the job's id, so one generic visitor
        // can read it from any of them.
        return std::count_if(inbox[window].begin(), inbox[window].end(), [&](const conveyor::Event& e) {
            return std::visit([](const auto& x) { return x.id; }, e) == job;
        });
    };
    // Added, Started and Finished of every job.
    ASSERT_TRUE(eventually([&] {
        // Routing is repeated inside the poll because events keep coming in while the jobs run.
        // Three jobs with three events each make the 9 that end the wait.
        shell.app->route_job_events();
        return inbox[0].size() + inbox[1].size() == 9;
    }));
    EXPECT_EQ(count(0, of_main), 3);
    EXPECT_EQ(count(0, unowned), 3);
    EXPECT_EQ(count(1, of_extra), 3);
}

// Two jobs belong to the window that closes, one to the main window and one to another extra
// window, so the test sees both what is cancelled and what must be left alone.
TEST(App, ClosingAWindowCancelsAndHidesExactlyItsJobs) {
    shell_test::HeadlessFrame frame;
    Shell shell;
    shell.app->open_window(shell.host, LaunchActivate{});
    shell.app->open_window(shell.host, LaunchActivate{});
    auto submit = [&](app::ArchiveWindow& window) {
        return jobs::submit_job(window, shell.shared(), conveyor::TestJob{.archive = "/a.zip"}, {});
    };
    uint64_t main_job = submit(shell.main());
    uint64_t first = submit(shell.app->extra_windows[0]), second = submit(shell.app->extra_windows[0]);
    uint64_t other = submit(shell.app->extra_windows[1]);
    // All four jobs have to be under way before the window closes, since the checks below expect
    // the two unrelated ones to be Running.
    shell.jobs.started(4);
    // "zarnik-window1" names the extra window with id 1, the first in the list. Once it is erased,
    // the window with id 2 moves to index 0, so positions in `extra_windows` must not be used as
    // ids.
    shell.host.close_requests.insert("zarnik-window1");
    shell.app->update(shell.host);
    ASSERT_EQ(shell.app->extra_windows.size(), 1u);
    EXPECT_EQ(shell.app->extra_windows[0].id, 2u);
    EXPECT_EQ(shell.shared().hidden_jobs, (std::set<uint64_t>{first, second}));
    auto status = [&](uint64_t id) { return shell.shared().jobs->snapshot(id)->status; };
    // A running job ends some time after it is told to cancel, so its status is polled. Hiding, in
    // contrast, has already happened when update returns. A hidden job can still be looked up by
    // its id.
    EXPECT_TRUE(eventually([&] {
        return status(first) == conveyor::JobStatus::Cancelled && status(second) == conveyor::JobStatus::Cancelled;
    }));
    EXPECT_EQ(status(main_job), conveyor::JobStatus::Running);
    EXPECT_EQ(status(other), conveyor::JobStatus::Running);
    // A later window gets a new id: ids are never reused.
    shell.app->open_window(shell.host, LaunchActivate{});
    EXPECT_EQ(shell.app->extra_windows.back().id, 3u);
}

TEST(App, WindowRequestsOpenNewWindowsAtTheEndOfTheFrame) {
    shell_test::HeadlessFrame frame;
    Shell shell;
    // Requests pushed here wait in the shared list until update opens them, so a window being
    // drawn does not change the list of windows in the middle of a frame.
    shell.shared().window_requests.push_back(LaunchActivate{});
    shell.shared().window_requests.push_back(LaunchExtract{{"/x/a.zip", "/x/b.zip"}, false, LaunchExtractMode::Dialog});
    shell.app->update(shell.host);
    ASSERT_EQ(shell.app->extra_windows.size(), 2u);
    // Activate opens a window on its start page, and a dialog request opens one with the extract
    // sheet already filled with both archives.
    EXPECT_TRUE(shell.app->extra_windows[0].show_start_page);
    ASSERT_TRUE(shell.app->extra_windows[1].extract_sheet);
    EXPECT_EQ(shell.app->extra_windows[1].extract_sheet->archives.size(), 2u);
    EXPECT_TRUE(shell.shared().window_requests.empty());
    // Drawn as native windows of their own from the next frame on.
    frame.next();
    shell.app->update(shell.host);
    // The list holds each name once after two updates, so the first update opened the windows
    // without showing them.
    EXPECT_EQ(shell.host.shown, (std::vector<std::string>{"zarnik-window1", "zarnik-window2"}));
}
