// The application state: what all windows share, the main window and the extra native windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/launch_request.hpp"
#include "vitrine/menu/window_menu.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/viewer/unlisted_window.hpp"

namespace vitrine::app {

// The session's default password; its text lives in zeroing storage.
struct DefaultPassword {
    arkiv::Password password;
    std::optional<std::filesystem::path> archive;
    bool encrypt_names = false;
    bool zip_legacy = false;
    bool for_all_archives = false;
};

// State every window receives in each frame. Password texts are kept in zeroing storage, so they
// are overwritten over their whole capacity when released or replaced.
struct AppShared {
    settings::Settings settings;
    std::vector<LaunchRequest> window_requests;
    std::optional<DefaultPassword> default_password;
    std::optional<std::string> settings_error;
    std::map<std::string, arkiv::Password> session_passwords;
    std::set<std::string> default_password_failed;
    uint64_t next_window_id = 1;
    uint64_t temp_counter = 1;
    bool has_extra_windows = false;
};

// A first request that only submits jobs gets the task-only window.
bool is_direct_job_request(const LaunchRequest& request);

struct ArchiveWindow {
    uint64_t id = 0;
    bool task_only = false;
    bool closed = false;
    bool show_start_page = false;
    // Command numbers chosen in the native menu bar since the last frame.
    std::vector<uint64_t> pending_menu_commands;
    menu::WindowMenu menu;
    // What the dispatcher acts on until the window keeps a listing of its own.
    viewer::UnlistedWindow listing;

    void update(host::Host& host, AppShared& shared);
    // Takes a native menu event "{window id}:{command number}" when the window id is this window's;
    // queues the command when it is a number.
    bool take_menu_event(std::string_view item_id);
};

host::WindowOptions main_window_options(bool task_only);
host::WindowOptions extra_window_options();

class App {
public:
    App(settings::Settings settings, const LaunchRequest& first);

    void update(host::Host& host);
    void open_window(const LaunchRequest& request);
    // Hands each native menu click since the last frame to the window whose id begins it.
    void route_menu_events();

    AppShared shared;
    ArchiveWindow main;
    std::vector<ArchiveWindow> extra_windows;
};

}  // namespace vitrine::app
