/*
 * Looks the archive up in the shared session state by path, using same_path so that spellings such
 * as a//b and a/b match.
 */
#include "vitrine/session_passwords.hpp"

#include "vitrine/app/shared.hpp"

namespace vitrine {

std::optional<arkiv::Password> session_password_for(const app::AppShared& shared,
                                                    const std::filesystem::path& archive) {
    for (const auto& [path, password] : shared.session_passwords)
        if (settings::same_path(path, archive)) return password;
    if (!shared.default_password) return std::nullopt;
    // Reached only when no password is remembered for the archive, so a recorded refusal never
    // hides one.
    for (const std::string& failed : shared.default_password_failed)
        if (settings::same_path(failed, archive)) return std::nullopt;
    return shared.default_password->password;
}

}  // namespace vitrine
