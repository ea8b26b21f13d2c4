/*
 * Converts stored name bytes to UTF-8 text. One strict validator decides for both readers: bytes
 * that pass are copied unchanged, and otherwise decode_name maps each byte through code page 437
 * while utf8_lossy keeps the good sequences and replaces the rest.
 */
#include "containers/zip/names.hpp"

namespace containers::zip {

namespace {

// Code points of bytes 0x80 to 0xFF, indexed by byte minus 0x80; lower bytes stand for themselves.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Has no four-byte form, which is enough because the table's values all lie below 0x10000. Byte
// 0x82 maps to 0x00E9 and comes out as C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

}  // namespace

bool is_valid_utf8(std::span<const uint8_t> s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
        else return false;
        // The lead byte and its n continuation bytes must all fit, so a sequence cut off at the
        // end is invalid.
        if (s.size() - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t MIN[4] = {0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the two-byte minimum 0x80, and is refused.
        if (cp < MIN[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::string cp437_to_utf8(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (uint8_t b : bytes) append_utf8(out, b < 0x80 ? char32_t(b) : char32_t(CP437_HIGH[b - 0x80]));
    return out;
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes.begin(), bytes.end());
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t c = bytes[i];
        // The lead byte only suggests a length; the validator decides. A stray continuation byte
        // gets length 1 and fails there.
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n <= bytes.size() - i && is_valid_utf8(bytes.subspan(i, n))) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Skipping one byte, not n, lets a good character right after a broken one survive: E2
            // 82 41 gives two replacement characters and then A.
            ++i;
        }
    }
    return out;
}

std::string decode_name(std::span<const uint8_t> bytes) {
    // ASCII reads the same either way, and empty input counts as valid and gives an empty string.
    if (is_valid_utf8(bytes)) return std::string(bytes.begin(), bytes.end());
    return cp437_to_utf8(bytes);
}

}  // namespace containers::zip
