/*
 * Drives the windows frame by frame and decides which of them gets each job event, menu click and
 * launch request. The constructor fills the shared state, then applies the first request to the
 * main window. In update, events and requests are routed before the windows run, so they can act
 * on them in the same frame. Closed extra windows are then removed and their jobs cancelled, and
 * windows asked for during the frame are opened last.
 */
#include "vitrine/app/app.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "vitrine/app/launch.hpp"
#include "vitrine/app/wakers.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/window/jobs.hpp"

namespace vitrine::app {

namespace {
constexpr const char* app_title = "Zarnik";
constexpr const char* app_id = "com.velmora.zarnik";
}  // namespace

bool is_direct_job_request(const LaunchRequest& request) {
    if (std::holds_alternative<LaunchTest>(request)) return true;
    // Shrinking is left out even without the dialog, so such an extraction does not get the
    // task-only window.
    if (const auto* extract = std::get_if<LaunchExtract>(&request))
        return extract->mode != LaunchExtractMode::Dialog && !extract->shrink;
    if (const auto* add = std::get_if<LaunchAdd>(&request)) return !add->dialog;
    return false;
}

bool goes_to_main_window(const LaunchRequest& request, bool main_idle) {
    if (std::holds_alternative<LaunchActivate>(request)) return false;
    // Direct job requests only submit jobs: whatever the main window shows, it takes them.
    if (is_direct_job_request(request)) return true;
    // An open request without a path gets a window of its own, even while the main window is idle.
    if (const auto* open = std::get_if<LaunchOpen>(&request)) return main_idle && !open->path.empty();
    return main_idle;
}

host::WindowOptions main_window_options(bool task_only) {
    host::WindowOptions options{.title = app_title, .app_id = app_id};
    if (task_only) {
        options.width = 482;
        options.height = 300;
        options.resizable = false;
        options.decorated = false;
        options.always_on_top = true;
        options.centred = true;
    } else {
        options.width = 1120;
        options.height = 720;
        options.min_width = 680;
        options.min_height = 420;
    }
    return options;
}

host::WindowOptions extra_window_options() {
    return host::WindowOptions{
        .title = app_title, .app_id = app_id, .width = 1040, .height = 680, .min_width = 680, .min_height = 420};
}

App::App(host::Host& host, settings::Settings settings, const LaunchRequest& first,
         std::shared_ptr<conveyor::Conveyor> jobs, codecs::Receiver<LaunchRequest> launches)
    : launch_requests(std::move(launches)) {
    shared.settings = std::move(settings);
    shared.jobs = std::move(jobs);
    // Set before the first request is handled, so that jobs submitted by that request already wake
    // the GUI.
    shared.jobs->set_change_callback(job_change_callback);
    if (settings::prune_remembered_paths(shared.settings)) shared.settings.save(shared.settings_error);
    // The main window has id 0, the value job_owner gives for unknown jobs. Extra windows count up
    // from 1, so the ids do not clash.
    main = ArchiveWindow::create(shared, 0);
    main.task_only = is_direct_job_request(first);
    handle_launch_request(main, host, shared, first);
}

void App::open_window(host::Host& host, LaunchRequest request) {
    ArchiveWindow window = ArchiveWindow::create(shared, shared.next_window_id++);
    // The window is moved into the vector after the request has run, and may move again when the
    // vector grows. Code that handles the request must therefore not keep its address; the id is
    // what stays stable.
    handle_launch_request(window, host, shared, std::move(request));
    extra_windows.push_back(std::move(window));
}

void App::route_job_events() {
    while (auto event = shared.jobs->events().try_recv()) {
        // The id is read before the event is moved into the inbox on the next line.
        uint64_t job = std::visit([](const auto& e) { return e.id; }, *event);
        shared.window_inbox[shared.job_owner(job)].push_back(std::move(*event));
    }
}

void App::route_menu_events() {
    // A click that no window takes belongs to a window that is gone: dropped.
    for (const std::string& item_id : take_menu_events()) {
        if (main.take_menu_event(item_id)) continue;
        for (ArchiveWindow& window : extra_windows)
            if (window.take_menu_event(item_id)) break;
    }
}

void App::route_launch_requests(host::Host& host) {
    while (auto request = launch_requests.try_recv()) {
        host.raise_main_window();
        if (std::holds_alternative<LaunchActivate>(*request)) continue;
        // Idleness is asked anew for each request: when the first of two requests makes the main
        // window busy, the second one gets its own window.
        if (goes_to_main_window(*request, main.idle())) handle_launch_request(main, host, shared, std::move(*request));
        else open_window(host, std::move(*request));
    }
}

void App::update(host::Host& host) {
    route_job_events();
    route_menu_events();
    route_launch_requests(host);
    // Set after the launch requests, so the windows see those opened just above; ones opened at
    // the end of this function count from the next frame.
    shared.has_extra_windows = !extra_windows.empty();
    main.update(host, shared);
    for (ArchiveWindow& window : extra_windows) {
        bool close = host.show_window("zarnik-window" + std::to_string(window.id), extra_window_options(),
                                      [&] { window.update(host, shared); });
        // The flag is raised here but not cleared, so a window already marked closed stays so.
        if (close) window.closed = true;
    }
    // The ids are noted before the erase, because the jobs are cancelled by id once the windows
    // are gone.
    std::vector<uint64_t> closed;
    for (const ArchiveWindow& window : extra_windows)
        if (window.closed) closed.push_back(window.id);
    std::erase_if(extra_windows, [](const ArchiveWindow& window) { return window.closed; });
    for (uint64_t id : closed) window::cancel_window_jobs(shared, id);
    // The closed windows' native windows go at the end of this frame; the next frame settles the rest.
    if (!closed.empty()) host::request_repaint();
    // The list is swapped out before the loop, so a request added while a window opens waits for
    // the next frame instead of disturbing the iteration. Opening also has to come after the loops
    // over extra_windows, since push_back may move its elements.
    for (LaunchRequest& request : std::exchange(shared.window_requests, {})) open_window(host, std::move(request));
}

}  // namespace vitrine::app
