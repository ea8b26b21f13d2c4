/*
 * Sorts arriving content by ordered tests, the first match deciding, and names a request's
 * texture.
 */
#include "vitrine/dialogs/quick_view_content.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "vitrine/text.hpp"

namespace vitrine::dialogs {

ViewKind classify_content(std::span<const uint8_t> bytes, bool has_image, bool is_media) {
    if (has_image) return ViewKind::Image;
    if (is_media) return ViewKind::Media;
    size_t n = bytes.size();
    if (n == 0) return ViewKind::Text;
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return ViewKind::Text;
    // Comes before the search for zeros, since UTF-16 text is full of them: a little-endian "A" is
    // 41 00.
    if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return ViewKind::Text;
    // The min keeps first() within content shorter than the limit.
    std::span<const uint8_t> head = bytes.first(std::min(n, TEXT_SNIFF_BYTES));
    if (std::find(head.begin(), head.end(), uint8_t{0}) == head.end()) return ViewKind::Text;
    TextEncoding encoding = detect_text_encoding(head);
    // A zero was found, so only a UTF-16 reading still makes it text.
    return encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be ? ViewKind::Text : ViewKind::Binary;
}

std::string quick_view_texture_name(uint64_t request) { return fmt::format("qv-{}", request); }

}  // namespace vitrine::dialogs
