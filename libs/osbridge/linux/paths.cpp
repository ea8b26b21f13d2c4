#include "osbridge/linux/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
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

std::optional<fs::path> settings_file() {
    return linux_rules::settings_file_for(env("XDG_CONFIG_HOME"), home_dir());
}

fs::path temp_folder() {
    const char* tmp = env("TMPDIR");
    return fs::path(tmp ? tmp : "/tmp") / "zarnik";
}

}  // namespace osbridge::paths
