// Opening and revealing through a stand-in xdg-open found first on PATH, which logs its arguments,
// and revealing through a stand-in file manager on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "testkit.hpp"

namespace {

// What the arkiv-tool driver does to open or reveal something is seen from the receiving end. The
// fixture puts a shell script named xdg-open in a scratch bin folder, tool() runs the driver with
// that folder first on PATH, and logged() reads back what the script wrote. FakeFileManager starts
// a bus of its own and answers ShowItems on a second thread; the last test gives the driver that
// bus's address. The log and the recorded URIs tell which of the two routes was taken.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        // Each argument is logged in its own brackets and each call ends with a newline, so a path
        // split at its blank would show as [/tmp/-a][b.txt] instead of [/tmp/-a b.txt]. The exit
        // status comes from XDG_EXIT and is 0 when that is unset.
        testkit::write_file(dir / "bin/xdg-open",
                            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$LOG\"\n"
                            "echo >> \"$LOG\"\nexit \"${XDG_EXIT:-0}\"\n");
        std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
    }

    // Runs the driver without a session bus, so that revealing cannot reach a file manager.
    testkit::RunResult tool(const std::string& args, const std::string& extra_env = "") {
        // The extra variables must come before the program's path, since env takes the first word
        // without an equals sign as the command to run.
        return testkit::run("env -u DBUS_SESSION_BUS_ADDRESS PATH=" + testkit::sh_quote((dir / "bin").string()) +
                            ":/usr/bin:/bin LOG=" + testkit::sh_quote(log().string()) + " " + extra_env + " " +
                            testkit::sh_quote(testkit::built("arkiv-tool").string()) + " " + args);
    }

    std::filesystem::path log() const { return dir / "log"; }
    std::string logged() {
        auto bytes = testkit::read_file(log());
        return std::string(bytes.begin(), bytes.end());
    }

    testkit::TempDir dir;
};

TEST_F(Desktop, OpenHandsOverAbsolutePathsAndUrlsAlone) {
    EXPECT_EQ(tool("open " + testkit::sh_quote("/tmp/-a b.txt")).exit_code, 0);
    EXPECT_EQ(tool("open https://example.org/x?y=1").exit_code, 0);
    // A relative path could be taken for an option: it is refused before anything starts.
    auto relative = tool("open -x.txt");
    EXPECT_EQ(relative.exit_code, 1);
    EXPECT_NE(relative.err.find("not an absolute path or a URL"), std::string::npos) << relative.err;
    auto failing = tool("open /tmp/gone.txt", "XDG_EXIT=4");
    EXPECT_EQ(failing.exit_code, 1);
    EXPECT_EQ(logged(), "[/tmp/-a b.txt]\n[https://example.org/x?y=1]\n[/tmp/gone.txt]\n");
}

TEST_F(Desktop, RevealWithoutAFileManagerOpensTheParentFolder) {
    auto r = tool("reveal /srv/data/archive.zip");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Not waited for: the stand-in writes when it gets to it.
    for (int i = 0; i < 100 && !std::filesystem::exists(log()); ++i) usleep(20000);
    // The shell creates the log when it opens the redirection, before printf has written, so the
    // file's existence alone does not mean that the line is complete.
    usleep(50000);
    // Only the parent of the item is handed over, because xdg-open has no way to select a file
    // inside a folder.
    EXPECT_EQ(logged(), "[/srv/data]\n");
}

}  // namespace

