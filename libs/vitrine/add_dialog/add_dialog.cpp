/*
 * Gathers the choices for one new archive into an AddDialog, converts them to and from saved
 * profiles, and works out where the archive goes. make() fills the state in layers, each
 * overwriting the one before: compression preferences, then a default profile of the same format,
 * then the session password. File system and clock questions go through Environment, so a test can
 * answer them. output_path() joins the checked folder from output_folder() to a file name built
 * from the name, the date and the extension.
 */
#include "vitrine/add_dialog/add_dialog.hpp"

#include <ctime>
#include <system_error>

#include "arkiv/naming.hpp"
#include "osbridge/paths.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/passwords/system_keychain.hpp"

namespace vitrine::add_dialog {

namespace {

// Tries the program's own folder first, then the two relative install layouts, and stops at the
// first regular file. `found` is written only on success and may still contain "..", since the
// candidates are not normalised.
bool has_stub_file(const Environment& env, const fs::path& folder, fs::path& found) {
    for (const fs::path& candidate :
         {folder / SFX_STUB_NAME, folder / "../Resources" / SFX_STUB_NAME, folder / "../lib/zarnik" / SFX_STUB_NAME}) {
        if (env.is_regular_file(candidate)) {
            found = candidate;
            return true;
        }
    }
    return false;
}

// The stub beside the program (made canonical when possible); a dangling link is no stub.
std::optional<fs::path> find_stub(const Environment& env) {
    if (!env.executable) return std::nullopt;
    std::error_code ec;
    // Resolving links lets a program started through a link find the stub beside the real file. On
    // an error canonical() returns an empty path, so the unresolved path is put back.
    fs::path program = fs::canonical(*env.executable, ec);
    if (ec) program = *env.executable;
    fs::path found;
    if (has_stub_file(env, program.parent_path(), found)) return found;
    return std::nullopt;
}

// Gives ten characters such as "2024-03-09", one of the forms parse_date() reads, or an empty
// string when the time cannot be converted to local time.
std::string local_date(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return {};
    char text[32];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return std::string(text, n);
}

// Converts by number, so the two enums must keep equal values for the methods they share. No
// method in the profile means Automatic.
arkiv::Method profile_method_to_dialog(std::optional<settings::CompressionMethod> method) {
    if (!method) return arkiv::Method::Automatic;
    return arkiv::Method(uint8_t(*method));
}

// The way back: Automatic and methods numbered above Rar5 have no profile value and are saved as
// none, so they load again as Automatic. A settings method added after Rar5 is dropped here until
// this bound moves.
std::optional<settings::CompressionMethod> dialog_method_to_profile(arkiv::Method method) {
    if (method == arkiv::Method::Automatic || uint8_t(method) > uint8_t(settings::CompressionMethod::Rar5))
        return std::nullopt;
    return settings::CompressionMethod(uint8_t(method));
}

}  // namespace

// Days shares the final return, which also catches a value outside the enum. A filter of 7 days is
// 7 * 86400 = 604800 seconds.
int64_t unit_seconds(FilterUnit unit) {
    switch (unit) {
        case FilterUnit::Minutes: return 60;
        case FilterUnit::Hours: return 3600;
        case FilterUnit::Days: break;
    }
    return 86400;
}

// The error_code overload does not throw; a failed look-up yields a type other than directory and
// so answers false.
bool system_is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::status(path, ec).type() == fs::file_type::directory;
}

bool system_is_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::status(path, ec).type() == fs::file_type::regular;
}

bool system_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The clock and the file checks keep their member defaults. The keychain is only pointed to, not
// owned, so it must outlive the dialogs using it.
Environment Environment::system() {
    Environment env;
    env.home = osbridge::paths::home_dir();
    env.executable = osbridge::paths::executable_path();
    env.keychain = &passwords::system_keychain();
    return env;
}

