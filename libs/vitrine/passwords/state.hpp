// The states of the password dialog and the saved-password organizer, and what their answers do:
// the session's default password, the saved-password list of the settings and the keychain items
// behind it. Plain C++ without the toolkit; the drawing reads and edits these states.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vitrine/passwords/keychain.hpp"
#include "vitrine/widgets/secret_text.hpp"

namespace vitrine::app {
struct AppShared;
}

namespace vitrine::passwords {

// How hard a password is to guess: level 0 (empty) to 4, with its word ("" for level 0).
struct Strength {
    uint8_t level = 0;
    std::string_view label;
    bool operator==(const Strength&) const = default;
};
Strength password_strength(std::string_view password);

struct PasswordDialogState {
    widgets::SecretText password, confirmation;
    std::optional<std::string> error;
    bool show = false;  // the password shown in clear; the confirmation is not asked for then
    bool encrypt_names = false, zip_crypto = false, all_archives = false;
    bool focus_requested = false;
    // The toolkit's ids of the two fields, whose copies of the texts go when the dialog closes.
    std::array<uint32_t, 2> field_ids{};
};

// The dialog as the password command opens it: both texts and the options from the session default.
PasswordDialogState open_password_dialog(const app::AppShared& shared);

// Whether Save may go ahead: the confirmation is not asked for, or both texts are equal.
bool texts_match(const PasswordDialogState& dialog);

enum class PasswordAnswerKind : uint8_t { Save = 0, RemoveDefault = 1, Cancel = 2, Organize = 3, UseSaved = 4 };
struct PasswordAnswer {
    PasswordAnswerKind kind = PasswordAnswerKind::Cancel;
    size_t index = 0;  // the saved password of UseSaved
};

struct PasswordForm {
    std::optional<size_t> editing;  // the row an edit form changes; none for a new password
    std::string label;
    widgets::SecretText password;
    bool show = false;
    uint32_t field_id = 0;  // the toolkit's id of the password field
};

struct OrganizerState {
    std::optional<size_t> selected;
    std::optional<std::string> error;
    std::optional<PasswordForm> form;
};

enum class OrganizerActionKind : uint8_t { Add = 0, Edit = 1, Delete = 2, Move = 3, SaveForm = 4, CancelForm = 5 };
struct OrganizerAction {
    OrganizerActionKind kind = OrganizerActionKind::CancelForm;
    size_t index = 0;
    bool up = false;
};

// Whether the form's Save can be pressed: a label that is not only white space and a password.
bool form_complete(const PasswordForm& form);

// Applies the password dialog's answer. True when a new default password was set, after which the
// window's previews and thumbnails are made again. `outermost_archive` is the archive the window
// shows (none while it shows a folder).
bool apply_password_answer(const PasswordAnswer& answer, std::optional<PasswordDialogState>& dialog,
                           std::optional<OrganizerState>& organizer, app::AppShared& shared, Keychain& keychain,
                           const std::optional<std::filesystem::path>& outermost_archive);

// Applies an action of the organizer or its form; the settings are saved after every change of the
// saved-password list.
void apply_organizer_action(const OrganizerAction& action, std::optional<OrganizerState>& organizer,
                            app::AppShared& shared, Keychain& keychain);

}  // namespace vitrine::passwords
