// What the dialogs host decides when a quick view's content arrives: how to show it, and the name
// of its picture's texture.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vitrine::dialogs {

enum class ViewKind : uint8_t { Text = 0, Binary = 1, Image = 2, Media = 3 };

// Only the first 8192 bytes are looked at for the text/binary decision.
inline constexpr size_t TEXT_SNIFF_BYTES = 8192;
// Content up to this size is shown whole.
inline constexpr uint64_t SMALL_CONTENT_BYTES = 2097152;

// An image when the loader sent one, media when the name is a media container's, else text or
// binary: a byte-order mark, no bytes, or no zero byte in the first 8192 make text, and so does a
// zero byte there in what reads as UTF-16.
ViewKind classify_content(std::span<const uint8_t> bytes, bool has_image, bool is_media);

// The toolkit texture of the picture of one quick view request ("qv-{request}").
std::string quick_view_texture_name(uint64_t request);

}  // namespace vitrine::dialogs