// The order of steps matters: the format and sources must be in place before a name is proposed
// from them, and the environment before the stub and date look-ups. An explicit output path wins
// over the proposed name.
AddDialog AddDialog::make(const app::AppShared& shared, Environment env, std::vector<fs::path> sources,
                          std::optional<arkiv::Format> format, std::optional<fs::path> output) {
    const settings::CompressPrefs& prefs = shared.settings.compress;
    AddDialog d;
    d.env = std::move(env);
    d.format = format.value_or(prefs.format);
    d.sources = std::move(sources);
    if (output) {
        d.folder = output->parent_path().string();
        d.name = arkiv::naming::archive_stem(*output);
    } else if (auto proposed = arkiv::naming::output_name(d.sources, d.format, false)) {
        d.folder = proposed->parent_path().string();
        d.name = arkiv::naming::archive_stem(*proposed);
    } else {
        // Without a home folder the text stays empty, which output_folder() later refuses because
        // an empty path is not absolute.
        d.folder = d.env.home ? d.env.home->string() : std::string();
        d.name = "archive";
    }
    d.solid = prefs.solid;
    d.encrypt_names = prefs.encrypt_headers;
    d.delete_after = prefs.delete_after;
    d.level = prefs.level;
    d.sfx_module = find_stub(d.env);
    d.filter_date = local_date(d.env.now());
    // apply_profile() also sets the format, so a profile for another format would undo the one
    // chosen above.
    if (const settings::Profile* profile = shared.settings.default_profile(); profile && profile->format == d.format)
        d.apply_profile(*profile);
    if (const auto& session = shared.default_password) {
        // Both fields get the same text so that they agree. This comes after the profile because
        // the session's own encryption switches must replace the profile's.
        d.password.assign(session->password.view());
        d.password_confirm.assign(session->password.view());
        d.encrypt_names = session->encrypt_names;
        d.zip_legacy = session->zip_legacy;
    }
    return d;
}

AddDialog AddDialog::open(const app::AppShared& shared, std::vector<fs::path> sources,
                          std::optional<arkiv::Format> format, std::optional<fs::path> output) {
    return make(shared, Environment::system(), std::move(sources), format, std::move(output));
}

// Overwrites without merging: a field the profile leaves empty clears the dialog's value. The
// password is not part of a profile, so encrypt_names can be on while no password is set.
void AddDialog::apply_profile(const settings::Profile& p) {
    dictionary = p.dictionary;
    solid_block = p.solid_block;
    volume = p.volume;
    exclude = p.exclude;
    store_masks = p.store_masks;
    threads = p.threads;
    solid = p.solid;
    encrypt_names = p.encrypt_names;
    zip_legacy = p.zip_legacy;
    delete_after = p.delete_after;
    delete_mode = p.delete_mode;
    test_after = p.test_after;
    recovery = p.recovery;
    sfx = p.sfx;
    lock = p.lock;
    separate = p.separate;
    store_uncompressed = p.store_uncompressed;
    quick_open = p.quick_open;
    file_refs = p.file_refs;
    when_done = p.when_done;
    volume_unit = p.volume_unit;
    path_mode = p.path_mode;
    archive_time = p.archive_time;
    update_mode = p.update_mode;
    method = profile_method_to_dialog(p.method);
    format = p.format;
    level = p.level;
    recovery_percent = p.recovery_percent;
}

// Designated initialisers must follow the declaration order in settings::Profile. A field added
// there needs a line here and in apply_profile(), or it is lost when saving or loading.
settings::Profile AddDialog::to_profile(std::string profile_name_) const {
    return settings::Profile{
        .name = std::move(profile_name_),
        .format = format,
        .level = level,
        .method = dialog_method_to_profile(method),
        .dictionary = dictionary,
        .solid = solid,
        .solid_block = solid_block,
        .threads = threads,
        .volume = volume,
        .volume_unit = volume_unit,
        .encrypt_names = encrypt_names,
        .zip_legacy = zip_legacy,
        .update_mode = update_mode,
        .delete_after = delete_after,
        .delete_mode = delete_mode,
        .test_after = test_after,
        .recovery = recovery,
        .recovery_percent = recovery_percent,
        .sfx = sfx,
        .lock = lock,
        .separate = separate,
        .exclude = exclude,
        .store_uncompressed = store_uncompressed,
        .store_masks = store_masks,
        .quick_open = quick_open,
        .file_refs = file_refs,
        .path_mode = path_mode,
        .archive_time = archive_time,
        .when_done = when_done,
    };
}

