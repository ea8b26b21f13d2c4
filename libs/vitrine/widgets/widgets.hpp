// Small widgets every window shares: the shake of a field after a wrong password, the confirming
// button, the segmented choice, and the forgetting of a closed password field.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vitrine/palette.hpp"

namespace vitrine::widgets {

// The resize callback of an ImGui text input (ImGuiInputTextFlags_CallbackResize) that edits the
// std::string its user data points to.
int resize_string(ImGuiInputTextCallbackData* data);

// The horizontal offset t seconds into the shake: a decaying sine for 0.45 s, then 0.
float shake_offset_at(double t);

// The offset of a shake that started at start_time (the toolkit clock); 0 without a start. Asks
// for another frame while the shake moves.
float shake_offset(std::optional<double> start_time);

// The accent colours of the confirming button in the dark and the light theme.
struct AccentColors {
    Color fill, label;
};
AccentColors accent_colors(bool dark);

// A confirming button ("OK", "Unlock", ...) on the accent fill; true when clicked.
bool accent_button(const char* label);

struct SegmentOption {
    uint8_t value;
    std::string label;
};

struct SegmentColors {
    Color selected_fill, hover, selected_text, text;
};

// A row of segments, one per option; a click on another option than the current one makes it the
// current one and sets changed.
void segmented_choice(std::span<const SegmentOption> options, uint8_t& current, const SegmentColors& colors,
                      bool& changed);

// The next item, a text field, takes the keyboard. It has it a frame or two later, and what is typed
// meanwhile goes to it.
void focus_field_here();

// Wipes the toolkit's own copy of a text field's contents (its editing state, initial text and undo
// record) and lets go of the field; called when a password field closes.
void forget_text_field(ImGuiID id);

// Wipes the toolkit's text-editing state whichever field holds it, and the typed characters it has
// not taken yet; called before a window's toolkit context goes, which frees them unwiped (a window
// closed while its password dialog shows).
void forget_all_text_fields();

// Wipes what the toolkit's text-editing state holds beyond the text of the field it now edits: the
// unused room of its buffers and of its undo record, where an earlier field's longer text stays
// behind when another field takes the state over.
void scrub_text_state();

}  // namespace vitrine::widgets
