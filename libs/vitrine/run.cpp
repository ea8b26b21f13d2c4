#include "vitrine/run.hpp"

#include "vitrine/app/app.hpp"
#include "vitrine/theme.hpp"

namespace vitrine {

std::expected<void, host::Error> run(settings::Settings settings, const LaunchRequest& first) {
    app::App app(std::move(settings), first);
    host::RunOptions options{.main = app::main_window_options(app.main.task_only),
                             .dark = theme_is_dark(app.shared.settings.theme)};
    return host::run(options, [&](host::Host& host) { app.update(host); });
}

}  // namespace vitrine
