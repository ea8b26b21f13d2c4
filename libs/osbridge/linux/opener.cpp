// The desktop's opener: xdg-open with the target as its one argument (it takes "--" for a file),
// run and waited for on a helper thread.
#include "osbridge/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace osbridge {

namespace {

std::expected<void, std::string> run_opener(const std::string& target) {
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    pid_t pid = 0;
    int err = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (err != 0) return std::unexpected(std::string("cannot run xdg-open: ") + std::strerror(err));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::unexpected(std::string("cannot wait for xdg-open: ") + std::strerror(errno));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return std::unexpected("xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
    return std::unexpected(std::string("xdg-open was stopped by signal ") + std::to_string(WTERMSIG(status)));
}

}  // namespace

void open_with_default_app(std::string target, std::function<void(std::expected<void, std::string>)> done) {
    std::thread([target = std::move(target), done = std::move(done)] {
        auto outcome = run_opener(target);
        if (done) done(std::move(outcome));
    }).detach();
}

void reveal_in_finder(std::filesystem::path path) {
    // Without the file manager's own interface, its folder is opened.
    open_with_default_app(path.parent_path().string(), nullptr);
}

}  // namespace osbridge
