// The archive information window's content for the innermost open archive.
#pragma once

#include <string_view>

#include "vitrine/palette.hpp"
#include "vitrine/viewer/level.hpp"

namespace vitrine::dialogs {

// The grid of rows, the ratio bar, the notes and the comment; scrolls when taller than the window.
void info_window_content(const WindowPalette& palette, const viewer::ArchiveLevel& level);
// One row of the grid: the label in the muted colour, then the value.
void info_row(const WindowPalette& palette, std::string_view label, std::string_view value);

}  // namespace vitrine::dialogs
