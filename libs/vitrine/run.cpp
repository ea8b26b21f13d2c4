#include "vitrine/run.hpp"

#include <optional>
#include <utility>

#include "vitrine/app/app.hpp"
#include "vitrine/find/search.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/theme.hpp"

namespace vitrine {

std::expected<void, host::Error> run(settings::Settings settings, const LaunchRequest& first,
                                     std::shared_ptr<conveyor::Conveyor> jobs,
                                     codecs::Receiver<LaunchRequest> launches) {
    host::RunOptions options{.main = app::main_window_options(app::is_direct_job_request(first)),
                             .dark = theme_is_dark(settings.theme)};
    // The application state is built at the first frame, once the main window and its renderer
    // exist; it goes when the loop has ended.
    std::optional<app::App> application;
    find::install_gui_repaint([] { host::request_repaint(); });
    auto result = host::run(options, [&](host::Host& host) {
        if (!application) application.emplace(host, std::move(settings), first, std::move(jobs), std::move(launches));
        application->update(host);
    });
    // Searches still running go on as detached threads: they are stopped and no longer wake a GUI
    // that is gone.
    find::shut_down_searches();
    return result;
}

}  // namespace vitrine
