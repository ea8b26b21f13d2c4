// zarnik-sfx: extracts the ZIP or 7z archive joined to its own file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/control_chars.hpp"
#include "options.hpp"
#include "run.hpp"

namespace sfx {

namespace {

// The running executable as the system reports it; not made absolute further, links not resolved
// beyond what the system did.
std::optional<std::string> own_executable(int& err) {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            err = errno;
            return std::nullopt;
        }
        if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

int main(const std::vector<std::string>& args) {
    auto parsed = parse_args(args);
    if (auto* usage = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "%s\n\n%s\n", usage->message.c_str(), USAGE);
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::printf("%s\n", USAGE);
        return 0;
    }
    bool interactive = ::isatty(STDIN_FILENO) && !options.yes;
    int err = 0;
    auto own = own_executable(err);
    if (!own) {
        std::fprintf(stderr, "error: cannot locate this program: %s (os error %d)\n", std::strerror(err), err);
        return 1;
    }
    auto r = run(*own, options, interactive);
    std::fflush(stdout);
    if (!r) {
        // The text may carry an entry's name (a target that cannot be written).
        std::string text = r.error().display();
        if (::isatty(STDERR_FILENO)) text = codecs::escape_control_chars(text);
        std::fprintf(stderr, "error: %s\n", text.c_str());
        return 1;
    }
    return 0;
}

}  // namespace sfx

int main(int argc, char** argv) { return sfx::main(std::vector<std::string>(argv + 1, argv + argc)); }
