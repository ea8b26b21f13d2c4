// Text helpers shared by every window: the natural name order, the number and date texts, and the
// program's one text converter with its guess of a block's encoding. Plain functions without state,
// usable on any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vitrine {

// Names with their digit runs compared as numbers and their letters compared without case.
std::weak_ordering natural_cmp(std::string_view a, std::string_view b);

// The text without the white space (space, tab, line breaks, form feed, vertical tab) at its ends.
inline std::string_view trim(std::string_view text) {
    constexpr std::string_view SPACE = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// 1234567 as "1,234,567".
std::string format_thousands(uint64_t value);

// A byte count with its unit, the one size text of every window: "1023 B", "1.5 KB", "100 KB", up to
// "PB" (a value under 100 keeps one decimal, rounded to the nearest, so it can read "100.0").
std::string format_size(uint64_t bytes);

// The time in the system's local time zone as "05.03.2024 14:07"; "?" for a time the calendar
// conversion cannot represent.
std::string format_local_time(std::chrono::system_clock::time_point time);

// The encodings text is shown or searched in. The first four are what the guess can answer.
enum class TextEncoding : uint8_t { Utf8, Utf16Le, Utf16Be, Windows1252, Windows1250, Windows1251, Windows1254, Ibm866 };

// The encoding's usual label ("UTF-8", "windows-1252", "IBM866").
std::string_view encoding_label(TextEncoding encoding);

// The encoding to show bytes in when the user has chosen none: a byte-order mark, UTF-16 told by its
// zero bytes, else UTF-8 when the bytes are UTF-8 (or a long block cut inside its last character),
// else windows-1252. Never fails.
TextEncoding detect_text_encoding(std::span<const uint8_t> bytes);

// The length of the valid UTF-8 at the start of the bytes; `cut` tells whether what follows it is only
// the start of a sequence that the end of the bytes interrupted.
size_t valid_utf8_prefix(std::span<const uint8_t> bytes, bool& cut);

// What becomes of a byte that a single-byte code page leaves without a character: U+FFFD as for any
// invalid sequence, or, as browsers label pages, the C1 control of the byte's own value.
enum class UndefinedBytes : uint8_t { Replace, C1Controls };

// The bytes as UTF-8. Each invalid or unfinished sequence becomes U+FFFD; a byte-order mark is
// decoded like any other character.
std::string decode_text(std::span<const uint8_t> bytes, TextEncoding encoding,
                        UndefinedBytes undefined = UndefinedBytes::Replace);
// The same, appended to `out`: text decoded in parts that meet at a character boundary.
void append_text(std::string& out, std::span<const uint8_t> bytes, TextEncoding encoding,
                 UndefinedBytes undefined = UndefinedBytes::Replace);

}  // namespace vitrine
