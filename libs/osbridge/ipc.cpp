/*
 * Passes a second launch's working directory and arguments to the running instance over a Unix
 * socket owned by the same user. On the client side forward runs send_request on a detached thread
 * and bounds the wait; on the other side bind_listener yields a Listener that owns both descriptor
 * and socket file. Both sides take their addresses from socket_paths and let falls_back decide
 * when to move to the second, so a change to either function affects where client and server meet.
 */
#include "osbridge/ipc.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "codecs/channel.hpp"
#include "codecs/utf8.hpp"
#include "osbridge/thread_name.hpp"

namespace osbridge::ipc {

namespace fs = std::filesystem;

namespace {

constexpr auto FORWARD_WAIT = std::chrono::seconds(5);

// A socket file or folder counts as ours when it has our user id; a folder must also be 0700.
bool owned_by_us(const struct stat& st) { return st.st_uid == ::getuid(); }

// A path as long as sun_path is refused too, because the terminating NUL needs a byte: with
// Linux's 108-byte field, 107 characters is the longest that fits. ENAMETOOLONG is not among the
// errors falls_back accepts, so it ends the attempt.
std::expected<sockaddr_un, int> unix_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) return std::unexpected(ENAMETOOLONG);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Why a connection was not made: a system error, or a file at the address that is not our socket.
struct ConnectError {
    int number = 0;
    bool foreign = false;
};

std::expected<int, ConnectError> connect_to(const fs::path& path) {
    auto address = unix_address(path);
    if (!address) return std::unexpected(ConnectError{address.error()});
    // Only a socket file of ours is connected to: anyone may put a file at the "/tmp" name.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(ConnectError{errno});
    // lstat does not follow links, so a symbolic link at the name counts as foreign even when it
    // leads to a socket of ours.
    if (!S_ISSOCK(st.st_mode) || !owned_by_us(st)) return std::unexpected(ConnectError{0, true});
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(ConnectError{errno});
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
        // Saved at once, because close may overwrite errno.
        int number = errno;
        // The connection goes on being made in these cases; the first read or write tells.
        if (number != EAGAIN && number != EINPROGRESS && number != EINTR) {
            ::close(fd);
            return std::unexpected(ConnectError{number});
        }
    }
    return fd;
}

ForwardResult failed(int number) { return {Outcome::Failed, Error::from_errno(number)}; }

// Creates each prefix in turn, for example "/", "/run", "/run/user", "/run/user/1000"; those that
// exist give EEXIST and keep their mode. The closing lstat is needed because EEXIST also comes
// back for a plain file or a link at the last name.
bool make_private_folders(const fs::path& dir) {
    fs::path made;
    for (const fs::path& part : dir) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Errors stay plain errno values so that bind_listener can put them to falls_back. With reclaim,
// each pass of the loop binds, fails, or removes the name and tries again.
std::expected<Listener, int> bind_at(const fs::path& path, bool reclaim) {
    auto address = unix_address(path);
    if (!address) return std::unexpected(address.error());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    auto fail = [&](int number) {
        ::close(fd);
        return std::unexpected(number);
    };
    while (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
        int number = errno;
        // No connection is tried here, so reclaim is the caller's word that nobody listens any
        // more.
        if (number != EADDRINUSE || !reclaim) return fail(number);
        // Only a stale socket file of ours is taken over; anything else at the name stays.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || !owned_by_us(st))) return fail(EADDRINUSE);
        // ENOENT means the file vanished in the meantime, which leaves the name free for the next
        // bind.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno);
    }
    // Nobody can connect before listen, so the file is private before it is reachable.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int number = errno;
        ::unlink(path.c_str());
        return fail(number);
    }
    return Listener(fd, path);
}

}  // namespace

SocketPaths socket_paths() {
    SocketPaths paths;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // The mask takes in the set-id and sticky bits, so a folder with mode 01700 is refused as
    // well.
    if (xdg != nullptr && xdg[0] == '/' && ::lstat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && owned_by_us(st) &&
        (st.st_mode & 07777) == 0700)
        paths.runtime_dir = xdg;
    else paths.runtime_dir = fs::path("/run/user") / std::to_string(::getuid());
    paths.primary = paths.runtime_dir / SOCKET_NAME;
    paths.fallback = fs::path("/tmp") / SOCKET_NAME;
    return paths;
}

// ECONNREFUSED and EADDRINUSE are left out because they mean something exists at the first
// address; that result stands instead of a second socket being tried in "/tmp".
bool falls_back(int error_number) {
    return error_number == ENOENT || error_number == EOPNOTSUPP || error_number == ENOTDIR;
}

// Folder "/w" with arguments "a" and "b" gives six bytes: "/w", NUL, "a", NUL, "b". An empty
// argument still adds its NUL, so the argument count survives.
std::string frame_payload(const fs::path& working_dir, const std::vector<std::string>& args) {
    std::string payload = codecs::utf8_lossy(std::string_view(working_dir.native()));
    for (const std::string& arg : args) {
        payload.push_back('\0');
        payload += arg;
    }
    return payload;
}

