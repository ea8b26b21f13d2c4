// The program's logo as a texture of each native window, decoded once per toolkit context and shared
// by the About window, the start page and the job window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vitrine::host {
class Host;
}

namespace vitrine {

struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // rows top-down, 4 bytes a pixel
};

// Decodes a PNG and reduces it to fit within max_side x max_side keeping its aspect ratio (each side
// rounded, at least 1); none when the data is no PNG or is damaged. Sizes are checked before the
// pixels are allocated.
std::optional<RgbaImage> decode_png_fitted(std::span<const uint8_t> png, uint32_t max_side);

// The logo's texture of the current toolkit context at size x size points: "zarnik-logo", 256 x 256
// pixels, made on first use and kept while the context lives. A texture id of 0 when it could not be
// made (nothing is drawn then).
struct LogoImage {
    uint64_t texture = 0;
    float size = 0;  // points, square
};
LogoImage logo_texture(host::Host& host, float size);

// Draws the logo at size x size points at the cursor.
void draw_logo(host::Host& host, float size);

}  // namespace vitrine
