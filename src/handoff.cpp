#include <spdlog/spdlog.h>

#include "ipc.hpp"

namespace zarnik::ipc {

namespace {

void warn_unavailable(const osbridge::Error& error) {
    spdlog::warn("single-instance handoff unavailable: {}", error.message);
}

}  // namespace

Handoff hand_off(const std::filesystem::path& working_dir, const std::vector<std::string>& args,
                 codecs::Sender<LaunchRequest> launches, std::weak_ptr<conveyor::Conveyor> jobs,
                 std::thread& server_thread) {
    using osbridge::ipc::Outcome;
    // Forwarded: handed on. Failed: warned, no server. NotRunning: none, so go on.
    auto forwarded = [&]() -> std::optional<Handoff> {
        auto result = osbridge::ipc::forward(working_dir, args);
        if (result.outcome == Outcome::Forwarded) return Handoff::HandedOn;
        if (result.outcome == Outcome::Failed) {
            warn_unavailable(result.error.value_or(osbridge::Error::text("forward failed")));
            return Handoff::Alone;
        }
        return std::nullopt;
    };
    if (auto done = forwarded()) return *done;

    auto listener = osbridge::ipc::bind_listener(false);
    if (!listener) {
        if (listener.error().code != std::errc::address_in_use) {
            warn_unavailable(listener.error());
            return Handoff::Alone;
        }
        // A socket file is there, but nobody answered: ask once more, then take it over. A failed
        // takeover is not worth a message: the process simply runs without a server.
        if (auto done = forwarded()) return *done;
        listener = osbridge::ipc::bind_listener(true);
        if (!listener) return Handoff::Alone;
    }
    auto server = start_server(std::move(*listener), std::move(launches), std::move(jobs));
    if (!server) {
        warn_unavailable(server.error());
        return Handoff::Alone;
    }
    server_thread = std::move(*server);
    return Handoff::Serving;
}

}  // namespace zarnik::ipc
