// UTF-8 shared by every library and the stub: what counts as valid (no overlong forms, no
// surrogates, nothing past U+10FFFF), the lossy conversion shown for names that are not, and the
// code point and UTF-16 conversions the archive names and passwords need.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codecs/secure.hpp"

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

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct DecodedCodePoint {
    char32_t value;
    size_t length;  // bytes of the sequence, 1 to 4
};
// The valid UTF-8 sequence that starts at bytes[at]; none when no valid one starts there (at must
// be inside bytes).
std::optional<DecodedCodePoint> decode_utf8(std::span<const uint8_t> bytes, size_t at);

// Appends the code point as UTF-8; a surrogate or a value past U+10FFFF is written as U+FFFD, so
// the output is always valid. Out is a std::string or a byte vector.
template <class Out>
void append_utf8(Out& out, char32_t cp) {
    using Byte = typename Out::value_type;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT_CHARACTER;
    if (cp < 0x80) {
        out.push_back(Byte(cp));
    } else if (cp < 0x800) {
        out.push_back(Byte(0xC0 | (cp >> 6)));
        out.push_back(Byte(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(Byte(0xE0 | (cp >> 12)));
        out.push_back(Byte(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(Byte(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(Byte(0xF0 | (cp >> 18)));
        out.push_back(Byte(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(Byte(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(Byte(0x80 | (cp & 0x3F)));
    }
}

// Appends UTF-16 as UTF-8, each unpaired surrogate as U+FFFD, and stops before an unfinished end (a
// lone last byte, or a high surrogate the bytes end after): the number of bytes it took.
size_t append_utf16_as_utf8(std::string& out, std::span<const uint8_t> utf16, bool big_endian);
// UTF-16LE to UTF-8, up to an odd trailing byte; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::span<const uint8_t> utf16le);

// What a byte that starts no valid UTF-8 sequence becomes in UTF-16.
enum class InvalidUtf8 : uint8_t {
    Replace,  // U+FFFD
    Latin1,   // the code unit of the byte's own value, as tools that take such text for Latin-1 do
};
// UTF-8 to UTF-16LE in zeroing storage: passwords go through here before their keys are derived.
SecureBytes utf8_to_utf16le(std::span<const uint8_t> utf8, InvalidUtf8 invalid = InvalidUtf8::Replace);

}  // namespace codecs
