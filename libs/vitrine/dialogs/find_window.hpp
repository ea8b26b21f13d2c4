// The find window's body, drawn inside its tool window over the state in vitrine/find/window.hpp.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "osbridge/volumes.hpp"
#include "vitrine/find/window.hpp"
#include "vitrine/palette.hpp"

namespace vitrine::dialogs {

// The find window's glyph, on its title and on its Find button.
inline constexpr const char* find_glyph = "\xEE\x8C\x8C";  // U+E30C

// What the frame gives the body besides the window's state.
struct FindWindowFacts {
    std::span<const find::SearchIn> choices;
    std::span<const osbridge::volumes::Volume> drives;
    std::string_view current_folder;  // display text
};

// Draws the form or the results and the bottom bar; the action the user asked for, if any.
std::optional<find::FindAction> find_window_body(find::FindWindow& window, const FindWindowFacts& facts,
                                                 const WindowPalette& palette);

}  // namespace vitrine::dialogs
