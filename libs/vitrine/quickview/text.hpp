// The quick view's text: the encoding choices of its menu, the decoding of one page (a character cut
// by a page boundary shown whole on the later page), and the page's lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vitrine/text.hpp"

namespace vitrine::quickview {

// The menu's choices, in menu order; Auto shows the encoding detected on the first page.
enum class EncodingChoice : uint8_t {
    Auto = 0,
    Utf8,
    Utf16Le,
    Utf16Be,
    Western1252,
    Turkish1254,
    Cyrillic1251,
    Dos866
};
inline constexpr uint8_t ENCODING_CHOICES = 8;

// "Auto", "UTF-8", "UTF-16 LE", ..., "DOS (866)".
std::string_view encoding_choice_label(EncodingChoice choice);
// The decoder of a choice: Auto takes the detected encoding, UTF-8 while none is known.
TextEncoding decoder_for(EncodingChoice choice, std::optional<TextEncoding> detected);

struct DecodedText {
    std::string text;
    std::string_view encoding;  // the standard name of the decoder used ("UTF-16LE", "windows-1252")
};

// The page as text. `preceding` are the up to 4 bytes before the page: a character whose first bytes
// lie there is decoded whole here; with `more`, a character cut off at the end is left to the next
// page. A byte-order mark selects its own decoder whatever was chosen and is not shown. Malformed
// sequences become U+FFFD; single-byte code pages give their undefined bytes as C1 controls.
DecodedText decode_text(std::span<const uint8_t> page, std::span<const uint8_t> preceding, TextEncoding decoder,
                        bool more);

// The lines of a text: each ends at LF, a CR before it dropped, no empty line after a final LF; TABs
// become four spaces.
std::vector<std::string> split_lines(std::string_view text);
// The text with its TABs as four spaces.
std::string expand_tabs(std::string_view text);

}  // namespace vitrine::quickview