std::expected<void, Error> write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a SIGPIPE that
        // could end the process.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return std::unexpected(Error::from_errno(errno));
        if (sent == 0) return std::unexpected(Error::from_errno(EPIPE));
        bytes = bytes.subspan(static_cast<size_t>(sent));
    }
    return {};
}

std::expected<void, Error> read_exact(int fd, std::span<uint8_t> out) {
    while (!out.empty()) {
        ssize_t got = ::recv(fd, out.data(), out.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(Error::from_errno(errno));
        if (got == 0)
            return std::unexpected(Error{"unexpected end of stream", std::make_error_code(std::errc::io_error)});
        out = out.subspan(static_cast<size_t>(got));
    }
    return {};
}

// An empty result compares unequal to any user id, so send_request treats a failed query like a
// server of another user.
std::optional<uid_t> peer_uid(int fd) {
#ifdef __linux__
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred)) return std::nullopt;
    return cred.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return uid;
#endif
}

// The socket has no timeout of its own, so this can block; forward supplies the limit. When the
// fallback is tried, its error replaces the first one and decides between NotRunning and Failed.
ForwardResult send_request(const fs::path& working_dir, const std::vector<std::string>& args) {
    SocketPaths paths = socket_paths();
    auto connected = connect_to(paths.primary);
    if (!connected && !connected.error().foreign && falls_back(connected.error().number))
        connected = connect_to(paths.fallback);
    if (!connected) {
        const ConnectError& e = connected.error();
        if (e.foreign || e.number == ENOENT || e.number == ECONNREFUSED) return {Outcome::NotRunning, std::nullopt};
        return failed(e.number);
    }
    int fd = *connected;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A server of another user is not ours to hand requests to.
    if (peer_uid(fd) != ::getuid()) return {Outcome::NotRunning, std::nullopt};

    std::string payload = frame_payload(working_dir, args);
    // The server would refuse it, and taking that for "nobody listens" would take its socket over.
    if (payload.size() > MAX_PAYLOAD) return failed(E2BIG);
    std::vector<uint8_t> frame(4 + payload.size());
    uint32_t length = static_cast<uint32_t>(payload.size());
    // Lowest byte first: a length of 300 is written as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) frame[size_t(i)] = uint8_t(length >> (8 * i));
    std::memcpy(frame.data() + 4, payload.data(), payload.size());
    if (auto written = write_all(fd, frame); !written) return {Outcome::Failed, written.error()};
    uint8_t reply = 0;
    if (auto read = read_exact(fd, std::span(&reply, 1)); !read) return {Outcome::Failed, read.error()};
    return {reply == 1 ? Outcome::Forwarded : Outcome::NotRunning, std::nullopt};
}

// The thread owns copies of its inputs because it may outlive this call: passing the deadline does
// not stop it. The clock is read before the thread is created, so its start-up counts towards the
// wait.
ForwardResult forward(const fs::path& working_dir, const std::vector<std::string>& args) {
    auto [sender, receiver] = codecs::oneshot_channel<ForwardResult>();
    auto started = std::chrono::steady_clock::now();
    try {
        std::thread([sender = std::move(sender), working_dir, args]() mutable {
            name_this_thread("zarnik-ipc-forward");
            sender.send(send_request(working_dir, args));
        }).detach();
    } catch (const std::system_error& e) {
        return {Outcome::Failed, Error{e.what(), e.code()}};
    }
    auto answer = receiver.recv_until(started + FORWARD_WAIT);
    if (!answer) return {Outcome::NotRunning, std::nullopt};
    return *answer;
}

// The source is left with -1 and an empty path, so its destructor neither closes the descriptor
// nor removes the file that now belong here. The explicit clear is needed because a moved-from
// path has an unspecified value.
Listener::Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
    other.path_.clear();
}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

Listener::~Listener() { close(); }

// Resetting both members makes a repeated call do nothing, and lets operator= store new values
// straight afterwards.
void Listener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

// If "/run/user/1000" is missing, the first bind gives ENOENT, the folder is made and the bind
// repeated; if it cannot be made, the old error still stands and leads to "/tmp". EADDRINUSE skips
// both steps.
std::expected<Listener, Error> bind_listener(bool reclaim) {
    SocketPaths paths = socket_paths();
    auto bound = bind_at(paths.primary, reclaim);
    if (!bound && falls_back(bound.error()) && make_private_folders(paths.runtime_dir))
        bound = bind_at(paths.primary, reclaim);
    if (!bound && falls_back(bound.error())) bound = bind_at(paths.fallback, reclaim);
    if (!bound) return std::unexpected(Error::from_errno(bound.error()));
    return std::move(*bound);
}

}  // namespace osbridge::ipc
