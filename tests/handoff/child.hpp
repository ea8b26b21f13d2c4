// A started program whose standard output is read line by line with a deadline, and whose standard
// input stays open until closed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace handoff_test {

class Child {
public:
    // Runs argv with the given extra environment ("NAME=value") in the working directory cwd.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const std::string& cwd) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
        for (const auto& e : extra_env) env_text.push_back(e);
        std::vector<char*> args, env;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        // posix_spawn has no portable "chdir" action in glibc 2.36's headers: go through sh.
        std::string script = "cd \"$0\" && exec \"$@\"";
        std::vector<char*> sh_args = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(),
                                      const_cast<char*>(cwd.c_str())};
        sh_args.insert(sh_args.end(), args.begin(), args.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, sh_args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        close_stdin();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line, or none when the program ends or the time runs out first.
    std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string text = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return text;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t got = read(stdout_, chunk, sizeof(chunk));
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(got));
        }
    }
    // The next line that does not start with one of the skipped prefixes.
    std::optional<std::string> line_without(const std::string& skipped,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        for (;;) {
            auto text = line(timeout);
            if (!text || !text->starts_with(skipped)) return text;
        }
    }
    void write_line(const std::string& text) {
        std::string line = text + "\n";
        (void)!write(stdin_, line.data(), line.size());
    }
    void close_stdin() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }
    void kill_now() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // The exit code once the program has ended (after its output is read).
    int wait() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
};

}  // namespace handoff_test
