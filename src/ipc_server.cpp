#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <semaphore>

#include <spdlog/spdlog.h>

#include "cli.hpp"
#include "codecs/utf8.hpp"
#include "ipc.hpp"
#include "osbridge/thread_name.hpp"

namespace zarnik::ipc {

namespace {

// Payload bytes are read in pieces of this size, so a length that claims 16 MiB costs memory only as
// the bytes arrive.
constexpr size_t READ_PIECE = 64 * 1024;

// What every thread of the server shares, for the life of the process.
struct ServerState {
    codecs::Sender<LaunchRequest> launches;
    std::weak_ptr<conveyor::Conveyor> jobs;
    std::counting_semaphore<MAX_CONNECTIONS> connection_slots{MAX_CONNECTIONS};
};

std::optional<HandoffRequest> read_frame(int fd) {
    uint8_t length_bytes[4];
    if (!osbridge::ipc::read_exact(fd, length_bytes)) return std::nullopt;
    uint32_t length = uint32_t(length_bytes[0]) | uint32_t(length_bytes[1]) << 8 | uint32_t(length_bytes[2]) << 16 |
                      uint32_t(length_bytes[3]) << 24;
    if (length > osbridge::ipc::MAX_PAYLOAD) return std::nullopt;
    std::string payload;
    while (payload.size() < length) {
        size_t at = payload.size();
        payload.resize(at + std::min<size_t>(READ_PIECE, length - at));
        auto piece = std::span(reinterpret_cast<uint8_t*>(payload.data()) + at, payload.size() - at);
        if (!osbridge::ipc::read_exact(fd, piece)) return std::nullopt;
    }
    if (!codecs::is_valid_utf8(std::string_view(payload))) return std::nullopt;
    return split_payload(payload);
}

void handle_connection(int fd, codecs::Sender<HandoffRequest> dispatcher, std::shared_ptr<ServerState> state) {
    osbridge::name_this_thread("zarnik-ipc-conn");
    timeval timeout{.tv_sec = READ_TIMEOUT_SECONDS, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::optional<HandoffRequest> request;
    // Another user reaching the socket must not make this instance create or extract anything.
    if (osbridge::ipc::peer_uid(fd) == ::getuid()) request = read_frame(fd);
    // Once the GUI has returned nothing would come of the request: refusing it lets the sender
    // start an instance of its own.
    if (request && !state->launches.receiver_alive()) request.reset();
    uint8_t reply = request ? 1 : 0;
    (void)osbridge::ipc::write_all(fd, std::span(&reply, 1));
    if (request) dispatcher.send(std::move(*request));
    ::close(fd);
    state->connection_slots.release();
}

void accept_loop(osbridge::ipc::Listener listener, codecs::Sender<HandoffRequest> dispatcher,
                 std::shared_ptr<ServerState> state) {
    osbridge::name_this_thread("zarnik-ipc");
    int failures = 0;
    for (;;) {
        state->connection_slots.acquire();
        sockaddr_storage peer{};
        socklen_t peer_size = sizeof(peer);
        int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
        if (fd < 0) {
            int number = errno;
            state->connection_slots.release();
            if (number == EINTR) continue;
            // Out of descriptors, say: pause, longer each time up to a second, instead of spinning.
            if (++failures >= 4)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1000, 25 << std::min(failures - 4, 6))));
            continue;
        }
        failures = 0;
        if (peer.ss_family != AF_UNIX) {
            ::close(fd);
            state->connection_slots.release();
            continue;
        }
        try {
            std::thread(handle_connection, fd, dispatcher, state).detach();
        } catch (const std::system_error&) {
            ::close(fd);
            state->connection_slots.release();
        }
    }
}

void dispatch_loop(codecs::Receiver<HandoffRequest> requests, std::shared_ptr<ServerState> state) {
    osbridge::name_this_thread("zarnik-ipc-dispatch");
    for (;;) {
        auto request = requests.recv();
        if (!request) return;
        auto outcome = cli::parse(request->working_dir, request->args);
        // A `list`, a usage error, help or version: nothing to do for the GUI, and nobody to tell.
        auto* launch = std::get_if<LaunchRequest>(&outcome);
        if (launch == nullptr) continue;
        std::string text = describe(*launch);
        if (!state->launches.send(std::move(*launch))) continue;
        spdlog::debug("launch request: {}", text);
        if (auto jobs = state->jobs.lock()) jobs->notify();
    }
}

std::string joined_paths(const std::vector<std::filesystem::path>& paths) {
    std::string text;
    for (const auto& path : paths) {
        text += ' ';
        text += path.native();
    }
    return text;
}

}  // namespace

HandoffRequest split_payload(std::string_view payload) {
    HandoffRequest request;
    size_t nul = payload.find('\0');
    request.working_dir = std::string(payload.substr(0, nul));
    while (nul != std::string_view::npos) {
        payload.remove_prefix(nul + 1);
        nul = payload.find('\0');
        request.args.emplace_back(payload.substr(0, nul));
    }
    return request;
}

std::string describe(const LaunchRequest& request) {
    struct Describe {
        std::string operator()(const LaunchActivate&) const { return "Activate"; }
        std::string operator()(const LaunchOpen& open) const { return "Open " + open.path.native(); }
        std::string operator()(const LaunchAdd& add) const { return "Add" + joined_paths(add.paths); }
        std::string operator()(const LaunchExtract& extract) const { return "Extract" + joined_paths(extract.paths); }
        std::string operator()(const LaunchTest& test) const { return "Test" + joined_paths(test.paths); }
    };
    return std::visit(Describe{}, request);
}

std::expected<std::thread, osbridge::Error> start_server(osbridge::ipc::Listener listener,
                                                         codecs::Sender<LaunchRequest> launches,
                                                         std::weak_ptr<conveyor::Conveyor> jobs) {
    auto state = std::make_shared<ServerState>();
    state->launches = std::move(launches);
    state->jobs = std::move(jobs);
    auto [sender, receiver] = codecs::unbounded_channel<HandoffRequest>();
    try {
        std::thread(dispatch_loop, std::move(receiver), state).detach();
        return std::thread(accept_loop, std::move(listener), std::move(sender), state);
    } catch (const std::system_error& e) {
        // The listener, not handed on, closes here and removes its socket file.
        return std::unexpected(osbridge::Error{e.what(), e.code()});
    }
}

}  // namespace zarnik::ipc
