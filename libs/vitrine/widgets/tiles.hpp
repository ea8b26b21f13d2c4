// The start page's quick-action tile and the hover highlight it is drawn with.
#pragma once

#include <imgui.h>

#include "vitrine/palette.hpp"

namespace vitrine::widgets {

// The toolkit's eased value of "hovered or focused" for the item last drawn, 0 to 1 over `seconds`.
float hover_amount(bool hovered_or_focused, ImGuiID id, float seconds);

// A 160 x 64 point tile with an icon in its colour and a label; true when clicked or activated
// from the keyboard.
bool action_tile(const char* glyph, const char* label, Color colour, const WindowPalette& palette);

}  // namespace vitrine::widgets
