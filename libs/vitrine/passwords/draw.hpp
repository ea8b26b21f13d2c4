// The drawing of the password dialog, the saved-password organizer and its form: each draws one
// frame inside the modal the dialogs host began, edits its state and reports at most one answer.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "vitrine/palette.hpp"
#include "vitrine/passwords/state.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::passwords {

// The glyphs both the password dialog and the organizer show.
inline constexpr const char* key_glyph = "\xEE\x8B\x96";        // U+E2D6
inline constexpr const char* eye_glyph = "\xEE\x88\xA0";        // U+E220
inline constexpr const char* eye_slash_glyph = "\xEE\x88\xA4";  // U+E224
inline constexpr const char* organize_glyph = "\xEE\x8B\xB0";   // U+E2F0

// The width of the dialogs' bodies, points.
inline constexpr float PASSWORD_DIALOG_WIDTH = 440, ORGANIZER_WIDTH = 420, FORM_WIDTH = 340;

std::optional<PasswordAnswer> password_dialog(const WindowPalette& palette, PasswordDialogState& dialog,
                                              std::span<const std::string> saved_labels, Strength strength,
                                              bool texts_match, bool has_default);

// Clears `open` when its close button is pressed.
std::optional<OrganizerAction> organizer(const WindowPalette& palette, std::span<const settings::SavedPassword> saved,
                                         OrganizerState& state, bool& open);

std::optional<OrganizerAction> password_form(const WindowPalette& palette, PasswordForm& form,
                                             const std::optional<std::string>& error);

}  // namespace vitrine::passwords
