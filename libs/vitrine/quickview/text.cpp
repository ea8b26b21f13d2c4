#include "vitrine/quickview/text.hpp"

#include <array>

namespace vitrine::quickview {

namespace {

bool is_high_surrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

uint16_t code_unit(std::span<const uint8_t> b, size_t at, bool little_endian) {
    return little_endian ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8))
                         : static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

}  // namespace

std::string_view encoding_choice_label(EncodingChoice choice) {
    static constexpr std::array<std::string_view, ENCODING_CHOICES> labels{
        "Auto", "UTF-8", "UTF-16 LE", "UTF-16 BE", "Western (1252)", "Turkish (1254)", "Cyrillic (1251)", "DOS (866)"};
    auto index = static_cast<size_t>(choice);
    return index < labels.size() ? labels[index] : labels[0];
}

TextEncoding decoder_for(EncodingChoice choice, std::optional<TextEncoding> detected) {
    switch (choice) {
        case EncodingChoice::Auto: return detected.value_or(TextEncoding::Utf8);
        case EncodingChoice::Utf8: return TextEncoding::Utf8;
        case EncodingChoice::Utf16Le: return TextEncoding::Utf16Le;
        case EncodingChoice::Utf16Be: return TextEncoding::Utf16Be;
        case EncodingChoice::Western1252: return TextEncoding::Windows1252;
        case EncodingChoice::Turkish1254: return TextEncoding::Windows1254;
        case EncodingChoice::Cyrillic1251: return TextEncoding::Windows1251;
        case EncodingChoice::Dos866: return TextEncoding::Ibm866;
    }
    return TextEncoding::Utf8;
}

DecodedText decode_text(std::span<const uint8_t> page, std::span<const uint8_t> preceding, TextEncoding decoder,
                        bool more) {
    std::vector<uint8_t> joined;
    joined.reserve(preceding.size() + page.size());
    joined.insert(joined.end(), preceding.begin(), preceding.end());
    joined.insert(joined.end(), page.begin(), page.end());
    std::span<const uint8_t> b(joined);
    size_t start = preceding.size(), end = b.size();

    if (decoder == TextEncoding::Utf8) {
        while (start > 0 && start < end && b[start] >= 0x80 && b[start] <= 0xBF) --start;
        if (more) {
            bool cut = false;
            size_t valid = valid_utf8_prefix(b.subspan(start, end - start), cut);
            if (cut) end = start + valid;
        }
    } else if (decoder == TextEncoding::Utf16Le || decoder == TextEncoding::Utf16Be) {
        bool le = decoder == TextEncoding::Utf16Le;
        if (preceding.size() >= 2 && page.size() >= 2 && is_high_surrogate(code_unit(b, start - 2, le)) &&
            is_low_surrogate(code_unit(b, start, le)))
            start -= 2;
        if (more && end - start >= 2 && is_high_surrogate(code_unit(b, end - 2, le))) end -= 2;
    }

    std::span<const uint8_t> text = b.subspan(start, end - start);
    if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
        decoder = TextEncoding::Utf8;
        text = text.subspan(3);
    } else if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
        decoder = TextEncoding::Utf16Le;
        text = text.subspan(2);
    } else if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
        decoder = TextEncoding::Utf16Be;
        text = text.subspan(2);
    }
    return {vitrine::decode_text(text, decoder, UndefinedBytes::C1Controls), encoding_label(decoder)};
}

std::string expand_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\t') out += "    ";
        else out.push_back(c);
    }
    return out;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        size_t stop = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(at, stop - at);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(expand_tabs(line));
        if (lf == std::string_view::npos) break;
        at = lf + 1;
    }
    return lines;
}

}  // namespace vitrine::quickview
