// macOS: the system's symbol and wide-coverage fonts at their fixed places; the toolkit's own fonts
// are the base of proportional and monospace text.
#include "osbridge/appearance.hpp"

namespace osbridge::appearance {

std::optional<bool> system_prefers_dark() { return std::nullopt; }

SystemFonts system_fonts() {
    SystemFonts fonts;
    fonts.fallbacks = {"/System/Library/Fonts/Apple Symbols.ttf",
                       "/System/Library/Fonts/Supplemental/Arial Unicode.ttf"};
    return fonts;
}

}  // namespace osbridge::appearance
