#include "codecs/utf8.hpp"

#include "codecs/bytes.hpp"

namespace codecs {

std::optional<DecodedCodePoint> decode_utf8(std::span<const uint8_t> s, size_t at) {
    const uint8_t c = s[at];
    if (c < 0x80) return DecodedCodePoint{c, 1};
    size_t n;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    else return std::nullopt;
    if (s.size() - at <= n) return std::nullopt;
    for (size_t k = 1; k <= n; ++k) {
        if ((s[at + k] & 0xC0) != 0x80) return std::nullopt;
        cp = cp << 6 | (s[at + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t MIN[4] = {0, 0x80, 0x800, 0x10000};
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
            ++i;
        }
    }
    return out;
}

std::string utf16le_to_utf8(std::span<const uint8_t> s) {
    std::string out;
    out.reserve(s.size() / 2);
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        char32_t u = le16(s.data() + i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < s.size()) {
            const char32_t lo = le16(s.data() + i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, u);  // an unpaired surrogate becomes U+FFFD there
    }
    return out;
}

SecureBytes utf8_to_utf16le(std::span<const uint8_t> s, InvalidUtf8 invalid) {
    SecureBytes out;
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
            cp = invalid == InvalidUtf8::Latin1 ? char32_t(s[i]) : REPLACEMENT_CHARACTER;
            ++i;
        }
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

}  // namespace codecs
