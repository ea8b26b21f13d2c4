// The hand-off between a second launch and the running instance, with the probe standing in for
// the program: frames, what is dispatched and what is dropped, who is refused, and the start-up
// sequence's takeovers and time-outs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "child.hpp"
#include "ipc.hpp"
#include "osbridge/ipc.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using handoff_test::Child;
using osbridge::ipc::Outcome;

std::string framed(const std::string& payload) {
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[size_t(i)] = char(uint32_t(payload.size()) >> (8 * i));
    return frame + payload;
}

// Connects to the socket, sends bytes and gives the one-byte answer (none when the connection
// ends without one or nothing comes within 5 s). With end_after, the sending side is closed after
// the bytes, as a peer that has nothing more to say.
std::optional<int> exchange(const fs::path& socket_path, const std::string& bytes, bool end_after = false) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    timeval timeout{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (end_after) ::shutdown(fd, SHUT_WR);
    uint8_t reply = 0;
    ssize_t got = ::recv(fd, &reply, 1, 0);
    ::close(fd);
    if (got != 1) return std::nullopt;
    return reply;
}

TEST(SplitPayload, PiecesAtEveryNul) {
    struct Case {
        std::string payload;
        zarnik::ipc::HandoffRequest expected;
    };
    const Case cases[] = {
        {"", {"", {}}},
        {"/w", {"/w", {}}},
        {std::string("/w\0a\0\0b", 7), {"/w", {"a", "", "b"}}},
        {std::string("/w\0", 3), {"/w", {""}}},
        {std::string("\0a", 2), {"", {"a"}}},
        // The sender's replacement for a working directory that was not UTF-8.
        {std::string("/w\xEF\xBF\xBD\0x", 7), {"/w\xEF\xBF\xBD", {"x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(zarnik::ipc::split_payload(c.payload), c.expected) << c.payload;
}

class Handoff : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    fs::path socket_path() const { return runtime.path() / osbridge::ipc::SOCKET_NAME; }

    std::unique_ptr<Child> probe(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {},
                                 const std::string& cwd = "/") {
        std::vector<std::string> argv = {testkit::built("handoff-probe").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(argv, env, cwd);
    }

    std::unique_ptr<Child> serving_probe(const std::vector<std::string>& env = {}) {
        auto started = probe({}, env);
        auto first = started->line();
        EXPECT_EQ(first, "serving");
        return started;
    }

    // The next request the probe prints; the wake-ups in between are passed over.
    static std::optional<std::string> next_request(Child& probe) { return probe.line_without("woken"); }

    testkit::TempDir runtime;
};

TEST_F(Handoff, SecondLaunchIsHandedOnAndResolvedAgainstItsOwnDirectory) {
    auto first = serving_probe();
    testkit::TempDir w2;
    Child second({testkit::built("handoff-probe").string(), "rel.zip"}, {}, w2.path().string());
    EXPECT_EQ(second.line(), "handed on");
    EXPECT_EQ(second.wait(), 0);
    // The request, and the wake-up of the GUI through the job queue, in either order.
    std::set<std::string> seen = {first->line().value_or(""), first->line().value_or("")};
    EXPECT_EQ(seen, (std::set<std::string>{"request: Open " + (w2.path() / "rel.zip").string(), "woken"}));
}

TEST_F(Handoff, ForwardedWorkingDirectoryThatIsNotUtf8GetsReplacementCharacters) {
    auto first = serving_probe();
    auto result = osbridge::ipc::send_request("/w\xff", {"rel.zip"});
    EXPECT_EQ(result.outcome, Outcome::Forwarded);
    EXPECT_EQ(next_request(*first), "request: Open /w\xEF\xBF\xBD/rel.zip");
}

TEST_F(Handoff, FrameLengthLimitAndUtf8) {
    auto first = serving_probe();
    const uint32_t limit = osbridge::ipc::MAX_PAYLOAD;
    // The largest frame: a working directory of 16 MiB and no arguments.
    EXPECT_EQ(exchange(socket_path(), framed("/" + std::string(limit - 1, 'a'))), 1);
    EXPECT_EQ(next_request(*first), "request: Activate");
    // One byte more: refused on the length alone, though no payload byte has been sent.
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i) header[size_t(i)] = char((limit + 1) >> (8 * i));
    EXPECT_EQ(exchange(socket_path(), header), 0);
    EXPECT_EQ(exchange(socket_path(), framed(std::string("/w\0\xff", 4))), 0);
    // A peer that says nothing at all, or stops within the frame, gets its answer too.
    EXPECT_EQ(exchange(socket_path(), "", true), 0);
    EXPECT_EQ(exchange(socket_path(), framed("/w/a.zip").substr(0, 6), true), 0);
    // Nothing of the refused frames reached the channel: the next request is this one.
    EXPECT_EQ(exchange(socket_path(), framed(std::string("/w\0next.zip", 11))), 1);
    EXPECT_EQ(next_request(*first), "request: Open /w/next.zip");
}

TEST_F(Handoff, AcceptedFramesThatAreNoLaunchRequestAreDropped) {
    auto first = serving_probe();
    for (std::string payload :
         {std::string("/w\0--bogus", 10), std::string("/w\0list\0a.zip", 13), std::string("/w\0--help", 9)})
        EXPECT_EQ(exchange(socket_path(), framed(payload)), 1) << payload;
    EXPECT_EQ(exchange(socket_path(), framed(std::string("/w\0marker", 9))), 1);
    EXPECT_EQ(next_request(*first), "request: Open /w/marker");
}

TEST_F(Handoff, FrameAfterTheReceiverIsGoneIsRefused) {
    auto first = serving_probe();
    first->write_line("drop");
    EXPECT_EQ(first->line_without("woken"), "dropped");
    EXPECT_EQ(exchange(socket_path(), framed(std::string("/w\0a.zip", 8))), 0);
    // So a launch now does not vanish: it is told nobody runs.
    EXPECT_EQ(osbridge::ipc::send_request("/w", {"a.zip"}).outcome, Outcome::NotRunning);
}

TEST_F(Handoff, OtherUsersAreRefused) {
    TESTKIT_REQUIRE_TOOL("setpriv");
    TESTKIT_REQUIRE_TOOL("python3");
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto first = serving_probe();
    // Open the way to the socket, as a careless setup might, so only the server's own check is left.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket_path().c_str(), 0666), 0);
    const std::string client =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1])\n"
        "p = b'/w\\0intruder.zip'\n"
        "s.sendall(len(p).to_bytes(4, 'little') + p)\n"
        "print(s.recv(1)[0])\n";
    auto r = testkit::run("setpriv --reuid=65534 --regid=65534 --clear-groups python3 -c " + testkit::sh_quote(client) +
                          " " + testkit::sh_quote(socket_path().string()));
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    EXPECT_EQ(r.out, "0\n") << r.err;
    EXPECT_EQ(exchange(socket_path(), framed(std::string("/w\0marker", 9))), 1);
    EXPECT_EQ(next_request(*first), "request: Open /w/marker");
}

TEST_F(Handoff, SilentPeersHoldAtMostTheConnectionLimitAndAreGivenUp) {
    auto first = serving_probe();
    auto connect_silent = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    };
    std::vector<int> silent;
    auto connected = std::chrono::steady_clock::now();
    for (int i = 0; i < zarnik::ipc::MAX_CONNECTIONS; ++i) silent.push_back(connect_silent());
    // Every connection thread waits on a silent peer: the next frame waits in the backlog...
    int waiting = connect_silent();
    const std::string frame = framed(std::string("/w\0queued.zip", 13));
    ASSERT_EQ(::send(waiting, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    pollfd answer{waiting, POLLIN, 0};
    EXPECT_EQ(::poll(&answer, 1, 1000), 0);
    // ...until one of them gives up, which frees its thread for it.
    ::shutdown(silent.back(), SHUT_WR);
    EXPECT_EQ(::poll(&answer, 1, 5000), 1);
    uint8_t reply = 0;
    EXPECT_EQ(::recv(waiting, &reply, 1, 0), 1);
    EXPECT_EQ(reply, 1);
    EXPECT_EQ(next_request(*first), "request: Open /w/queued.zip");
    // The others are given up 10 s after they came, with a refusal.
    pollfd refusal{silent.front(), POLLIN, 0};
    EXPECT_EQ(::poll(&refusal, 1, 12000), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::milliseconds(9500));
    EXPECT_EQ(::recv(silent.front(), &reply, 1, 0), 1);
    EXPECT_EQ(reply, 0);
    for (int fd : silent) ::close(fd);
    ::close(waiting);
}

TEST_F(Handoff, KilledInstancesSocketIsTakenOverWithoutWarning) {
    auto first = serving_probe();
    first->kill_now();
    ASSERT_TRUE(fs::is_socket(socket_path()));
    auto second = probe({}, {"ZARNIK_LOG=warn"});
    EXPECT_EQ(second->line(), "serving");
    EXPECT_EQ(osbridge::ipc::send_request("/w", {"a.zip"}).outcome, Outcome::Forwarded);
    EXPECT_EQ(next_request(*second), "request: Open /w/a.zip");
}

TEST_F(Handoff, SilentServerCostsTwoWaitsThenIsTakenOver) {
    // Listening, but never accepting: the client connects and writes, and no answer ever comes.
    int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    auto instance = probe({}, {"ZARNIK_LOG=warn", "HANDOFF_PROBE_TIMING=1"});
    // Two forwards of 5 s each find nobody answering; then the socket is taken over, without a
    // warning.
    auto took = instance->line(std::chrono::seconds(30));
    ASSERT_TRUE(took && took->starts_with("took ")) << took.value_or("(nothing)");
    int milliseconds = std::atoi(took->c_str() + 5);
    EXPECT_GE(milliseconds, 10000);
    EXPECT_LT(milliseconds, 11000);
    EXPECT_EQ(instance->line(), "serving");
    ::close(silent);
    EXPECT_EQ(osbridge::ipc::send_request("/w", {"a.zip"}).outcome, Outcome::Forwarded);
    EXPECT_EQ(next_request(*instance), "request: Open /w/a.zip");
}

TEST_F(Handoff, MissingRuntimeFolderIsMadePrivate) {
    if (!testkit::private_mounts()) GTEST_SKIP() << "no private mount namespace here (needs root allowed to make one)";
    // Without XDG_RUNTIME_DIR the folder is /run/user/<uid>: made afresh on an empty /run/user of a
    // mount namespace of its own, so the machine's own folder is not touched.
    const std::string script =
        "set -e; mount --make-rprivate /; mount -t tmpfs tmpfs /run/user; "
        "env -u XDG_RUNTIME_DIR \"$0\" </dev/null; "
        "stat -c '%a %U' /run/user/$(id -u) /run/user/$(id -u)/com.velmora.zarnik.sock";
    auto r = testkit::run("unshare -m sh -c " + testkit::sh_quote(script) + " " +
                          testkit::sh_quote(testkit::built("handoff-probe").string()));
    if (r.exit_code != 0 && r.err.find("mount") != std::string::npos) GTEST_SKIP() << "cannot mount: " << r.err;
    EXPECT_EQ(r.out, "serving\n700 root\n600 root\n") << r.err;
}

TEST_F(Handoff, RuntimeFolderTooLongForASocketAddressGivesTheWarning) {
    fs::path deep = runtime.path() / std::string(120 - runtime.path().native().size() - 1, 'd');
    ASSERT_EQ(deep.native().size(), 120u);
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    auto instance = probe({}, {"ZARNIK_LOG=warn", "NO_COLOR=1"});
    auto warning = instance->line();
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find(" WARN zarnik: single-instance handoff unavailable: File name too long"), std::string::npos)
        << *warning;
    EXPECT_EQ(instance->line(), "alone");
}

}  // namespace
