// The interface's fonts: five text styles built from the proportional and monospace families, the
// icon font merged into proportional text, and the filled icon family of its own.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vitrine {

enum class TextStyle : uint8_t { Small, Body, Button, Heading, Monospace };

constexpr float text_style_points(TextStyle style) {
    switch (style) {
        case TextStyle::Small: return 11.5f;
        case TextStyle::Body: return 13.5f;
        case TextStyle::Button: return 13.5f;
        case TextStyle::Heading: return 18.0f;
        case TextStyle::Monospace: return 12.5f;
    }
    return 13.5f;
}

// One font of a family: its data stays alive as long as the atlas that uses it.
struct FontFace {
    std::string name;  // "phosphor", "phosphor-fill", "system:{path}#{face}", or a base font's path
    std::vector<uint8_t> owned;
    std::span<const uint8_t> data;
};

// The families as ordered lists of faces, first face first.
struct FontFamilies {
    std::vector<FontFace> faces;
    std::vector<size_t> proportional, monospace, phosphor, phosphor_fill;
};

// Reads the system fonts and assembles the families; a font file that is missing, not a regular file
// or unreadable is left out without a message.
FontFamilies load_font_families();

// Adds `name` to the faces (data borrowed) and makes its named family a copy of the proportional one
// with the new face at position 1 (0 when the proportional family is empty), replacing an existing
// family of that name.
void install_icon_font(FontFamilies& families, const std::string& name, std::span<const uint8_t> data);

// The fonts built into the atlas for one pixel scale (pixels per point).
struct FontSet {
    std::array<ImFont*, 5> styles{};
    ImFont* icon_fill = nullptr;  // the "phosphor-fill" family at body size
    float pixel_scale = 1.0f;
    ImFont* operator[](TextStyle style) const { return styles[static_cast<size_t>(style)]; }
};

// Clears the atlas and builds every text style into it.
FontSet build_fonts(ImFontAtlas& atlas, const FontFamilies& families, float pixel_scale);

}  // namespace vitrine
