// Decoding pictures for thumbnails, the preview and the quick view: the format is recognised from the
// bytes, the picture decoded by the maintained library of its format and shrunk to fit a square.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vitrine::thumbs {

// 8-bit RGBA, not premultiplied, rows top-down; width and height are at least 1.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// What a hostile header may make a decoder allocate: no side above MAX_SIDE, and no decode above
// MAX_PIXELS once the decoder's own scaling (JPEG's 1/2..1/8, WebP's rescaler) is applied.
inline constexpr uint32_t MAX_SIDE = 32768;
inline constexpr uint64_t MAX_PIXELS = uint64_t(8192) * 8192;
inline constexpr const char* TOO_LARGE = "image is too large";

// The size a width x height picture takes to fit a longest x longest square: unchanged when it fits,
// else both sides scaled by min(n / w, n / h), rounded, each at least 1.
std::pair<uint32_t, uint32_t> fitted_size(uint32_t width, uint32_t height, uint32_t longest);

// Decodes PNG, JPEG, GIF (first frame), BMP, TIFF (first page), WebP or ICO (its largest image) and
// shrinks the picture with a box filter to fit longest x longest. The error is a text for the user.
std::expected<Picture, std::string> decode_fitted(std::span<const uint8_t> bytes, uint32_t longest);

// Averages the source pixels that fall into each target pixel, weighting colours by their alpha so
// that transparent pixels lend no colour. width and height are at most the picture's.
Picture box_shrink(const Picture& source, uint32_t width, uint32_t height);

}  // namespace vitrine::thumbs
