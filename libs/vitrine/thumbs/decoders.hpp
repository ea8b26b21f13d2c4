// The per-format decoders behind decode_fitted. Each checks the size its header declares against the
// pixel budget before it allocates, and may give a picture larger than the wanted size (decode_fitted
// shrinks it) but never one smaller than the fitted size when the format can scale while decoding.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "vitrine/thumbs/picture.hpp"

namespace vitrine::thumbs {

using Decoded = std::expected<Picture, std::string>;

// Little-endian numbers at a byte offset of a header the caller has checked is long enough.
inline uint32_t le16(std::span<const uint8_t> b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
inline uint32_t le32(std::span<const uint8_t> b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Fails with TOO_LARGE when the declared size breaks the budget (decoded is the size after the
// decoder's own scaling), or when a side is zero, with "image has no pixels".
std::expected<void, std::string> check_budget(uint64_t width, uint64_t height, uint64_t decoded_width,
                                              uint64_t decoded_height);
inline std::expected<void, std::string> check_budget(uint64_t width, uint64_t height) {
    return check_budget(width, height, width, height);
}

Decoded decode_png(std::span<const uint8_t> bytes);
Decoded decode_jpeg(std::span<const uint8_t> bytes, uint32_t longest);
Decoded decode_gif(std::span<const uint8_t> bytes);
Decoded decode_bmp(std::span<const uint8_t> bytes);
Decoded decode_tiff(std::span<const uint8_t> bytes);
Decoded decode_webp(std::span<const uint8_t> bytes, uint32_t longest);
Decoded decode_ico(std::span<const uint8_t> bytes);

// Turns premultiplied RGBA into straight RGBA in place.
void unpremultiply(std::span<uint8_t> rgba);

}  // namespace vitrine::thumbs
