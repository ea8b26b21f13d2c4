/*
 * Holds the light and dark colour tables and derives from each the set of colours and shadows for
 * the toolkit's style. Drawing code asks for a table and picks colours by index, or asks for the
 * derived set; both come back as references to constants that live as long as the program. A
 * colour can also be faded for disabled or weaker drawing.
 */
#include "vitrine/palette.hpp"

#include <algorithm>
#include <cmath>

namespace vitrine {

namespace {

constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return Color{r, g, b, 255}; }
constexpr Color black(uint8_t alpha) { return Color{0, 0, 0, alpha}; }

// The position is the meaning: code indexes both tables with the same numbers, for example 0 for
// panel fills and 7 for text. An entry added, removed or moved here needs the same change in the
// dark table and at every index in use.
const WindowPalette light_palette{{
    rgb(246, 246, 248), rgb(255, 255, 255), rgb(237, 237, 242), rgb(226, 226, 233), rgb(225, 225, 232),
    rgb(200, 201, 211), rgb(247, 247, 250), rgb(24, 24, 27), rgb(107, 107, 119), rgb(236, 228, 253),
    rgb(232, 149, 15), rgb(255, 255, 255), rgb(139, 63, 232), rgb(37, 99, 235), rgb(5, 150, 105),
    rgb(217, 119, 6), rgb(220, 38, 38),
}};

const WindowPalette dark_palette{{
    rgb(17, 18, 20), rgb(23, 24, 27), rgb(34, 35, 40), rgb(43, 44, 50), rgb(42, 43, 49),
    rgb(59, 60, 69), rgb(13, 14, 16), rgb(232, 232, 236), rgb(154, 155, 165), rgb(46, 38, 69),
    rgb(245, 165, 36), rgb(26, 18, 5), rgb(181, 123, 255), rgb(91, 155, 255), rgb(47, 211, 154),
    rgb(245, 179, 63), rgb(255, 107, 107),
}};

// What a theme adds to its window palette: the shadows' strength and the faintest fill.
struct ThemeExtras {
    uint8_t window_shadow_alpha, popup_shadow_alpha;
    Color faint_fill;
};

// The toolkit style takes its colours from the palette's roles, so the two themes differ only in
// their palettes and extras.
ThemeVisuals make_visuals(bool dark, const WindowPalette& p, const ThemeExtras& extras) {
    ThemeVisuals v;
    v.dark = dark;
    v.panel_fill = p[0];
    v.window_fill = p[1];
    v.window_border = p[4];
    v.window_shadow = {0, 8, 24, 0, black(extras.window_shadow_alpha)};
    v.popup_shadow = {0, 4, 16, 0, black(extras.popup_shadow_alpha)};
    v.text_field_fill = p[6];
    v.deepest_fill = p[1];
    v.faint_fill = extras.faint_fill;
    v.code_fill = p[2];
    v.hyperlink = p[13];
    v.selection_fill = p[9];
    v.selection_border = p[12];
    Color text = p[7];
    v.non_interactive = {p[1], 1.0f, p[4], 1.0f, text};
    v.inactive = {p[2], 0.0f, Color{}, 1.0f, text};
    v.hovered = {p[3], 1.0f, p[5], 1.5f, text};
    v.pressed = {p[9], 1.0f, p[12], 1.5f, text};
    v.menu_open = {p[2], 1.0f, p[4], 1.0f, text};
    return v;
}

uint8_t scale_channel(uint8_t channel, float factor) {
    return static_cast<uint8_t>(std::lround(std::clamp(channel * factor, 0.0f, 255.0f)));
}

}  // namespace

Color Color::faded(float factor) const { return Color{r, g, b, scale_channel(a, factor)}; }

const WindowPalette& window_palette(bool dark) { return dark ? dark_palette : light_palette; }

const ThemeVisuals& theme_visuals(bool dark) {
    // Both sets are built once, on the first call, whichever theme is asked for; later calls only
    // choose between them.
    static const ThemeVisuals dark_visuals = make_visuals(true, dark_palette, {110, 90, rgb(26, 27, 31)});
    static const ThemeVisuals light_visuals = make_visuals(false, light_palette, {40, 30, rgb(249, 249, 251)});
    return dark ? dark_visuals : light_visuals;
}

}  // namespace vitrine
