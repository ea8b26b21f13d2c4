// The Linux rules behind osbridge::paths, with the environment passed in so they can be tested.
#pragma once

#include <filesystem>
#include <optional>

namespace osbridge::paths::linux_rules {

// $XDG_CONFIG_HOME when it is an absolute path, else home/.config; then the program's folder and
// "settings.toml". None when neither folder is known.
std::optional<std::filesystem::path> settings_file_for(const char* xdg_config_home,
                                                       const std::optional<std::filesystem::path>& home);

}  // namespace osbridge::paths::linux_rules
