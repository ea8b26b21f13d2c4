// The dialog's saved profiles: saving the current options under a name, and the four actions of a
// profile's row. Each changes the settings record and says what to toast; the caller saves.
#pragma once

#include <string>
#include <string_view>

#include "vitrine/add_dialog/add_dialog.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::add_dialog {

enum class ProfileAction : uint8_t { Apply, Update, ToggleDefault, Delete };

// Whether a profile has exactly this name.
bool profile_exists(const settings::Settings& settings, std::string_view name);

// Saves the dialog under the trimmed name (every profile of that name goes, the new one comes last),
// empties `profile_name` and toasts; false (nothing done) for a blank name.
bool save_profile(AddDialog& dialog, settings::Settings& settings);

// Carries out a row's action for the profile named `name` and toasts; true when the settings changed
// (Apply changes only the dialog).
bool profile_action(AddDialog& dialog, settings::Settings& settings, const std::string& name, ProfileAction action);

// The row's summary: "ZIP · Normal · Split 100 MB · Delete after".
std::string profile_summary(const settings::Profile& profile);

}  // namespace vitrine::add_dialog
