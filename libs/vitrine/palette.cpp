#include "vitrine/palette.hpp"

#include <algorithm>
#include <cmath>

namespace vitrine {

namespace {

constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return Color{r, g, b, 255}; }
constexpr Color black(uint8_t alpha) { return Color{0, 0, 0, alpha}; }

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

ThemeVisuals make_dark() {
    ThemeVisuals v;
    v.dark = true;
    v.panel_fill = rgb(17, 18, 20);
    v.window_fill = rgb(23, 24, 27);
    v.window_border = rgb(42, 43, 49);
    v.window_shadow = {0, 8, 24, 0, black(110)};
    v.popup_shadow = {0, 4, 16, 0, black(90)};
    v.text_field_fill = rgb(13, 14, 16);
    v.deepest_fill = rgb(23, 24, 27);
    v.faint_fill = rgb(26, 27, 31);
    v.code_fill = rgb(34, 35, 40);
    v.hyperlink = rgb(91, 155, 255);
    v.selection_fill = rgb(46, 38, 69);
    v.selection_border = rgb(181, 123, 255);
    Color text = rgb(232, 232, 236);
    v.non_interactive = {rgb(23, 24, 27), 1.0f, rgb(42, 43, 49), 1.0f, text};
    v.inactive = {rgb(34, 35, 40), 0.0f, Color{}, 1.0f, text};
    v.hovered = {rgb(43, 44, 50), 1.0f, rgb(59, 60, 69), 1.5f, text};
    v.pressed = {rgb(46, 38, 69), 1.0f, rgb(181, 123, 255), 1.5f, text};
    v.menu_open = {rgb(34, 35, 40), 1.0f, rgb(42, 43, 49), 1.0f, text};
    return v;
}

ThemeVisuals make_light() {
    ThemeVisuals v;
    v.dark = false;
    v.panel_fill = rgb(246, 246, 248);
    v.window_fill = rgb(255, 255, 255);
    v.window_border = rgb(225, 225, 232);
    v.window_shadow = {0, 8, 24, 0, black(40)};
    v.popup_shadow = {0, 4, 16, 0, black(30)};
    v.text_field_fill = rgb(247, 247, 250);
    v.deepest_fill = rgb(255, 255, 255);
    v.faint_fill = rgb(249, 249, 251);
    v.code_fill = rgb(237, 237, 242);
    v.hyperlink = rgb(37, 99, 235);
    v.selection_fill = rgb(236, 228, 253);
    v.selection_border = rgb(139, 63, 232);
    Color text = rgb(24, 24, 27);
    v.non_interactive = {rgb(255, 255, 255), 1.0f, rgb(225, 225, 232), 1.0f, text};
    v.inactive = {rgb(237, 237, 242), 0.0f, Color{}, 1.0f, text};
    v.hovered = {rgb(226, 226, 233), 1.0f, rgb(200, 201, 211), 1.5f, text};
    v.pressed = {rgb(236, 228, 253), 1.0f, rgb(139, 63, 232), 1.5f, text};
    v.menu_open = {rgb(237, 237, 242), 1.0f, rgb(225, 225, 232), 1.0f, text};
    return v;
}

uint8_t scale_channel(uint8_t channel, float factor) {
    return static_cast<uint8_t>(std::lround(std::clamp(channel * factor, 0.0f, 255.0f)));
}

}  // namespace

Color Color::faded(float factor) const { return Color{r, g, b, scale_channel(a, factor)}; }

const WindowPalette& window_palette(bool dark) { return dark ? dark_palette : light_palette; }

const ThemeVisuals& theme_visuals(bool dark) {
    static const ThemeVisuals dark_visuals = make_dark();
    static const ThemeVisuals light_visuals = make_light();
    return dark ? dark_visuals : light_visuals;
}

}  // namespace vitrine
