// The running instance's side of the single-instance hand-off, and the start-up sequence that
// either hands this launch on or makes this process the instance others hand theirs to.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codecs/channel.hpp"
#include "conveyor/conveyor.hpp"
#include "launch_request.hpp"
#include "osbridge/error.hpp"
#include "osbridge/ipc.hpp"

namespace zarnik::ipc {

// What a connection hands to the dispatcher: the sender's working directory and arguments.
struct HandoffRequest {
    std::string working_dir;
    std::vector<std::string> args;
    bool operator==(const HandoffRequest&) const = default;
};

// Splits a frame's payload at every NUL: the working directory first, then each argument. An empty
// payload is an empty directory and no arguments; adjacent NULs give an empty argument.
HandoffRequest split_payload(std::string_view payload);

// The variant's name and its paths, as the dispatcher logs each request: "Open /w/a.zip".
std::string describe(const LaunchRequest& request);

// At most this many connections are served at once; further ones wait in the listen backlog.
inline constexpr int MAX_CONNECTIONS = 32;
// A peer that sends nothing for this long is refused, which frees its connection thread.
inline constexpr int READ_TIMEOUT_SECONDS = 10;

// Starts the dispatcher ("zarnik-ipc-dispatch") and the accept loop ("zarnik-ipc"), each of which
// runs for the life of the process. Gives the accept loop's thread, which the caller lets go of
// without joining. A frame is accepted (answer 1) only from a peer of our own user while the
// launch channel's receiver is there; the dispatcher parses it against the sender's working
// directory, sends the launch request and wakes the GUI through the job queue's change callback.
std::expected<std::thread, osbridge::Error> start_server(osbridge::ipc::Listener listener,
                                                         codecs::Sender<LaunchRequest> launches,
                                                         std::weak_ptr<conveyor::Conveyor> jobs);

enum class Handoff : uint8_t {
    HandedOn,  // a running instance accepted the request: this process exits with 0
    Serving,   // this process is the instance now: the server runs
    Alone,     // no server; later launches start instances of their own
};

// The start-up sequence: forward; else bind; on "address in use" forward once more, then take the
// stale socket over. Logs "single-instance handoff unavailable: " with the error where that is due;
// without a server the sender and the job queue reference are released at once. The server's
// thread, when one runs, is left in server_thread.
Handoff hand_off(const std::filesystem::path& working_dir, const std::vector<std::string>& args,
                 codecs::Sender<LaunchRequest> launches, std::weak_ptr<conveyor::Conveyor> jobs,
                 std::thread& server_thread);

}  // namespace zarnik::ipc
