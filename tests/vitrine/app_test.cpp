#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "codecs/secure.hpp"
#include "vitrine/app/app.hpp"
#include "vitrine/app/wakers.hpp"

using namespace vitrine;

TEST(App, DirectJobRequestsGetTheTaskOnlyWindow) {
    struct Case {
        LaunchRequest request;
        bool task_only;
    };
    const Case cases[] = {
        {LaunchTest{{"a.zip"}}, true},
        {LaunchExtract{{"a.zip"}, false, LaunchExtractMode::ToFolder}, true},
        {LaunchExtract{{"a.zip"}, false, LaunchExtractMode::Here}, true},
        {LaunchAdd{{"x"}, std::nullopt, false, std::nullopt}, true},
        {LaunchExtract{{"a.zip"}, false, LaunchExtractMode::Dialog}, false},
        {LaunchExtract{{"a.zip"}, true, LaunchExtractMode::Here}, false},
        {LaunchAdd{{"x"}, std::nullopt, true, std::nullopt}, false},
        {LaunchOpen{"a.zip"}, false},
        {LaunchActivate{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::is_direct_job_request(c.request), c.task_only) << c.request.index();
        app::App application(settings::Settings{}, c.request);
        EXPECT_EQ(application.main.task_only, c.task_only);
    }
    host::WindowOptions normal = app::main_window_options(false), task = app::main_window_options(true);
    EXPECT_EQ(std::make_tuple(normal.width, normal.height, normal.min_width, normal.min_height),
              std::make_tuple(1120, 720, 680, 420));
    EXPECT_TRUE(normal.resizable && normal.decorated && !normal.always_on_top && !normal.centred);
    EXPECT_EQ(std::make_tuple(task.width, task.height, task.min_width), std::make_tuple(482, 300, 0));
    EXPECT_TRUE(!task.resizable && !task.decorated && task.always_on_top && task.centred);
    EXPECT_EQ(task.title, "Zarnik");
    EXPECT_EQ(task.app_id, "com.velmora.zarnik");
}

namespace {
std::vector<size_t> wiped_sizes;
void record_wipe(const void*, size_t bytes) { wiped_sizes.push_back(bytes); }
}  // namespace

TEST(App, PasswordsOfTheSharedStateAreWipedWhenItGoes) {
    wiped_sizes.clear();
    codecs::set_wipe_observer(record_wipe);
    {
        app::AppShared shared;
        shared.default_password = app::DefaultPassword{arkiv::Password("default secret")};
        shared.session_passwords.emplace("/a.7z", arkiv::Password("session secret!"));
    }
    codecs::set_wipe_observer(nullptr);
    EXPECT_NE(std::find(wiped_sizes.begin(), wiped_sizes.end(), 14u), wiped_sizes.end());
    EXPECT_NE(std::find(wiped_sizes.begin(), wiped_sizes.end(), 15u), wiped_sizes.end());
}

TEST(App, MenuEventsReachTheWindowWhoseIdBeginsThem) {
    struct Case {
        const char* item_id;
        bool taken;
        std::vector<uint64_t> queued;
    };
    const Case cases[] = {
        {"7:3", true, {3}}, {"+7:+4", true, {4}}, {"7:x", true, {}}, {"8:3", false, {}},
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
    app::App application(settings::Settings{}, LaunchActivate{});
    application.open_window(LaunchActivate{});
    application.open_window(LaunchActivate{});
    app::menu_event_hook("2:5");
    app::menu_event_hook("0:1");
    app::menu_event_hook("9:1");
    application.route_menu_events();
    EXPECT_EQ(application.main.pending_menu_commands, (std::vector<uint64_t>{1}));
    EXPECT_TRUE(application.extra_windows[0].pending_menu_commands.empty());
    EXPECT_EQ(application.extra_windows[1].pending_menu_commands, (std::vector<uint64_t>{5}));
    EXPECT_TRUE(app::take_menu_events().empty());
}
