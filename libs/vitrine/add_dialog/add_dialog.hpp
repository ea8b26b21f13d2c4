// The add dialog of a window: which items go into which new archive, and how. This header holds its
// state and the plain helpers its sections and its submission share; no toolkit header, so all of it
// is tested headless.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/creation.hpp"
#include "arkiv/format.hpp"
#include "vitrine/add_dialog/workers.hpp"
#include "vitrine/settings/profile.hpp"
#include "vitrine/widgets/secret_text.hpp"

namespace vitrine::host {
class Host;
}
namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}
namespace vitrine::passwords {
class Keychain;
}

namespace vitrine::add_dialog {

namespace fs = std::filesystem;

using settings::ArchiveTime;
using settings::DeleteMode;
using settings::StoredPaths;
using settings::UpdateMode;
using settings::VolumeUnit;
using settings::WhenDone;

enum class TimeFilter : uint8_t { Any, NewerThan, OlderThan, ModifiedAfter, ModifiedBefore };
enum class FilterUnit : uint8_t { Minutes, Hours, Days };
enum class ToastKind : uint8_t { Info, Success, Warning, Error };

// Seconds in one FilterUnit.
int64_t unit_seconds(FilterUnit unit);

// The self-extractor's extension on this system: a program the desktop runs when it is opened.
#ifdef __APPLE__
inline constexpr std::string_view SFX_EXTENSION = "command";
#else
inline constexpr std::string_view SFX_EXTENSION = "run";
#endif

// The stub's file name, looked for beside the program.
inline constexpr std::string_view SFX_STUB_NAME = "zarnik-sfx";

struct Toast {
    std::optional<double> expiry;  // input-clock seconds; absent until first drawn
    std::string text;
    ToastKind kind = ToastKind::Info;
};

// The password editor's copies while it is open; the texts live in zeroing storage.
struct PasswordEdit {
    widgets::SecretText password;
    widgets::SecretText password_confirm;
    bool password_shown = false;
    bool encrypt_names = false;
    bool zip_legacy = false;
    // The toolkit ids of the two fields, whose copies of the texts are wiped when the editor closes.
    uint32_t password_field = 0, confirm_field = 0;
};

// The file system's answers, links followed; unreadable metadata answers false.
bool system_is_folder(const fs::path& path);
bool system_is_regular_file(const fs::path& path);
bool system_exists(const fs::path& path);

// What the dialog asks of the world outside: the clock, file facts, the home folder, the program's
// own path (to find the self-extractor stub) and the keychain. Tests give their own; the clock and
// the file facts default to the system's.
struct Environment {
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    std::function<bool(const fs::path&)> is_folder = system_is_folder;
    std::function<bool(const fs::path&)> is_regular_file = system_is_regular_file;
    std::function<bool(const fs::path&)> exists = system_exists;
    std::optional<fs::path> home;
    std::optional<fs::path> executable;
    passwords::Keychain* keychain = nullptr;

    // The real clock, file system, home folder, executable and the system keychain.
    static Environment system();
};

struct AddDialog {
    std::optional<uint64_t> dictionary;
    std::optional<uint64_t> solid_block;
    std::vector<fs::path> sources;
    std::string folder;                     // display text of the folder the archive goes to
    std::optional<fs::path> picked_folder;  // the picker's path, used while `folder` still shows it
    std::string name;
    std::string volume;
    widgets::SecretText password;
    widgets::SecretText password_confirm;
    std::string exclude;
    std::string store_masks{settings::DEFAULT_STORE_MASKS};
    std::string filter_date;
    std::string name_date_template = "yyyymmddhhmm";
    std::string comment;
    std::string profile_name;
    std::vector<Toast> toasts;
    std::optional<fs::path> sfx_module;
    std::optional<PasswordEdit> password_edit;
    std::optional<fs::path> checked_output;
    uint32_t threads = 0;
    uint32_t filter_amount = 7;
    bool solid = true;
    bool password_shown = false;
    bool encrypt_names = false;
    bool zip_legacy = false;
    bool delete_after = false;
    DeleteMode delete_mode = DeleteMode::RecycleBin;
    bool test_after = false;
    bool recovery = false;
    uint8_t recovery_percent = 3;
    bool sfx = false;
    bool lock = false;
    bool separate = false;
    bool store_uncompressed = false;
    bool quick_open = false;
    bool file_refs = false;
    bool archive_attribute_only = false;
    bool clear_archive_attribute = false;
    bool append_date = false;
    WhenDone when_done = WhenDone::Nothing;
    VolumeUnit volume_unit = VolumeUnit::Mb;
    StoredPaths path_mode = StoredPaths::Relative;
    FilterUnit filter_unit = FilterUnit::Days;
    ArchiveTime archive_time = ArchiveTime::Current;
    UpdateMode update_mode = UpdateMode::AddReplace;
    TimeFilter filter_mode = TimeFilter::Any;
    uint8_t tab = 0;
    arkiv::Method method = arkiv::Method::Automatic;
    arkiv::Format format = arkiv::Format::Zip;
    uint8_t level = 5;

