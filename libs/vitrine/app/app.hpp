// The application state: what all windows share, the main window and the extra native windows, and
// the per-frame routing of job events, menu clicks and launch requests to them.
#pragma once

#include <memory>
#include <vector>

#include "codecs/channel.hpp"
#include "conveyor/conveyor.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/launch_request.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::app {

using window::ArchiveWindow;

// A first request that only submits jobs gets the task-only window.
bool is_direct_job_request(const LaunchRequest& request);
// Whether a later launch's request goes to the main window, given whether it is idle; the others
// open a new window. Activate goes nowhere: it only brings the program to the front.
bool goes_to_main_window(const LaunchRequest& request, bool main_idle);

host::WindowOptions main_window_options(bool task_only);
host::WindowOptions extra_window_options();

class App {
public:
    // Builds the shared state (pruning the remembered paths, saved when that removed any), the main
    // window, and applies the first request to it.
    App(host::Host& host, settings::Settings settings, const LaunchRequest& first,
        std::shared_ptr<conveyor::Conveyor> jobs, codecs::Receiver<LaunchRequest> launches);
    App(App&&) = delete;

    void update(host::Host& host);
    // A new extra window with the next id, given the request.
    void open_window(host::Host& host, LaunchRequest request);
    // Files each job event under the window that submitted the job (unknown jobs: the main window).
    void route_job_events();
    // Hands each native menu click since the last frame to the window whose id begins it.
    void route_menu_events();
    // Applies every launch request that arrived since the last frame.
    void route_launch_requests(host::Host& host);

    // Declared in the reverse of the order they go: the shared state first (its passwords zeroed),
    // then the launch receiver, the main window and the extra windows.
    std::vector<ArchiveWindow> extra_windows;
    ArchiveWindow main;
    codecs::Receiver<LaunchRequest> launch_requests;
    AppShared shared;
};

}  // namespace vitrine::app
