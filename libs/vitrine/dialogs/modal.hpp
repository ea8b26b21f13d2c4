// The frame of a window's modal dialogs: a backdrop over the whole window that takes its clicks, and
// the dialog centred above it. Modals drawn later in a frame lie above earlier ones.
#pragma once

#include "vitrine/palette.hpp"

namespace vitrine::dialogs {

struct ModalFrame {
    bool dismissed = false;  // a click on the backdrop, or Escape while this is the topmost modal
};

// Draws the backdrop and begins the dialog window `id` with a body `width` points wide; the caller
// draws the body and then calls end_modal. `topmost` marks the last modal of the frame: it has the
// keyboard, and Escape closes it.
ModalFrame begin_modal(const char* id, float width, bool topmost);
void end_modal();

// Called in a window that fits its content, before it ends: asks for another frame when the content
// drawn in this one differs from what the window took its size from (the previous frame's), so that
// a dialog whose content grows, an error line say, does not stay cut until the pointer next moves.
void redraw_until_fitted();

}  // namespace vitrine::dialogs

namespace vitrine::dialogs {

// A box around what is drawn between begin_box and end_box, over the full width left: the fill, a
// 1-point border, the corner radius and the inner margin in points. Drawn behind its content once
// the content's height is known, so it fits windows that size themselves to what they hold.
struct BoxStyle {
    Color fill, border;
    float rounding = 8, margin = 8;
};
void begin_box(const BoxStyle& style);
void end_box();

}  // namespace vitrine::dialogs
