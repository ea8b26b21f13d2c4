// The large toolbar button: an icon above a short label, a highlight that fades in while pointed at.
#pragma once

#include <imgui.h>

#include <vector>

#include "vitrine/palette.hpp"
#include "vitrine/viewer/action.hpp"

namespace vitrine::widgets {

// Seconds the highlight takes to fade in or out, and how strongly a disabled button is drawn.
inline constexpr float toolbar_fade_seconds = 0.12f;
inline constexpr float toolbar_disabled_strength = 0.35f;

// The font the toolbar draws its glyphs and labels in: the host's body text with the icon font, or
// the toolkit's own font in a frame without a host (headless).
ImFont* toolbar_font();

// Moves a fade value towards 1 (on) or 0 (off) by the frame's share of the fade time.
float step_fade(float value, bool on, float delta_seconds);

// Draws one 70 x 58 point button; appends `action` to `clicked` when an enabled button is clicked.
void toolbar_button(std::vector<viewer::Action>& clicked, const char* icon, const char* label, Color color,
                    bool enabled, viewer::Action action);

}  // namespace vitrine::widgets
