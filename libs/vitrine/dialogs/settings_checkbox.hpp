// The checkbox of the settings pages, with the mixed mark the file-types page shows for a group whose
// members differ.
#pragma once

namespace vitrine::dialogs {

// Draws the checkbox; true in the frame in which a click toggled the value. While `mixed` is set the
// box shows the mixed mark whatever the value; a click still toggles it (mixed and false becomes true).
bool settings_checkbox(bool& value, bool mixed, const char* label);

}  // namespace vitrine::dialogs
