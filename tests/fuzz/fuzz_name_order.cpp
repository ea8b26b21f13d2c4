// The name order and the glyph choice over arbitrary names (two per input, split at the first NUL):
// the order must be a consistent comparison, and every name gets one glyph of the icon font.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codecs/utf8.hpp"
#include "fuzz_target.hpp"
#include "vitrine/icons/glyphs.hpp"
#include "vitrine/text.hpp"

FUZZ_TARGET(fuzz_name_order) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string_view a = input.substr(0, nul), b = nul == std::string_view::npos ? "" : input.substr(nul + 1);
    // Names reach the listing as valid UTF-8.
    if (!codecs::is_valid_utf8(a) || !codecs::is_valid_utf8(b)) return 0;
    if (vitrine::natural_cmp(a, a) != 0) __builtin_trap();
    if (vitrine::natural_cmp(a, b) != (0 <=> vitrine::natural_cmp(b, a))) __builtin_trap();
    for (bool folder : {false, true})
        if (vitrine::icons::glyph_for_name(a, folder, vitrine::window_palette(folder)).text.size() != 3)
            __builtin_trap();
    return 0;
}
