// The window's password lookups for its previews, and forgetting a password that was refused.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "arkiv/context.hpp"
#include "vitrine/preview/preview_state.hpp"
#include "vitrine/session_passwords.hpp"
#include "vitrine/viewer/level.hpp"

namespace vitrine::window {

struct ArchiveWindow;

// The given password, else the session's for the archive.
std::optional<arkiv::Password> password_or_session(std::optional<arkiv::Password> given, const app::AppShared& shared,
                                                   const std::filesystem::path& archive);
// The innermost level's own password, else the session's for its archive; none with nothing open.
std::optional<arkiv::Password> level_password(const std::vector<viewer::ArchiveLevel>& path_stack,
                                              const app::AppShared& shared);
// A refused password that is the session default is no longer offered for this archive.
void exclude_session_default(app::AppShared& shared, const std::filesystem::path& archive,
                             const arkiv::Password& password);
// Removes and returns the session password remembered for exactly this archive.
std::optional<arkiv::Password> take_session_password(app::AppShared& shared, const std::filesystem::path& archive);

// Stops the running preview load and forgets what the preview showed.
void reset_preview(preview::PreviewState& preview);

// After the preview's results are taken in: when the preview needs a password and an archive is open,
// the innermost level's password is forgotten everywhere and the unlock prompt comes back with
// "Wrong password, try again" and a shake. The unlock prompt comes back in every case.
void check_wrong_password(ArchiveWindow& window, app::AppShared& shared, double input_time);

}  // namespace vitrine::window
