// What the drawing code of a native window asks of the host while it draws: the scale, the fonts,
// the theme, and more frames.
#pragma once

#include "vitrine/fonts.hpp"

namespace vitrine::host {

// Screen units per point in the window being drawn: sizes in points, text sizes included, are
// multiplied by it.
float ui_scale();
const FontSet& fonts();
// Whether the window being drawn uses the dark theme.
bool dark();

// Asks for a frame within 50 ms. Safe on any thread.
void request_repaint();
// Asks for a frame after the given seconds; main thread, while drawing.
void request_repaint_after(double seconds);
// For a frame that asks a text field to take the keyboard, which it has a frame or two later: what is
// typed meanwhile goes to that field. Main thread, while drawing.
void keep_typing_for_field();
// Whether a text field held the keyboard when the window's last frame ended, which is when the keys
// of this frame were pressed. (The toolkit's own flag lags a frame: a key right after Return in a
// field would look typed into it.)
bool field_had_keyboard();

}  // namespace vitrine::host
