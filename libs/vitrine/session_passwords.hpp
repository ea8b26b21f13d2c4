// The passwords of this session that an archive is offered: one remembered for it, else the
// session's default password unless that was refused for it.
#pragma once

#include <filesystem>
#include <optional>

#include "arkiv/context.hpp"

namespace vitrine::app {
struct AppShared;
}

namespace vitrine {

// A copy, zeroed when dropped like every password.
std::optional<arkiv::Password> session_password_for(const app::AppShared& shared, const std::filesystem::path& archive);

}  // namespace vitrine
