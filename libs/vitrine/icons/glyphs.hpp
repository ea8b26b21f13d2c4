// The glyph and colour that show an item's kind next to its name.
#pragma once

#include <string>
#include <string_view>

#include "vitrine/palette.hpp"

namespace vitrine::icons {

struct Glyph {
    std::string text;  // one icon-font character, UTF-8
    Color color;
    bool operator==(const Glyph&) const = default;
};

Glyph glyph_for_name(std::string_view name, bool is_folder, const WindowPalette& palette);

// The lock drawn beside the name of an encrypted item.
inline constexpr const char* LOCK = "\xee\x8c\x88";  // U+E308 lock-simple

}  // namespace vitrine::icons
