// The hand-off socket's address rules, its listener, and the client's refusal to talk to anything
// that is not our own socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "osbridge/ipc.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace osbridge::ipc;

// Covers where the hand-off socket lives, what is sent over it and whom the client agrees to talk
// to. The fixture points XDG_RUNTIME_DIR at a scratch folder, so bind_listener() and
// send_request() both work on socket_path() there. Several tests first put something at that
// address by hand, such as a dead socket, a plain file or another user's socket, and then try the
// client, the listener or both. Those that need a second user are skipped unless run as root.
class Ipc : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    fs::path socket_path() const { return runtime.path() / SOCKET_NAME; }
    testkit::TempDir runtime;
};

TEST_F(Ipc, RuntimeFolderMustBeAPrivateFolderOfOurs) {
    // Only compared as a path, so the folder need not exist on the machine that runs the test.
    const fs::path system_folder = fs::path("/run/user") / std::to_string(::getuid());
    fs::create_directory(runtime / "open");
    ::chmod((runtime / "open").c_str(), 0755);
    fs::create_directory(runtime / "private");
    ::chmod((runtime / "private").c_str(), 0700);
    fs::create_directory_symlink(runtime / "private", runtime / "link");
    struct Case {
        std::optional<fs::path> xdg;
        fs::path folder;
    };
    // Only the first case is accepted. The link leads to that same private folder and is still
    // refused, so the link itself is judged and not its target.
    const Case cases[] = {
        {runtime / "private", runtime / "private"}, {std::nullopt, system_folder},
        {fs::path("relative"), system_folder},      {runtime / "open", system_folder},
        {runtime / "link", system_folder},          {runtime / "missing", system_folder},
    };
    for (const auto& c : cases) {
        if (c.xdg) ::setenv("XDG_RUNTIME_DIR", c.xdg->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        SocketPaths paths = socket_paths();
        EXPECT_EQ(paths.runtime_dir, c.folder) << c.xdg.value_or("(unset)");
        EXPECT_EQ(paths.primary, c.folder / SOCKET_NAME);
        EXPECT_EQ(paths.fallback, "/tmp/com.velmora.zarnik.sock");
    }
}

TEST(FramePayload, WorkingDirectoryThenArgumentsJoinedByNul) {
    EXPECT_EQ(frame_payload("/w", {}), "/w");
    // The empty argument keeps its place as two NULs in a row: 2 bytes of /w, then NUL, a, NUL,
    // NUL, b make 7. The length is spelled out because a string built from a plain literal would
    // stop at the first NUL.
    EXPECT_EQ(frame_payload("/w", {"a", "", "b"}), std::string("/w\0a\0\0b", 7));
    // The byte FF is not valid UTF-8 and becomes the replacement character U+FFFD, three bytes
    // long: 2 + 3 + 2 + 1 + 1 = 9.
    EXPECT_EQ(frame_payload("/w\xff/x", {"a"}), std::string("/w\xEF\xBF\xBD/x\0a", 9));
    EXPECT_EQ(frame_payload("", {}), "");
}

TEST_F(Ipc, ListenerIsPrivateExclusiveAndRemovesItsFile) {
    {
        auto listener = bind_listener(false);
        ASSERT_TRUE(listener) << listener.error().message;
        EXPECT_EQ(listener->path(), socket_path());
        struct stat st {};
        ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The first listener is still alive in this block, so its address is taken.
        auto second = bind_listener(false);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, std::errc::address_in_use);
    }
    // The listener went out of scope with the block above. symlink_status does not follow links,
    // so even a dangling link left at the address would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
}

TEST_F(Ipc, StaleSocketOfOursIsReclaimed) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte is held back from the copy, so the path stays
    // NUL-terminated.
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);  // the file stays, and nobody listens behind it
    EXPECT_EQ(send_request("/w", {}).outcome, Outcome::NotRunning);
    // The argument decides whether a dead socket may be replaced: false leaves it and fails, true
    // takes the address over.
    EXPECT_FALSE(bind_listener(false));
    auto reclaimed = bind_listener(true);
    ASSERT_TRUE(reclaimed) << reclaimed.error().message;
}

TEST_F(Ipc, ForeignFilesAtTheAddressAreNeitherUsedNorRemoved) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    enum class Kind { RegularFile, OtherUsersSocket };
    for (Kind kind : {Kind::RegularFile, Kind::OtherUsersSocket}) {
        SCOPED_TRACE(int(kind));
        int listening = -1;
        if (kind == Kind::RegularFile) {
            testkit::write_file(socket_path(), std::string("x"));
        } else {
            // A live socket that answers whatever it is sent would get every launch.
            listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
            ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            ASSERT_EQ(::listen(listening, 8), 0);
            // Giving a file to another user takes root, hence the skip at the top.
            ASSERT_EQ(::chown(socket_path().c_str(), 65534, 65534), 0);
        }
        struct stat before {};
        ASSERT_EQ(::lstat(socket_path().c_str(), &before), 0);
        EXPECT_EQ(send_request("/w", {"a.zip"}).outcome, Outcome::NotRunning);
        EXPECT_FALSE(bind_listener(false));
        // Permission to reclaim does not extend to files that are not our own sockets.
        EXPECT_FALSE(bind_listener(true));
        struct stat after {};
        ASSERT_EQ(::lstat(socket_path().c_str(), &after), 0);
        // An unchanged inode number shows that the file was left in place, not removed and made
        // again.
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (listening >= 0) ::close(listening);
        fs::remove(socket_path());
    }
}

TEST_F(Ipc, ServerOfAnotherUserBehindOurFileIsNotTalkedTo) {
    TESTKIT_REQUIRE_TOOL("setpriv");
    TESTKIT_REQUIRE_TOOL("python3");
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Another user's server, answering 1 to everything, whose socket file is moved to our address
    // and made ours: only the server's credentials tell.
    fs::create_directory(runtime / "pub");
    ::chmod((runtime / "pub").c_str(), 0777);
    ::chmod(runtime.path().c_str(), 0711);
    // The server takes one connection and then ends, which is what lets pclose() return below. It
    // ignores OSError because the client may hang up before the answer is sent.
    const std::string server =
        "import socket, sys, os\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.bind(sys.argv[1]); s.listen(8)\n"
        "print('ready', flush=True)\n"
        "c, _ = s.accept()\n"
        "try:\n"
        "    c.recv(4096); c.sendall(b'\\x01')\n"
        "except OSError:\n"
        "    pass\n";
    // The modes set above let user 65534 pass through the runtime folder and create its socket in
    // pub.
    fs::path other = runtime / "pub" / "s";
    FILE* pipe = ::popen(("setpriv --reuid=65534 --regid=65534 --clear-groups python3 -c " + testkit::sh_quote(server) +
                          " " + testkit::sh_quote(other.string()))
                             .c_str(),
                         "r");
    ASSERT_NE(pipe, nullptr);
    char ready[16] = {};
    // Blocks until the server prints ready, which it does only after listen(), so the socket file
    // exists before it is moved.
    ASSERT_NE(std::fgets(ready, sizeof(ready), pipe), nullptr);
    ::chmod(runtime.path().c_str(), 0700);
    // A bound socket stays reachable through its file after a rename, so connecting at our address
    // still leads to the other user's process.
    ASSERT_EQ(::rename(other.c_str(), socket_path().c_str()), 0);
    ASSERT_EQ(::chown(socket_path().c_str(), ::getuid(), ::getgid()), 0);
    EXPECT_EQ(send_request("/w", {"a.zip"}).outcome, Outcome::NotRunning);
    ::pclose(pipe);
}

}  // namespace
