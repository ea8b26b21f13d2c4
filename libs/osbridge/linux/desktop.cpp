// Linux: xdg-open for opening, the freedesktop FileManager1 interface over D-Bus for revealing.
#include "osbridge/desktop.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "osbridge/thread_name.hpp"

extern char** environ;

namespace osbridge {

namespace {

// An absolute path, or a URL: a scheme (a letter, then letters, digits, "+", "-", ".") and ":".
bool absolute_or_url(const std::string& target) {
    if (target.starts_with('/')) return true;
    size_t colon = target.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(target[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(target[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Starts a program found through PATH; its standard input is /dev/null. Gives its process id.
std::expected<pid_t, Error> start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::unexpected(Error::from_errno(failed));
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Starts a program and reaps it on a thread of its own, so no zombie stays behind.
std::expected<void, Error> start_detached(std::vector<std::string> args) {
    auto pid = start(std::move(args));
    if (!pid) return std::unexpected(pid.error());
    std::thread([pid = *pid] { wait_for(pid); }).detach();
    return {};
}

// Sends ShowItems to the file manager, when the session bus has one (running or startable). Only
// a bus named in the environment is used: asking GLib for one might start a bus of its own.
bool show_in_file_manager(const std::filesystem::path& path) {
    const char* bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus_address == nullptr || *bus_address == '\0') return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    constexpr const char* NAME = "org.freedesktop.FileManager1";
    bool available = false;
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        bool owner_query = std::string_view(method) == "NameHasOwner";
        GVariant* answer =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        method, owner_query ? g_variant_new("(s)", NAME) : nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (answer == nullptr) continue;
        if (owner_query) {
            gboolean owned = FALSE;
            g_variant_get(answer, "(b)", &owned);
            available = owned;
        } else {
            GVariantIter* names = nullptr;
            const gchar* name = nullptr;
            g_variant_get(answer, "(as)", &names);
            while (!available && g_variant_iter_next(names, "&s", &name)) available = std::string_view(name) == NAME;
            g_variant_iter_free(names);
        }
        g_variant_unref(answer);
        if (available) break;
    }
    if (available) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri == nullptr) {
            available = false;
        } else {
            const gchar* uris[] = {uri, nullptr};
            // Not waited for: the file manager may take its time to come up.
            g_dbus_connection_call(bus, NAME, "/org/freedesktop/FileManager1", NAME, "ShowItems",
                                   g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                   nullptr, nullptr);
            // Written out now: the call is queued for GDBus's own thread, and a caller that ends
            // soon after would take it along unsent.
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_free(uri);
        }
    }
    g_object_unref(bus);
    return available;
}

}  // namespace

void open_with_default_app(std::string target, std::function<void(std::expected<void, Error>)> done) {
    if (!absolute_or_url(target)) {
        done(std::unexpected(Error::text("not an absolute path or a URL: " + target)));
        return;
    }
    std::thread([target = std::move(target), done = std::move(done)] {
        name_this_thread("zarnik-opener");
        // No "--": xdg-open takes it for the name of a file. The target cannot begin with "-".
        auto pid = start({"xdg-open", target});
        if (!pid) return done(std::unexpected(pid.error()));
        int status = wait_for(*pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return done({});
        std::string failure = WIFEXITED(status) ? fmt::format("xdg-open exited with status {}", WEXITSTATUS(status))
                                                : fmt::format("xdg-open was ended by signal {}", WTERMSIG(status));
        done(std::unexpected(Error::text(std::move(failure))));
    }).detach();
}

std::expected<void, Error> reveal_in_finder(const std::filesystem::path& path) {
    if (show_in_file_manager(path)) return {};
    std::filesystem::path parent = path.has_relative_path() ? path.parent_path() : path;
    if (parent.empty()) parent = ".";
    return start_detached({"xdg-open", parent.string()});
}

}  // namespace osbridge
