// UTF-8 checks shared by every library and the stub: what counts as valid (no overlong forms, no
// surrogates, nothing past U+10FFFF), and the lossy conversion shown for names that are not.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace codecs {

bool is_valid_utf8(std::span<const uint8_t> bytes);
inline bool is_valid_utf8(std::string_view text) {
    return is_valid_utf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
// The bytes as UTF-8, each byte that starts no valid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);
inline std::string utf8_lossy(std::string_view text) {
    return utf8_lossy(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace codecs