    Environment env;
    // Whether each listed source is a folder, asked of the file system once per path (the list is
    // drawn every frame).
    std::map<fs::path, bool> folder_facts;
    // Answers of the dialog's worker threads (saved password look-ups, comment files).
    DialogWorkers workers;

    // Filled for the sources: the output's folder and name, the settings' compression defaults, the
    // stub, the default profile (only when it is for the same format) and the session's default
    // password.
    static AddDialog make(const app::AppShared& shared, Environment env, std::vector<fs::path> sources,
                          std::optional<arkiv::Format> format, std::optional<fs::path> output);
    // make() with the system's environment.
    static AddDialog open(const app::AppShared& shared, std::vector<fs::path> sources,
                          std::optional<arkiv::Format> format, std::optional<fs::path> output);

    // The 28 profile fields, in both directions; nothing else changes.
    void apply_profile(const settings::Profile& profile);
    settings::Profile to_profile(std::string name) const;

    // The folder the archive goes to: the picked path while the text still shows it, "~" expanded,
    // else the trimmed text, which must be an absolute path; the refusal's text otherwise.
    std::expected<fs::path, std::string> output_folder() const;
    // The archive's file name (stamped name, "." and the extension) and its full path.
    std::string output_file_name() const;
    std::expected<fs::path, std::string> output_path() const;
    // The extension of this dialog's archive: the self-extractor's, else the format's, tar-wrapped
    // for a compressor given a folder or several items.
    std::string extension() const;

    bool source_is_folder(const fs::path& source);

    void push_toast(ToastKind kind, std::string text);
    void apply_password_edit(const PasswordEdit& edit);
    void warn_default_password_cleared();
};

// The base name with the date stamp of `now` (local time) when `append_date` is on.
std::string name_with_date(const AddDialog& dialog, std::string_view base);
std::string expand_date_template(std::string_view template_text, std::chrono::system_clock::time_point now);

// Whether a compressor format wraps these sources in tar: a folder alone, or two or more items.
bool wants_tar(arkiv::Format format, const std::vector<fs::path>& sources,
               const std::function<bool(const fs::path&)>& is_folder);
// "run"/"command" for a self-extracting 7z or ZIP, else the format's extension.
std::string archive_extension(arkiv::Format format, bool sfx, bool tar_wrap);

// No volumes for blank text, the size in bytes, or the message to show.
std::expected<std::optional<uint64_t>, std::string> parse_volume_size(std::string_view text, VolumeUnit unit);
// Masks separated by ";", "," or line breaks, trimmed, blanks dropped.
std::vector<std::string> split_masks(std::string_view text);
// Local midnight of a date in "%Y-%m-%d", "%d.%m.%Y" or "%d/%m/%Y"; none for a day that does not
// exist, or whose midnight the local clock skips.
std::optional<std::chrono::system_clock::time_point> parse_date(std::string_view text);

std::string_view trim(std::string_view text);

// Draws the window's add dialog when it has one (add_dialog_draw.cpp).
void show(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared);

}  // namespace vitrine::add_dialog
