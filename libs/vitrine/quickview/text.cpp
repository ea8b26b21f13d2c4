#include "vitrine/quickview/text.hpp"

#include <algorithm>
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
    // The page is read where it lies. Only a character its start cuts is joined, from its bytes in
    // `preceding` and on the page, into `head`; the rest of the page (`body`) starts at a character
    // boundary, so decoding the two one after the other is decoding them joined.
    std::vector<uint8_t> head;
    std::span<const uint8_t> body = page;
    auto join_head = [&](size_t back, size_t into_page) {
        head.assign(preceding.end() - static_cast<std::ptrdiff_t>(back), preceding.end());
        head.insert(head.end(), page.begin(), page.begin() + static_cast<std::ptrdiff_t>(into_page));
        body = page.subspan(into_page);
    };
    auto continuation = [](uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; };

    if (decoder == TextEncoding::Utf8) {
        if (!preceding.empty() && !page.empty() && continuation(page[0])) {
            // Back to the lead byte; a lead is followed by three continuation bytes at most.
            size_t back = 1;
            while (back < preceding.size() && continuation(preceding[preceding.size() - back])) ++back;
            size_t into_page = 1;
            while (into_page < std::min<size_t>(page.size(), 3) && continuation(page[into_page])) ++into_page;
            join_head(back, into_page);
        }
        if (more) {
            // A character the page's end cuts is left to the next page, unless the text has gone
            // wrong before it.
            bool cut = false;
            size_t valid = valid_utf8_prefix(head, cut);
            if (valid == head.size()) {
                valid = valid_utf8_prefix(body, cut);
                if (cut) body = body.first(valid);
            } else if (cut && body.empty()) {
                head.resize(valid);
            }
        }
    } else if (decoder == TextEncoding::Utf16Le || decoder == TextEncoding::Utf16Be) {
        bool le = decoder == TextEncoding::Utf16Le;
        if (preceding.size() >= 2 && page.size() >= 2 &&
            is_high_surrogate(code_unit(preceding, preceding.size() - 2, le)) &&
            is_low_surrogate(code_unit(page, 0, le)))
            join_head(2, 2);
        if (more && body.size() >= 2 && is_high_surrogate(code_unit(body, body.size() - 2, le)))
            body = body.first(body.size() - 2);
    }

    // A byte-order mark at the text's start (which a head can hold only as UTF-8's, cut by the page's).
    std::span<const uint8_t> first = head.empty() ? body : std::span<const uint8_t>(head);
    size_t mark = 0;
    if (first.size() >= 3 && first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF) {
        decoder = TextEncoding::Utf8;
        mark = 3;
    } else if (first.size() >= 2 && first[0] == 0xFF && first[1] == 0xFE) {
        decoder = TextEncoding::Utf16Le;
        mark = 2;
    } else if (first.size() >= 2 && first[0] == 0xFE && first[1] == 0xFF) {
        decoder = TextEncoding::Utf16Be;
        mark = 2;
    }
    std::string text;
    if (head.empty()) {
        append_text(text, body.subspan(mark), decoder, UndefinedBytes::C1Controls);
    } else {
        append_text(text, std::span<const uint8_t>(head).subspan(mark), decoder, UndefinedBytes::C1Controls);
        append_text(text, body, decoder, UndefinedBytes::C1Controls);
    }
    return {std::move(text), encoding_label(decoder)};
}

std::string expand_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0;;) {
        const size_t tab = text.find('\t', at);
        out.append(text.substr(at, tab - at));
        if (tab == std::string_view::npos) return out;
        out += "    ";
        at = tab + 1;
    }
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
