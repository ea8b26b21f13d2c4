// The settings reader over arbitrary text. Whatever loads must write a document that loads again to
// the same record and writes the same text: a save never turns good settings into a damaged file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codecs/utf8.hpp"
#include "fuzz_target.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/settings/writer.hpp"

FUZZ_TARGET(fuzz_settings) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Start-up refuses text that is not UTF-8 before it parses.
    if (!codecs::is_valid_utf8(text)) return 0;
    auto loaded = vitrine::settings::Settings::load(text);
    if (!loaded) return 0;
    auto written = vitrine::settings::to_document(*loaded);
    if (!written) __builtin_trap();
    auto again = vitrine::settings::Settings::load(*written);
    if (!again || !(*again == *loaded)) __builtin_trap();
    if (vitrine::settings::to_document(*again) != written) __builtin_trap();
    return 0;
}
