#include "prompt.hpp"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "codecs/utf8.hpp"

namespace sfx {

namespace {

// The terminal state before echo went off, for the signal handler to put back.
struct termios saved_terminal;
std::atomic<bool> echo_is_off{false};
constexpr int RESTORE_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction previous[sizeof(RESTORE_SIGNALS) / sizeof(int)];

extern "C" void restore_then_reraise(int sig) {
    if (echo_is_off.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    // The default action of the signal, as if no handler had been installed.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = restore_then_reraise;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(RESTORE_SIGNALS); ++i) ::sigaction(RESTORE_SIGNALS[i], &sa, &previous[i]);
        struct termios quiet = saved_terminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        echo_is_off.store(::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0);
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) return;
        if (echo_is_off.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        for (size_t i = 0; i < std::size(RESTORE_SIGNALS); ++i) ::sigaction(RESTORE_SIGNALS[i], &previous[i], nullptr);
    }

private:
    bool active_ = false;
};

// Standard input through one buffer for the whole run, so lines typed ahead feed later prompts.
class LineReader {
public:
    // Nothing read at all: empty optional.
    codecs::io::IoResult<std::optional<codecs::SecureBytes>> read_line() {
        codecs::SecureBytes line;
        bool any = false;
        for (;;) {
            if (pos_ == len_) {
                ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EBADF) n = 0;  // a closed standard input is the end of input
                if (n < 0) return std::unexpected(codecs::io::IoError::from_errno(errno));
                if (n == 0) break;
                pos_ = 0;
                len_ = size_t(n);
            }
            any = true;
            char c = buf_[pos_++];
            line.push_back(uint8_t(c));
            if (c == '\n') break;
        }
        if (!any) return std::optional<codecs::SecureBytes>();
        return std::optional<codecs::SecureBytes>(std::move(line));
    }

    ~LineReader() { codecs::secure_wipe(buf_, sizeof buf_); }

private:
    char buf_[4096];
    size_t pos_ = 0, len_ = 0;
};

LineReader stdin_lines;

}  // namespace

Result<codecs::SecureBytes> prompt(const std::string& text, bool password) {
    // Echo goes off before the prompt shows, so an answer typed the moment it appears is not echoed.
    std::optional<EchoOff> quiet;
    if (password && ::isatty(STDIN_FILENO)) quiet.emplace();
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0) return std::unexpected(Error::message(std::strerror(errno)));
    auto line = stdin_lines.read_line();
    quiet.reset();
    if (!line) return std::unexpected(Error::from_io(line.error()));
    if (!*line) return std::unexpected(Error::message("no input"));
    codecs::SecureBytes answer = std::move(**line);
    if (!codecs::is_valid_utf8(std::span<const uint8_t>(answer))) return std::unexpected(Error::message("stream did not contain valid UTF-8"));
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
}

}  // namespace sfx