std::expected<fs::path, std::string> AddDialog::output_folder() const {
    // A view into `folder`, valid only while that string is unchanged.
    std::string_view text = trim(folder);
    // The picker's path keeps its own bytes, which its display text may not spell.
    if (picked_folder && text == trim(picked_folder->string())) return *picked_folder;
    // Only the plain "~" forms are expanded; "~name/x" falls through and is refused as not
    // absolute.
    if (text == "~" || text.starts_with("~/")) {
        if (!env.home) return std::unexpected("No home folder to expand \"~\" in");
        // Leading slashes must go, because joining an absolute path would replace the home folder.
        // "~//docs" becomes "docs" under home, while "~" and "~/" leave nothing and give home
        // itself.
        std::string_view rest = text.substr(1);
        while (rest.starts_with('/')) rest.remove_prefix(1);
        return rest.empty() ? *env.home : *env.home / fs::path(rest);
    }
    fs::path path{std::string(text)};
    if (!path.is_absolute())
        return std::unexpected("\"" + std::string(text) + "\" is not a full folder path; start it with / or ~");
    return path;
}

// Asks env.is_folder directly, not the folder_facts cache, which a const method could not fill.
std::string AddDialog::extension() const {
    return archive_extension(format, sfx, wants_tar(format, sources, env.is_folder));
}

std::string AddDialog::output_file_name() const { return name_with_date(*this, trim(name)) + "." + extension(); }

// A refusal from output_folder() is passed on unchanged; whether the file already exists is not
// checked here.
std::expected<fs::path, std::string> AddDialog::output_path() const {
    auto base = output_folder();
    if (!base) return base;
    return *base / output_file_name();
}

bool AddDialog::source_is_folder(const fs::path& source) {
    // try_emplace() adds a placeholder only for a path not seen before, and only then is the file
    // system asked. The stored answer is not refreshed if the item changes later.
    auto [at, fresh] = folder_facts.try_emplace(source, false);
    if (fresh) at->second = env.is_folder(source);
    return at->second;
}

void AddDialog::push_toast(ToastKind kind, std::string text) {
    for (Toast& toast : toasts)
        if (toast.kind == kind && toast.text == text) {
            // A repeated message keeps its place and loses its expiry, so its time starts afresh
            // at the next draw instead of a second copy appearing.
            toast.expiry.reset();
            return;
        }
    // Keeps two toasts at most: with A and B showing, pushing C drops A and leaves B and C.
    if (toasts.size() >= 2) toasts.erase(toasts.begin());
    toasts.push_back(Toast{std::nullopt, std::move(text), kind});
}

// With the password shown in clear, the confirmation is taken from the password itself, so
// whatever the second field still holds cannot cause a mismatch.
void AddDialog::apply_password_edit(const PasswordEdit& edit) {
    password.assign(edit.password.view());
    password_confirm.assign(edit.password_shown ? edit.password.view() : edit.password_confirm.view());
    password_shown = edit.password_shown;
    encrypt_names = edit.encrypt_names;
    zip_legacy = edit.zip_legacy;
}

// Only queues the message; clearing the password is up to the caller.
void AddDialog::warn_default_password_cleared() {
    push_toast(ToastKind::Info, "Default password cleared; this archive will not be encrypted.");
}

}  // namespace vitrine::add_dialog
