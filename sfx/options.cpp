/*
 * Walks the arguments once from left to right and gives either the filled Options or a UsageError
 * for the first one it cannot accept. An option that takes a value consumes the next element
 * whatever it looks like, so "-o -l" names a folder "-l"; a repeated option replaces the earlier
 * value.
 */
#include "options.hpp"

#include "codecs/utf8.hpp"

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

// An unknown argument as the usage error shows it. "--password=secret" and "-psecret" are forms we
// do not accept, but what follows the option's name there is a password: it is never echoed.
std::string shown_argument(const std::string& arg) {
    // The exact spellings are handled by parse_args, so a match here has text glued on:
    // "--password=secret" shows as "--password=<hidden>" and "-psecret" as "-p<hidden>".
    for (std::string_view option : {"--password", "-p"}) {
        if (arg.size() > option.size() && arg.starts_with(option)) {
            const bool equals = arg[option.size()] == '=';
            return std::string(option) + (equals ? "=" : "") + "<hidden>";
        }
    }
    return codecs::utf8_lossy(arg);
}

}  // namespace

std::variant<Options, UsageError> parse_args(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--dest") {
            if (i + 1 >= args.size()) return UsageError{"--dest needs a value"};
            o.dest = args[++i];
        } else if (a == "-p" || a == "--password") {
            if (i + 1 >= args.size()) return UsageError{"--password needs a value"};
            // Tested before the index moves, hence i + 1; a bad password ends parsing before an
            // archive is opened.
            if (!codecs::is_valid_utf8(args[i + 1])) return UsageError{"the password must be valid Unicode"};
            o.password = args[++i];
        } else if (a == "-y" || a == "--yes") {
            o.yes = true;
        } else if (a == "-l" || a == "--list") {
            o.list = true;
        } else if (a == "-h" || a == "/?" || a == "--help") {
            o.help = true;
        } else {
            return UsageError{"unknown argument: " + shown_argument(a)};
        }
    }
    return o;
}

}  // namespace sfx
