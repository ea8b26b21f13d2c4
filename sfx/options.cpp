#include "options.hpp"

namespace sfx {

const char USAGE[] =
    "Usage: <program> [options]\n"
    "\n"
    "Extracts the archive attached to this program.\n"
    "\n"
    "  -o, --dest <DIR>        extract into DIR (default: next to this program)\n"
    "  -p, --password <PASS>   archive password\n"
    "  -y, --yes               do not ask; overwrite existing files\n"
    "  -l, --list              list the contents and exit\n"
    "  -h, --help              show this help";

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t sequence_length(std::string_view s, size_t i) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t len = sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t len = sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::variant<Options, UsageError> parse_args(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--dest") {
            if (i + 1 >= args.size()) return UsageError{"--dest needs a value"};
            o.dest = args[++i];
        } else if (a == "-p" || a == "--password") {
            if (i + 1 >= args.size()) return UsageError{"--password needs a value"};
            if (!is_valid_utf8(args[i + 1])) return UsageError{"the password must be valid Unicode"};
            o.password = args[++i];
        } else if (a == "-y" || a == "--yes") {
            o.yes = true;
        } else if (a == "-l" || a == "--list") {
            o.list = true;
        } else if (a == "-h" || a == "/?" || a == "--help") {
            o.help = true;
        } else {
            return UsageError{"unknown argument: " + utf8_lossy(a)};
        }
    }
    return o;
}

}  // namespace sfx
