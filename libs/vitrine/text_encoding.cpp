// The text converter and the guess of a block's encoding. The code pages go through glibc's iconv,
// whose tables are the published ones; UTF-8 is checked and UTF-16 converted by our own code (iconv's
// UTF-8 lets invalid leads through, and its UTF-16 goes the long way round through UCS-4).
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>

#include "codecs/utf8.hpp"
#include "vitrine/text.hpp"

namespace vitrine {

namespace {

struct EncodingInfo {
    std::string_view label;
    const char* iconv_name;  // the code pages' converter; the Unicode forms are converted here
};

EncodingInfo info(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8: return {"UTF-8", "UTF-8"};
        case TextEncoding::Utf16Le: return {"UTF-16LE", "UTF-16LE"};
        case TextEncoding::Utf16Be: return {"UTF-16BE", "UTF-16BE"};
        case TextEncoding::Windows1252: return {"windows-1252", "CP1252"};
        case TextEncoding::Windows1250: return {"windows-1250", "CP1250"};
        case TextEncoding::Windows1251: return {"windows-1251", "CP1251"};
        case TextEncoding::Windows1254: return {"windows-1254", "CP1254"};
        case TextEncoding::Ibm866: return {"IBM866", "IBM866"};
    }
    return {"UTF-8", "UTF-8"};
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

void append_c1_control(std::string& out, uint8_t byte) {
    // U+0080..U+00FF in UTF-8: C2 or C3 followed by the low six bits.
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
}

// The UTF-8 sequence that starts at bytes[at]: the length its lead byte announces (0 for a byte that
// cannot lead) and how many of its bytes, from the lead on, are what a valid sequence has there.
struct Sequence {
    size_t length, fitting;
};
Sequence inspect_utf8(std::span<const uint8_t> bytes, size_t at) {
    uint8_t lead = bytes[at];
    if (lead < 0x80) return {1, 1};
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else return {0, 0};
    size_t k = 1;
    for (; k < length && at + k < bytes.size(); ++k) {
        uint8_t next = bytes[at + k];
        bool fits = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        if (!fits) break;
    }
    return {length, k};
}

// UTF-8 checked by the rules above rather than by iconv, whose UTF-8 decoder lets leads above F4
// through and so would give invalid UTF-8 back: each maximal invalid part becomes one U+FFFD.
void append_utf8_checked(std::string& out, std::span<const uint8_t> bytes) {
    out.reserve(out.size() + bytes.size());
    size_t i = 0, n = bytes.size();
    while (i < n) {
        bool cut = false;
        size_t valid = valid_utf8_prefix(bytes.subspan(i), cut);
        out.append(reinterpret_cast<const char*>(bytes.data() + i), valid);
        i += valid;
        if (i == n) break;
        out += replacement;
        i += std::max<size_t>(inspect_utf8(bytes, i).fitting, 1);
    }
}

}  // namespace

size_t valid_utf8_prefix(std::span<const uint8_t> bytes, bool& cut) {
    cut = false;
    size_t i = 0, n = bytes.size();
    const uint8_t* data = bytes.data();
    while (i < n) {
        if (data[i] < 0x80) {  // ASCII, most of a text, needs no look at its neighbours
            ++i;
            continue;
        }
        Sequence sequence = inspect_utf8(bytes, i);
        if (sequence.length != 0 && sequence.fitting == sequence.length) {
            i += sequence.length;
            continue;
        }
        cut = sequence.fitting > 0 && i + sequence.fitting == n;
        return i;
    }
    return n;
}

std::string_view encoding_label(TextEncoding encoding) { return info(encoding).label; }

TextEncoding detect_text_encoding(std::span<const uint8_t> bytes) {
    size_t n = bytes.size();
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return TextEncoding::Utf8;
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return TextEncoding::Utf16Le;
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return TextEncoding::Utf16Be;
    if (n >= 8) {
        size_t m = std::min<size_t>(n, 4096), even_zeros = 0, odd_zeros = 0;
        for (size_t i = 0; i < m; ++i)
            if (bytes[i] == 0) ++(i % 2 == 0 ? even_zeros : odd_zeros);
        if (even_zeros == 0 && odd_zeros > m / 4) return TextEncoding::Utf16Le;
        if (even_zeros > m / 4 && odd_zeros == 0) return TextEncoding::Utf16Be;
    }
    bool cut = false;
    size_t valid = valid_utf8_prefix(bytes, cut);
    if (valid == n || (cut && n >= 4096)) return TextEncoding::Utf8;
    return TextEncoding::Windows1252;
}

void append_text(std::string& out, std::span<const uint8_t> bytes, TextEncoding encoding, UndefinedBytes undefined) {
    if (bytes.empty()) return;
    if (encoding == TextEncoding::Utf8) return append_utf8_checked(out, bytes);
    if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) {
        // An unfinished end (a lone byte, a high surrogate cut off) is one sequence.
        if (codecs::append_utf16_as_utf8(out, bytes, encoding == TextEncoding::Utf16Be) < bytes.size())
            out += replacement;
        return;
    }
    EncodingInfo encoding_info = info(encoding);
    iconv_t converter = iconv_open("UTF-8", encoding_info.iconv_name);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        // glibc always has these converters; without one every byte is shown as unreadable.
        for (size_t i = 0; i < bytes.size(); ++i) out += replacement;
        return;
    }
    std::array<char, 16384> chunk;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    size_t in_left = bytes.size();
    out.reserve(out.size() + std::min<size_t>(bytes.size() * 2, bytes.size() + (64u << 20)));
    while (in_left > 0) {
        char* to = chunk.data();
        size_t to_left = chunk.size();
        size_t done = iconv(converter, &in, &in_left, &to, &to_left);
        out.append(chunk.data(), chunk.size() - to_left);
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ: a byte without a character; a single-byte table has no unfinished sequences.
        if (undefined == UndefinedBytes::C1Controls) append_c1_control(out, static_cast<uint8_t>(*in));
        else out += replacement;
        ++in;
        --in_left;
    }
    iconv_close(converter);
}

std::string decode_text(std::span<const uint8_t> bytes, TextEncoding encoding, UndefinedBytes undefined) {
    std::string out;
    append_text(out, bytes, encoding, undefined);
    return out;
}

}  // namespace vitrine
