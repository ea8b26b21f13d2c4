// The single-instance hand-off's socket: the client a second launch uses to hand its request to the
// running instance, and the listener that instance binds. One frame per connection: a 32-bit
// little-endian length, then the working directory and the arguments joined by NUL bytes; the
// server answers one byte, 1 accepted, 0 refused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "osbridge/error.hpp"

namespace osbridge::ipc {

inline constexpr const char* SOCKET_NAME = "com.velmora.zarnik.sock";
// The largest payload a frame may carry, that value included.
inline constexpr uint32_t MAX_PAYLOAD = 16'777'216;

// The two places the socket is looked for, in order: the per-user runtime folder, then "/tmp".
// The runtime folder is $XDG_RUNTIME_DIR when that is an absolute folder of ours with mode 0700,
// else "/run/user/<uid>".
struct SocketPaths {
    std::filesystem::path runtime_dir;
    std::filesystem::path primary;
    std::filesystem::path fallback;
};
SocketPaths socket_paths();

// Errors of the first form after which the second is tried: not found, not supported, not a folder.
bool falls_back(int error_number);

enum class Outcome : uint8_t {
    Forwarded,   // a running instance answered 1
    NotRunning,  // nobody of ours listens, the answer was not 1, or none came within 5 s
    Failed,      // any other error (carried)
};
struct ForwardResult {
    Outcome outcome = Outcome::NotRunning;
    std::optional<Error> error;  // with Failed
};

// Hands the request to a running instance on a thread "zarnik-ipc-forward" and waits at most 5 s
// for its answer; a late answer is discarded.
ForwardResult forward(const std::filesystem::path& working_dir, const std::vector<std::string>& args);
// The body of the forward thread: connect, send the frame, read the answer. Connects only to a
// socket file of ours whose server runs as our user; anything else counts as nobody listening.
ForwardResult send_request(const std::filesystem::path& working_dir, const std::vector<std::string>& args);

// The payload of a frame: the working directory (invalid UTF-8 replaced by U+FFFD) and each
// argument, joined by single NUL bytes.
std::string frame_payload(const std::filesystem::path& working_dir, const std::vector<std::string>& args);

// Sends every byte, retrying interrupted calls; fails when a send writes nothing.
std::expected<void, Error> write_all(int fd, std::span<const uint8_t> bytes);
// Receives exactly out.size() bytes, retrying interrupted calls; fails when the stream ends first.
std::expected<void, Error> read_exact(int fd, std::span<uint8_t> out);

// A bound, listening socket. It owns its socket file: closing it removes the file.
class Listener {
public:
    Listener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void close();
    int fd_ = -1;
    std::filesystem::path path_;
};

// Binds and listens on the first address form that works (the runtime folder is created, 0700,
// when missing). The socket file is 0600 before anyone can connect. Without reclaim an existing
// socket file fails with "address in use"; with reclaim a stale socket file of ours is removed and
// the bind tried again, while a file that is not our socket is never removed.
std::expected<Listener, Error> bind_listener(bool reclaim);

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd);

}  // namespace osbridge::ipc
