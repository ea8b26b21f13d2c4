/*
 * Checks UTF-8 and converts between it and UTF-16, replacing or reinterpreting malformed text
 * instead of failing. decode_utf8 is the strict base: the validity check, the lossy copy and the
 * conversion to UTF-16 step through their input with it and decide themselves what a refused byte
 * becomes. The other direction runs through append_utf16_as_utf8, which reports how much input it
 * used so that its caller can deal with the rest.
 */
#include "codecs/utf8.hpp"

namespace codecs {

// at must be below s.size(), as the first byte is read unchecked. E2 82 AC gives n = 2 and cp 0x2,
// 0x82, then 0x20AC, with length 3.
std::optional<DecodedCodePoint> decode_utf8(std::span<const uint8_t> s, size_t at) {
    const uint8_t c = s[at];
    if (c < 0x80) return DecodedCodePoint{c, 1};
    size_t n;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    else return std::nullopt;
    // The bytes left include the lead byte, so n continuation bytes need more than n.
    if (s.size() - at <= n) return std::nullopt;
    for (size_t k = 1; k <= n; ++k) {
        if ((s[at + k] & 0xC0) != 0x80) return std::nullopt;
        cp = cp << 6 | (s[at + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t MIN[4] = {0, 0x80, 0x800, 0x10000};
    // C0 80 would give 0, below the 0x80 that a two-byte form must reach, and is refused.
    if (cp < MIN[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return DecodedCodePoint{cp, n + 1};
}

bool is_valid_utf8(std::span<const uint8_t> s) {
    for (size_t i = 0; i < s.size();) {
        const auto cp = decode_utf8(s, i);
        if (!cp) return false;
        i += cp->length;
    }
    return true;
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes.begin(), bytes.end());
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        if (const auto cp = decode_utf8(bytes, i)) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), cp->length);
            i += cp->length;
        } else {
            append_utf8(out, REPLACEMENT_CHARACTER);
            // Moving on by a single byte still finds a valid sequence right after a bad one; a
            // cut-off E2 82 gives two replacement characters.
            ++i;
        }
    }
    return out;
}

// Returns the input bytes used, not the output length. An odd last byte and a high surrogate in
// the last whole unit are left unused.
size_t append_utf16_as_utf8(std::string& out, std::span<const uint8_t> s, bool big_endian) {
    const size_t n = s.size(), start = out.size();
    size_t i = 0;
    // Written in place (a page of text can be tens of megabytes): a code unit makes at most three
    // bytes, a surrogate pair (two units) four.
    out.resize_and_overwrite(start + n / 2 * 3, [&](char* buffer, size_t) {
        auto* to = reinterpret_cast<uint8_t*>(buffer + start);
        const uint8_t* in = s.data();
        const size_t hi = big_endian ? 0 : 1, lo = 1 - hi;
        auto unit = [&](size_t at) { return char32_t(in[at + hi]) << 8 | in[at + lo]; };
        for (; i + 1 < n; i += 2) {
            char32_t cp = unit(i);
            if (cp < 0x80) {
                *to++ = uint8_t(cp);
                continue;
            }
            if (cp < 0x800) {
                *to++ = uint8_t(0xC0 | cp >> 6);
                *to++ = uint8_t(0x80 | (cp & 0x3F));
                continue;
            }
            if (cp >= 0xD800 && cp < 0xDC00) {
                if (i + 3 >= n) break;  // the pair's second unit is not here
                const char32_t low = unit(i + 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    *to++ = uint8_t(0xF0 | cp >> 18);
                    *to++ = uint8_t(0x80 | ((cp >> 12) & 0x3F));
                    *to++ = uint8_t(0x80 | ((cp >> 6) & 0x3F));
                    *to++ = uint8_t(0x80 | (cp & 0x3F));
                    i += 2;
                    continue;
                }
                // Replaces the high surrogate alone; the unit after it is decoded on its own in
                // the next round.
                cp = REPLACEMENT_CHARACTER;
            } else if (cp >= 0xDC00 && cp < 0xE000) {
                cp = REPLACEMENT_CHARACTER;
            }
            *to++ = uint8_t(0xE0 | cp >> 12);
            *to++ = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            *to++ = uint8_t(0x80 | (cp & 0x3F));
        }
        // The new length counts the text that was already in the string, since buffer points to
        // its beginning.
        return size_t(reinterpret_cast<char*>(to) - buffer);
    });
    return i;
}

// A rest of one byte is dropped silently; 2 or 3 bytes mean a high surrogate was left over.
std::string utf16le_to_utf8(std::span<const uint8_t> s) {
    std::string out;
    // A high surrogate at the end, with or without an odd byte after it, is unpaired.
    if (s.size() - append_utf16_as_utf8(out, s, false) >= 2) append_utf8(out, REPLACEMENT_CHARACTER);
    return out;
}

SecureBytes utf8_to_utf16le(std::span<const uint8_t> s, InvalidUtf8 invalid) {
    SecureBytes out;
    // A byte makes at most one two-byte unit, and a four-byte sequence makes two units, so the
    // vector never has to reallocate.
    out.reserve(s.size() * 2 + 4);
    auto unit = [&out](char32_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (const auto decoded = decode_utf8(s, i)) {
            cp = decoded->value;
            i += decoded->length;
        } else {
            // Latin1 takes the byte as its own code point, so a stray E9 becomes E9 00.
            cp = invalid == InvalidUtf8::Latin1 ? char32_t(s[i]) : REPLACEMENT_CHARACTER;
            ++i;
        }
        if (cp >= 0x10000) {
            // 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give D83D
            // DE00.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

}  // namespace codecs
