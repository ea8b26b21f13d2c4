// Where the program keeps its files. The interface is portable; each platform has its own source.
#pragma once

#include <filesystem>
#include <optional>

namespace osbridge::paths {

// The folder name of the program's own files.
inline constexpr const char* APP_FOLDER = "com.velmora.zarnik";

// The user's home folder: HOME when it is set and not empty, else the user database's entry for the
// process's user; none when neither gives one.
std::optional<std::filesystem::path> home_dir();
// "settings.toml" in the program's folder among the user's configuration; none without a home folder.
// The folder is not created here.
std::optional<std::filesystem::path> settings_file();
// The system's temporary folder joined with "zarnik"; not created here.
std::filesystem::path temp_folder();

}  // namespace osbridge::paths
