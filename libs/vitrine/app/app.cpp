#include "vitrine/app/app.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "vitrine/app/wakers.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/menu/toolbar.hpp"
#include "vitrine/viewer/dispatch.hpp"

namespace vitrine::app {

namespace {
constexpr const char* app_title = "Zarnik";
constexpr const char* app_id = "com.velmora.zarnik";

// A decimal unsigned number, with an optional leading "+", and nothing else.
std::optional<uint64_t> parse_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}
}  // namespace

bool is_direct_job_request(const LaunchRequest& request) {
    if (std::holds_alternative<LaunchTest>(request)) return true;
    if (const auto* extract = std::get_if<LaunchExtract>(&request))
        return extract->mode != LaunchExtractMode::Dialog && !extract->shrink;
    if (const auto* add = std::get_if<LaunchAdd>(&request)) return !add->dialog;
    return false;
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

void ArchiveWindow::update(host::Host& host, AppShared& shared) {
    // The panels and the task layout come here; an empty window shows the chrome fill.
    host.set_title(app_title);
    if (task_only) return;
    std::vector<viewer::Action> pending;
    // The listing fills these in once the window keeps one.
    menu::WindowFacts facts;
    menu::update_window_menu(menu, host, id, pending_menu_commands, facts, shared.settings, shared.settings_error,
                             pending);
    menu::toolbar_panel(facts, pending);
    for (viewer::Action& action : pending) viewer::dispatch(listing, host, shared, std::move(action));
}

bool ArchiveWindow::take_menu_event(std::string_view item_id) {
    size_t colon = item_id.find(':');
    if (colon == std::string_view::npos || parse_number(item_id.substr(0, colon)) != id) return false;
    if (auto command = parse_number(item_id.substr(colon + 1))) pending_menu_commands.push_back(*command);
    return true;
}

App::App(settings::Settings settings, const LaunchRequest& first) {
    shared.settings = std::move(settings);
    main.id = 0;
    main.task_only = is_direct_job_request(first);
    main.show_start_page = std::holds_alternative<LaunchActivate>(first);
}

void App::open_window(const LaunchRequest& request) {
    ArchiveWindow window;
    window.id = shared.next_window_id++;
    window.show_start_page = std::holds_alternative<LaunchActivate>(request);
    extra_windows.push_back(std::move(window));
}

void App::route_menu_events() {
    // A click that no window takes belongs to a window that is gone: dropped.
    for (const std::string& item_id : take_menu_events()) {
        if (main.take_menu_event(item_id)) continue;
        for (ArchiveWindow& window : extra_windows)
            if (window.take_menu_event(item_id)) break;
    }
}

void App::update(host::Host& host) {
    route_menu_events();
    shared.has_extra_windows = !extra_windows.empty();
    main.update(host, shared);
    for (ArchiveWindow& window : extra_windows) {
        bool close = host.show_window("zarnik-window" + std::to_string(window.id), extra_window_options(),
                                      [&] { window.update(host, shared); });
        if (close) window.closed = true;
    }
    // A closed window goes once a frame has passed without it.
    if (std::erase_if(extra_windows, [](const ArchiveWindow& window) { return window.closed; }) > 0)
        host::request_repaint();
    std::vector<LaunchRequest> requests = std::move(shared.window_requests);
    shared.window_requests.clear();
    for (const LaunchRequest& request : requests) open_window(request);
    // A new window is first drawn in the next frame.
    if (!requests.empty()) host::request_repaint();
}

}  // namespace vitrine::app
