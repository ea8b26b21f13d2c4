// The shrink-extract journal reader over arbitrary text. Whatever reads must write a text that reads
// back to the same journal: a rewrite after a round never damages a good journal.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "arkiv/shrink/journal.hpp"
#include "codecs/utf8.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_shrink_journal) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The loader refuses text that is not UTF-8 before it parses.
    if (!codecs::is_valid_utf8(text)) return 0;
    auto loaded = arkiv::shrink::journal::from_text(text);
    if (!loaded) return 0;
    auto written = arkiv::shrink::journal::to_text(*loaded);
    // Only offsets beyond what toml++ reads back (above 2^63 - 1) are refused; TOML strings are UTF-8.
    if (!written) return 0;
    auto again = arkiv::shrink::journal::from_text(*written);
    if (!again || !(*again == *loaded)) __builtin_trap();
    return 0;
}
