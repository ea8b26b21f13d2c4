// The dialog states of one window that the dialogs host keeps: a state that is present, or a flag
// that is set, means that dialog is open. The window's notice is beside them in the window.
#pragma once

#include <optional>

#include "vitrine/passwords/state.hpp"

namespace vitrine::dialogs {

struct WindowDialogs {
    std::optional<passwords::PasswordDialogState> password_dialog;
    std::optional<passwords::OrganizerState> organizer;
    bool wizard = false, repair = false, archive_information = false, settings = false, about = false;
};

}  // namespace vitrine::dialogs
