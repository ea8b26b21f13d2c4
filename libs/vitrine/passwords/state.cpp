/*
 * Turns the answers of the password dialogs into changes of the session default, the
 * saved-password list and the keychain. The dialog and the organizer live in optionals that the
 * caller owns: the drawing edits them, the apply functions act on them, and resetting one closes
 * it. A list row holds a label and an id, while its secret lies in the keychain under that id. A
 * secret is therefore stored before its row is added or renamed, and row positions are checked
 * against the list before use, as they may be out of date.
 */
#include "vitrine/passwords/state.hpp"

#include <fmt/format.h>
#include <cmath>
#include <utility>

#include "vitrine/app/shared.hpp"

namespace vitrine::passwords {

namespace {

// Printable ASCII without letters and digits: 15 + 7 + 6 + 4 signs and the space make the 33 that
// password_strength adds to the pool.
bool is_punctuation(unsigned char c) {
    return c == ' ' || (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// Returns a view into the given text, which has to outlive it. Only ASCII blanks are cut.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    size_t first = text.find_first_not_of(blanks);
    // Text of blanks only ends here, before the length below is worked out from positions that do
    // not exist.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void save_settings(app::AppShared& shared) { shared.settings.save(shared.settings_error); }

std::string keychain_error(const std::string& message) { return fmt::format("Keychain error: {}", message); }

}  // namespace

// Estimates bits as log2 of the pool of possible characters times the length. "abc123" has a pool
// of 26 + 10 = 36, about 5.17 bits for each of 6 characters, so 31 bits and "Fair". Words and
// repetitions are not looked for.
Strength password_strength(std::string_view password) {
    if (password.empty()) return {0, ""};
    bool lower = false, upper = false, digit = false, punctuation = false, non_ascii = false;
    size_t characters = 0;
    for (char ch : password) {
        auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) ++characters;  // continuation bytes belong to the character before
        lower |= c >= 'a' && c <= 'z';
        upper |= c >= 'A' && c <= 'Z';
        digit |= c >= '0' && c <= '9';
        punctuation |= is_punctuation(c);
        non_ascii |= c >= 0x80;
    }
    unsigned pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (punctuation ? 33 : 0);
    // Control characters alone leave the pool at 0, whose logarithm is minus infinity; the floor
    // of 2 counts them as one bit each.
    if (non_ascii) pool += 100;
    else if (pool < 2) pool = 2;
    double bits = std::log2(static_cast<double>(pool)) * static_cast<double>(characters);
    // A limit belongs to the level above it: exactly 28 bits is already "Fair".
    if (bits < 28) return {1, "Weak"};
    if (bits < 40) return {2, "Fair"};
    if (bits < 60) return {3, "Good"};
    return {4, "Strong"};
}

PasswordDialogState open_password_dialog(const app::AppShared& shared) {
    PasswordDialogState dialog;
    if (const auto& current = shared.default_password) {
        dialog.password.assign(current->password.view());
        // Filling the confirmation too makes the texts match at once, so the options can be
        // changed without typing the password again.
        dialog.confirmation.assign(current->password.view());
        dialog.encrypt_names = current->encrypt_names;
        dialog.zip_crypto = current->zip_legacy;
        dialog.all_archives = current->for_all_archives;
    }
    return dialog;
}

bool texts_match(const PasswordDialogState& dialog) {
    return dialog.show || dialog.password.view() == dialog.confirmation.view();
}

// The password is not trimmed, so one made of spaces counts.
bool form_complete(const PasswordForm& form) { return !trim(form.label).empty() && !form.password.empty(); }

bool apply_password_answer(const PasswordAnswer& answer, std::optional<PasswordDialogState>& dialog,
                           std::optional<OrganizerState>& organizer, app::AppShared& shared, Keychain& keychain,
                           const std::optional<std::filesystem::path>& outermost_archive) {
    if (!dialog) return false;
    switch (answer.kind) {
        case PasswordAnswerKind::Save: {
            // Saving an empty password removes the default. This comes before the comparison, so
            // the confirmation plays no part.
            if (dialog->password.empty()) {
                shared.default_password.reset();
                dialog.reset();
                return false;
            }
            if (!texts_match(*dialog)) {
                dialog->error = "Passwords do not match";
                return false;
            }
            // The old default's buffer is wiped as it goes, before the new one is made.
            shared.default_password.reset();
            // Copies what it needs out of the dialog, so the dialog may only be reset afterwards.
            shared.default_password =
                app::DefaultPassword{dialog->password.password(), outermost_archive, dialog->encrypt_names,
                                     dialog->zip_crypto, dialog->all_archives};
            shared.default_password_failed.clear();
            dialog.reset();
            return true;
        }
        case PasswordAnswerKind::RemoveDefault:
            shared.default_password.reset();
            dialog.reset();
            return false;
        case PasswordAnswerKind::Cancel: dialog.reset(); return false;
        case PasswordAnswerKind::Organize:
            // An organizer that is already open keeps its selection and its form.
            if (!organizer) organizer.emplace();
            return false;
        case PasswordAnswerKind::UseSaved: {
            const auto& saved = shared.settings.saved_passwords;
            if (answer.index >= saved.size()) return false;
            // Three outcomes: a failed read, a read that found no item, and a secret. Only the
            // last changes the texts, and the session default stays as it was until Save.
            auto secret = keychain.get(saved[answer.index].id);
            if (!secret) dialog->error = keychain_error(secret.error());
            else if (!*secret) dialog->error = "This saved password is missing from the keychain";
            else {
                dialog->password.assign((*secret)->view());
                dialog->confirmation.assign((*secret)->view());
                dialog->error.reset();
            }
            return false;
        }
    }
    return false;
}

void apply_organizer_action(const OrganizerAction& action, std::optional<OrganizerState>& organizer,
                            app::AppShared& shared, Keychain& keychain) {
    if (!organizer) return;
    auto& saved = shared.settings.saved_passwords;
    size_t i = action.index;
    switch (action.kind) {
        case OrganizerActionKind::Add:
            organizer->form.reset();
            // A suggestion from the count: with two saved, "Password 3". It may repeat an existing
            // label, which does no harm because the id tells the entries apart.
            organizer->form.emplace().label = fmt::format("Password {}", saved.size() + 1);
            return;
        case OrganizerActionKind::Edit: {
            if (i >= saved.size()) return;
            PasswordForm form;
            form.editing = i;
            form.label = saved[i].label;
            // A missing item or a failed read gives an empty field, without a message.
            if (auto secret = keychain.get(saved[i].id); secret && *secret) form.password.assign((*secret)->view());
            organizer->form = std::move(form);
            return;
        }
        case OrganizerActionKind::Delete: {
            if (i >= saved.size()) return;
            // Taken out before the erase, which destroys the row; the keychain still needs the id.
            std::string id = std::move(saved[i].id);
            saved.erase(saved.begin() + static_cast<std::ptrdiff_t>(i));
            // A failure here is only reported: the row stays removed and the settings are saved
            // without it.
            if (auto removed = keychain.remove(id); !removed) organizer->error = keychain_error(removed.error());
            organizer->selected.reset();
            save_settings(shared);
            return;
        }
        case OrganizerActionKind::Move: {
            if (i >= saved.size()) return;
            // The first row cannot go up nor the last one down: of three rows, row 2 moving down
            // gives 3 >= 3 and nothing is saved.
            if (action.up ? i == 0 : i + 1 >= saved.size()) return;
            size_t j = action.up ? i - 1 : i + 1;
            std::swap(saved[i], saved[j]);
            // The selection follows the moved row, so repeated presses carry the same entry along.
            organizer->selected = j;
            save_settings(shared);
            return;
        }
        case OrganizerActionKind::SaveForm: {
            if (!organizer->form) return;
            PasswordForm form = std::move(*organizer->form);
            organizer->form.reset();
            // When the edited row no longer exists, the form is saved as a new entry with a fresh
            // id.
            bool editing_row = form.editing && *form.editing < saved.size();
            std::string id = editing_row ? saved[*form.editing].id : keychain.new_id();
            // The keychain comes first: if it fails, the list is untouched and the form goes back
            // with what was typed.
            if (auto stored = keychain.set(id, form.password.view()); !stored) {
                organizer->error = keychain_error(stored.error());
                organizer->form = std::move(form);
                return;
            }
            std::string label(trim(form.label));
            if (editing_row) saved[*form.editing].label = std::move(label);
            else {
                saved.push_back(settings::SavedPassword{std::move(id), std::move(label)});
                organizer->selected = saved.size() - 1;
            }
            organizer->error.reset();
            save_settings(shared);
            return;
        }
        case OrganizerActionKind::CancelForm: organizer->form.reset(); return;
    }
    // Codes above Close form close the form too.
    organizer->form.reset();
}

}  // namespace vitrine::passwords
