// Colours of the interface: the 17-colour window palette the panels and dialogs draw with, and the
// toolkit style of the dark and the light theme.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>

namespace vitrine {

struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
    ImU32 packed() const { return IM_COL32(r, g, b, a); }
    ImVec4 vec() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
    // The colour at factor of its strength: what multiplying every channel of a premultiplied colour
    // by the factor gives, here where the toolkit blends with straight alpha (only alpha scales).
    Color faded(float factor) const;
};

// Entries by role: 0 chrome fill (toolbar, path bar, status bar), 1 content fill, 2 hover fill,
// 3 pressed fill, 4 border, 5 strong border, 6 text field fill, 7 text, 8 weak text, 9 selection fill,
// 10 accent, 11 text on the accent, 12 purple, 13 blue, 14 green, 15 amber, 16 error.
struct WindowPalette {
    std::array<Color, 17> entries;
    Color operator[](size_t index) const { return entries[index]; }
};

const WindowPalette& window_palette(bool dark);

// A widget state's look: fill, border (width 0 for none) and text stroke.
struct WidgetLook {
    Color fill;
    float border_width = 0;
    Color border;
    float text_width = 1.0f;
    Color text;
};

// The theme's visuals. The toolkit draws no shadows, so the two shadows are kept for the code that
// paints its own.
struct Shadow {
    float offset_x = 0, offset_y = 0, blur = 0, spread = 0;
    Color color;
};

struct ThemeVisuals {
    bool dark = true;
    Color panel_fill, window_fill;
    float window_border_width = 1.0f;
    Color window_border;
    float window_rounding = 12, menu_rounding = 8, widget_rounding = 8;
    Shadow window_shadow, popup_shadow;
    Color text_field_fill, deepest_fill, faint_fill, code_fill, hyperlink, selection_fill;
    float selection_border_width = 1.0f;
    Color selection_border;
    WidgetLook non_interactive, inactive, hovered, pressed, menu_open;
};

const ThemeVisuals& theme_visuals(bool dark);

}  // namespace vitrine
