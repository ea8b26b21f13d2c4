#include "osbridge/linux/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "osbridge/paths.hpp"

namespace osbridge::paths {

namespace fs = std::filesystem;

namespace {

// An environment value that is set and not empty.
const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Makes the folder 0700 unless it exists, then accepts it only when lstat shows a folder of ours
// with exactly 0700: a link planted there, or a folder another user made first, is refused.
std::expected<fs::path, std::error_code> own_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return folder;
}

}  // namespace

std::optional<fs::path> linux_rules::settings_file_for(const char* xdg_config_home, const std::optional<fs::path>& home) {
    fs::path config;
    // The XDG rules ignore a relative value.
    if (xdg_config_home && xdg_config_home[0] == '/') config = xdg_config_home;
    else if (home) config = *home / ".config";
    else return std::nullopt;
    return config / APP_FOLDER / "settings.toml";
}

std::optional<fs::path> home_dir() {
    if (const char* home = env("HOME")) return fs::path(home);
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? size_t(hint) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<fs::path> executable_path() {
    std::error_code ec;
    fs::path target = fs::read_symlink("/proc/self/exe", ec);
    if (ec || target.empty()) return std::nullopt;
    return target;
}

std::optional<fs::path> settings_file() {
    return linux_rules::settings_file_for(env("XDG_CONFIG_HOME"), home_dir());
}

fs::path temp_folder() {
    const char* tmp = env("TMPDIR");
    return fs::path(tmp ? tmp : "/tmp") / "zarnik";
}

}  // namespace osbridge::paths

namespace osbridge::paths {

std::expected<fs::path, std::error_code> private_temp_folder(const fs::path& base) {
    if (auto folder = own_private_folder(base / "zarnik")) return folder;
    return own_private_folder(base / ("zarnik-" + std::to_string(::geteuid())));
}

std::expected<fs::path, std::error_code> make_private_folder(const fs::path& parent, std::string_view prefix,
                                                             uint64_t& counter) {
    const std::string stem = std::string(prefix) + "-" + std::to_string(::getpid()) + "-";
    // Bounded, so that a folder that refuses every name ends with an error instead of a loop.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path folder = parent / (stem + std::to_string(counter++));
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<int, std::error_code> create_private_file(const fs::path& path) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
}

}  // namespace osbridge::paths
