/*
 * Reads the password and archive path out of whichever job a spec holds, and shortens paths for
 * display.
 */
#include "conveyor/spec.hpp"

#include "codecs/utf8.hpp"

namespace conveyor {

std::optional<arkiv::Password> spec_password(const JobSpec& spec) {
    return std::visit(
        [](const auto& job) -> std::optional<arkiv::Password> {
            // Create and update jobs have no password member of their own, so theirs comes from
            // the options.
            if constexpr (requires { job.password; }) return job.password;
            else return job.options.password;
        },
        spec);
}

const std::filesystem::path& spec_archive(const JobSpec& spec) {
    // The spelled-out reference return type matters: plain deduction would copy the path and leave
    // the caller a dangling reference.
    return std::visit(
        [](const auto& job) -> const std::filesystem::path& {
            if constexpr (requires { job.archive; }) return job.archive;
            else return job.output;
        },
        spec);
}

std::string display_name(const std::filesystem::path& path) {
    std::optional<std::filesystem::path> last;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;  // a trailing separator, or "." inside the path
        last = part;
    }
    // "/home/a/" gives "a", while "/" and "a/.." are shown whole.
    if (last && *last != ".." && *last != path.root_directory() && *last != path.root_name())
        return codecs::utf8_lossy(last->native());
    return codecs::utf8_lossy(path.native());
}

}  // namespace conveyor
