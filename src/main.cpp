// The entry of the application: logging, the open-files limit, the command line, then either the
// headless listing or the GUI's start-up.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "cli.hpp"
#include "list.hpp"
#include "logging.hpp"
#include "osbridge/limits.hpp"
#include "settings.hpp"
#include "vitrine/run.hpp"

namespace zarnik {

int main(int argc, char** argv) {
    init_logging();
    osbridge::raise_open_file_limit();

    std::error_code ec;
    std::filesystem::path working_dir = std::filesystem::current_path(ec);
    if (ec) working_dir.clear();
    std::vector<std::string> args(argv + 1, argv + argc);

    auto outcome = cli::parse(working_dir, args);
    if (auto* err = std::get_if<cli::ParserError>(&outcome)) {
        bool ok = err->kind != cli::ParserError::Kind::Usage;
        std::fputs(err->text.c_str(), ok ? stdout : stderr);
        return ok ? 0 : 1;
    }
    if (auto* list = std::get_if<cli::List>(&outcome)) return list_archive(list->archive);

    // Every other command line starts from the settings and goes to the GUI as its first request.
    // The hand-off is not part of this build yet: nothing sends on the launch channel.
    vitrine::settings::Settings settings = load_settings();
    auto jobs = std::make_shared<conveyor::Conveyor>(settings.jobs);
    auto [launch_sender, launches] = codecs::unbounded_channel<LaunchRequest>();
    auto gui = vitrine::run(std::move(settings), std::get<LaunchRequest>(outcome), jobs, std::move(launches));
    if (!gui) {
        spdlog::error("{}", gui.error().message);
        return 1;
    }
    return 0;
}

}  // namespace zarnik

int main(int argc, char** argv) {
    // A closed pipe gives a write error to handle, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    return zarnik::main(argc, argv);
}
