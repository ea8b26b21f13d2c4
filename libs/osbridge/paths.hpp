// Where the program keeps its files. The interface is portable; each platform has its own source.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace osbridge::paths {

// The folder name of the program's own files.
inline constexpr const char* APP_FOLDER = "com.velmora.zarnik";

// The user's home folder: HOME when it is set and not empty, else the user database's entry for the
// process's user; none when neither gives one.
std::optional<std::filesystem::path> home_dir();
// The running program's own file (on Linux the target of /proc/self/exe); none when the system does
// not say.
std::optional<std::filesystem::path> executable_path();
// "settings.toml" in the program's folder among the user's configuration; none without a home folder.
// The folder is not created here.
std::optional<std::filesystem::path> settings_file();
// The system's temporary folder joined with "zarnik"; not created here.
std::filesystem::path temp_folder();

// The program's private folder of temporary files under base (the settings' temporary folder, else
// the system's): base/"zarnik", made 0700 when missing and then checked with lstat to be a folder, of
// this user, not a link, mode 0700. When that folder fails the check (another user's, a planted link,
// wider rights), base/"zarnik-<uid>" is made and checked alike. The error of the last attempt when
// neither passes.
std::expected<std::filesystem::path, std::error_code> private_temp_folder(const std::filesystem::path& base);

// Makes "{prefix}-{process id}-{n}" inside parent with one exclusive mkdir 0700, n taken from counter
// (incremented once per name tried); a name that exists already moves on to the next value, so a
// folder planted under a predictable name is never used.
std::expected<std::filesystem::path, std::error_code> make_private_folder(const std::filesystem::path& parent,
                                                                          std::string_view prefix, uint64_t& counter);

// Creates a new file for writing with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600 (never executable);
// the descriptor belongs to the caller.
std::expected<int, std::error_code> create_private_file(const std::filesystem::path& path);

}  // namespace osbridge::paths
