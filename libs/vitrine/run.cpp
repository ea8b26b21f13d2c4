#include "vitrine/run.hpp"

#include "vitrine/app/app.hpp"
#include "vitrine/app/wakers.hpp"
#include "vitrine/theme.hpp"

namespace vitrine {

std::expected<void, host::Error> run(settings::Settings settings, const LaunchRequest& first,
                                     std::shared_ptr<conveyor::Conveyor> jobs,
                                     codecs::Receiver<LaunchRequest> launches) {
    // Job events and queued launch requests wake the frame loop.
    if (jobs) jobs->set_change_callback(app::job_change_callback);
    app::App app(std::move(settings), first, std::move(jobs), std::move(launches));
    host::RunOptions options{.main = app::main_window_options(app.main.task_only),
                             .dark = theme_is_dark(app.shared.settings.theme)};
    return host::run(options, [&](host::Host& host) { app.update(host); });
}

}  // namespace vitrine
