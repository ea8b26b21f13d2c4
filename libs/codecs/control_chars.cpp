/*
 * Rewrites control characters in UTF-8 text as visible escapes and copies other bytes unchanged.
 * One pass looks at each byte, and at the one after it where a two-byte control may begin.
 */
#include "codecs/control_chars.hpp"

namespace codecs {

namespace {

void append_hex(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

}  // namespace

std::string escape_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            append_hex(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the C1 controls, which terminals also act on.
            out += "\\u{";
            append_hex(out, static_cast<unsigned char>(text[++i]));
            out += '}';
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace codecs
