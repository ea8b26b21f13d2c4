/*
 * Converts text between UTF-16LE bytes and UTF-8, one code point at a time. Malformed input does
 * not stop a conversion: a replacement character goes out and decoding resumes just after the unit
 * or byte at fault.
 */
#include "containers/sevenz/unicode.hpp"

namespace containers::sevenz {
namespace {

template <class Out>
void put_utf8(Out& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// One code point from UTF-8 at s[i], advancing i; invalid sequences give U+FFFD and skip one byte.
uint32_t next_utf8(std::span<const uint8_t> s, size_t& i) {
    const uint8_t b = s[i];
    // The top bits of the lead byte give the length: E2 shifted right by 4 is 14, so three bytes.
    // A stray continuation byte, or F8 and above, gives 0.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The smallest code point each length may carry. C0 80 would decode to 0, which is below 0x80,
    // so it is refused as overlong.
    static constexpr uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

}  // namespace

std::string utf16le_to_utf8(std::span<const uint8_t> s) {
    std::string out;
    out.reserve(s.size() / 2);
    // Stepping by whole units drops an odd last byte.
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        uint32_t u = s[i] | (s[i + 1] << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < s.size()) {
            uint32_t lo = s[i + 2] | (s[i + 3] << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // For D83D DE00, 0x3D shifted left by 10 is 0xF400; adding 0x200 and 0x10000 gives
                // U+1F600.
                put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        put_utf8(out, u);
    }
    return out;
}

codecs::SecureBytes utf8_to_utf16le(std::span<const uint8_t> s) {
    codecs::SecureBytes out;
    // Covers the worst case, in which each input byte becomes a two-byte unit of its own.
    out.reserve(s.size() * 2 + 4);
    auto unit = [&out](uint32_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = next_utf8(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

}  // namespace containers::sevenz
