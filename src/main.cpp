// The entry of the application: logging, the open-files limit, the command line, then either the
// headless listing or the GUI's start-up.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "cli.hpp"
#include "codecs/channel.hpp"
#include "conveyor/conveyor.hpp"
#include "ipc.hpp"
#include "list.hpp"
#include "logging.hpp"
#include "osbridge/limits.hpp"
#include "osbridge/services.hpp"
#include "service_handler.hpp"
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

    // Every other command line starts from the settings and the job queue, also in a second launch
    // that only hands its request on; its own request goes to the GUI directly, never over the
    // launch channel.
    LaunchRequest first = std::get<LaunchRequest>(std::move(outcome));
    vitrine::settings::Settings settings = load_settings();
    auto jobs = std::make_shared<conveyor::Conveyor>(settings.jobs);

    // The launch channel: one sending end for the hand-off server, one for the service handler.
    // Neither holds the job queue alive once the GUI has let go of it.
    auto [server_launches, launches] = codecs::unbounded_channel<LaunchRequest>();
    codecs::Sender<LaunchRequest> service_launches = server_launches;
    std::thread server_thread;
    if (ipc::hand_off(working_dir, args, std::move(server_launches), jobs, server_thread) == ipc::Handoff::HandedOn)
        return 0;
    // Its threads run until the process ends; nothing waits for them.
    if (server_thread.joinable()) server_thread.detach();

    auto handlers = osbridge::services::LaunchHandlers::install(service_handler(std::move(service_launches), jobs));
    if (!handlers) {
        spdlog::error("cannot register macOS launch handlers: {}", handlers.error().message);
        return 1;
    }
    auto gui = vitrine::run(std::move(settings), first, std::move(jobs), std::move(launches));
    if (!gui) spdlog::error("{}", gui.error().message);
    return gui ? 0 : 1;
}

}  // namespace zarnik

int main(int argc, char** argv) {
    // A closed pipe gives a write error to handle, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    return zarnik::main(argc, argv);
}
