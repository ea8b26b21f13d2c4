/*
 * Finds the password to use for an archive and forgets it once it was refused. A password held by
 * the level itself wins over the session's. On a refusal check_wrong_password works through the
 * places it can come from: the session default is barred for this archive, the remembered entry is
 * erased and the level's own is reset.
 */
#include "vitrine/window/passwords.hpp"

#include <utility>

#include "vitrine/app/shared.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::window {

std::optional<arkiv::Password> password_or_session(std::optional<arkiv::Password> given, const app::AppShared& shared,
                                                   const std::filesystem::path& archive) {
    if (given) return given;
    return session_password_for(shared, archive);
}

std::optional<arkiv::Password> level_password(const std::vector<viewer::ArchiveLevel>& path_stack,
                                              const app::AppShared& shared) {
    if (path_stack.empty()) return std::nullopt;
    const viewer::ArchiveLevel& level = path_stack.back();
    return password_or_session(level.password, shared, level.path);
}

void exclude_session_default(app::AppShared& shared, const std::filesystem::path& archive,
                             const arkiv::Password& password) {
    // A refused password other than the default says nothing about the default, which then stays
    // on offer.
    if (shared.default_password && shared.default_password->password == password)
        shared.default_password_failed.insert(archive.string());
}

std::optional<arkiv::Password> take_session_password(app::AppShared& shared, const std::filesystem::path& archive) {
    for (auto it = shared.session_passwords.begin(); it != shared.session_passwords.end(); ++it) {
        if (!settings::same_path(it->first, archive)) continue;
        // Moved out first, because the erase destroys the entry.
        arkiv::Password password = std::move(it->second);
        shared.session_passwords.erase(it);
        return password;
    }
    return std::nullopt;
}

void reset_preview(preview::PreviewState& preview) {
    preview.cancel->set();
    // The next load gets a flag of its own, so this stop cannot reach it.
    preview.cancel = thumbs::new_cancel();
    ++preview.generation;
    preview.key.reset();
    preview.content = preview::Empty{};
}

void check_wrong_password(ArchiveWindow& window, app::AppShared& shared, double input_time) {
    if (window.preview.password_required() && !window.path_stack.empty()) {
        viewer::ArchiveLevel& level = window.path_stack.back();
        // With no password found, none was refused: the prompt then returns without the message or
        // the shake. The password found is held apart from the level, so it stays usable until the
        // reset below.
        if (auto password = level_password(window.path_stack, shared)) {
            exclude_session_default(shared, level.path, *password);
            take_session_password(shared, level.path);
            level.password.reset();
            window.unlock_message = "Wrong password, try again";
            window.shake_start = input_time;
        }
    }
    window.unlock_dismissed = false;
}

}  // namespace vitrine::window
