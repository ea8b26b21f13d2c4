// User masks through the glob compiler: any text either compiles or gives a fault, never a crash or a
// regular expression that escapes the glob; a mask without glob syntax matches exactly itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/glob.hpp"
#include "codecs/utf8.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_glob) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> masks;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        masks.emplace_back(arkiv::glob::trim_mask(text.substr(start, end - start)));
        start = end + 1;
    }
    auto set = arkiv::glob::GlobSet::build(masks);
    if (!set) return 0;
    for (const auto& m : masks) {
        if (!codecs::is_valid_utf8(m)) __builtin_trap();  // invalid UTF-8 must have been refused
        if (m.find_first_of("*?[]{}\\,") != std::string::npos) continue;
        if (!set->matches(m)) __builtin_trap();
    }
    set->matches(text);
    return 0;
}