namespace {

// A file manager on a private session bus of its own: it owns the FileManager1 name and records
// what ShowItems is given.
class FakeFileManager {
public:
    // Returns only after serve() has reported whether it owns the name, so a test can check
    // ready() at once. If no bus address could be read, no thread is started and ready() stays
    // false.
    FakeFileManager() {
        // With --fork the daemon goes on in the background after the launching process ends, so
        // pclose() does not end it. Its address and pid are read from the pipe in that order, one
        // line each.
        FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        char line[512] = {};
        if (daemon != nullptr && std::fgets(line, sizeof(line), daemon) != nullptr) address_ = trimmed(line);
        if (daemon != nullptr && std::fgets(line, sizeof(line), daemon) != nullptr) daemon_pid_ = std::atoi(line);
        if (daemon != nullptr) ::pclose(daemon);
        if (address_.empty()) return;
        std::promise<bool> ready;
        auto serving = ready.get_future();
        thread_ = std::thread([this, &ready] { serve(ready); });
        // This wait also makes context_ visible here: serve() sets it before it answers, so the
        // destructor can use it from this thread.
        ready_ = serving.get();
    }
    ~FakeFileManager() {
        // The flag must be set before the wakeup; otherwise the loop could wake, still see false
        // and block again. The daemon is ended last, after the thread has closed its connection.
        stop_ = true;
        if (context_ != nullptr) g_main_context_wakeup(context_);
        if (thread_.joinable()) thread_.join();
        if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGTERM);
    }

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // Hands out a copy made under the lock, as the bus thread may be appending while a test polls.
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

    void serve(std::promise<bool>& ready) {
        context_ = g_main_context_new();
        // GDBus delivers calls on an object in the context that was the thread's default when the
        // object was registered, so this must come before the registration below.
        g_main_context_push_thread_default(context_);
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                // A lambda used as a C callback cannot capture, so the object arrives through the
                // user data given at registration.
                auto* manager = static_cast<FakeFileManager*>(self);
                GVariantIter* uris = nullptr;
                const gchar* startup = nullptr;
                const gchar* uri = nullptr;
                // The iterator is ours to free, while &s only borrows the text from the
                // parameters; emplace_back makes the copy that outlives the call.
                g_variant_get(parameters, "(as&s)", &uris, &startup);
                std::lock_guard lock(manager->mutex_);
                while (g_variant_iter_next(uris, "&s", &uri)) manager->shown_.emplace_back(uri);
                g_variant_iter_free(uris);
                // ShowItems returns no values, but the empty reply is still needed: a caller that
                // waits for an answer would otherwise run into its timeout.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        bool registered = bus != nullptr && node != nullptr &&
                          g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                            &vtable, this, nullptr, nullptr) != 0;
        // The name is asked for after the object is registered, so whoever finds the name also
        // finds something that answers at the path.
        GVariant* owner = registered ? g_dbus_connection_call_sync(
                                           bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                                     : nullptr;
        // Stays 0 if connecting, registering or the request itself failed, so each of these ends
        // up as not ready.
        guint32 answer = 0;
        if (owner != nullptr) {
            g_variant_get(owner, "(u)", &answer);
            g_variant_unref(owner);
        }
        ready.set_value(answer == 1);  // the primary owner
        while (!stop_) g_main_context_iteration(context_, TRUE);
        if (node != nullptr) g_dbus_node_info_unref(node);
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context_);
    }

    std::string address_;
    // Stays -1 until a pid is read. The destructor checks for a positive value because kill()
    // takes 0 and negative numbers as groups of processes.
    pid_t daemon_pid_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    GMainContext* context_ = nullptr;
    bool ready_ = false;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

}  // namespace

TEST_F(Desktop, RevealAsksTheFileManagerToShowTheItem) {
    TESTKIT_REQUIRE_TOOL("dbus-daemon");
    FakeFileManager manager;
    ASSERT_TRUE(manager.ready());
    auto r = testkit::run("env PATH=" + testkit::sh_quote((dir / "bin").string()) +
                          ":/usr/bin:/bin LOG=" + testkit::sh_quote(log().string()) +
                          " DBUS_SESSION_BUS_ADDRESS=" + testkit::sh_quote(manager.address()) + " " +
                          testkit::sh_quote(testkit::built("arkiv-tool").string()) + " reveal " +
                          testkit::sh_quote("/srv/my data/a.zip"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The call may be recorded after the driver has ended, so this polls for up to 250 times 20
    // ms, 5 seconds.
    for (int i = 0; i < 250 && manager.shown().empty(); ++i) usleep(20000);
    EXPECT_EQ(manager.shown(), std::vector<std::string>{"file:///srv/my%20data/a.zip"});
    EXPECT_FALSE(std::filesystem::exists(log()));
}
