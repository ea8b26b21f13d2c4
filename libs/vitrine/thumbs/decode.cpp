/*
 * Turns the bytes of an image file into an RGBA picture whose longer side is at most a requested
 * length. decode_fitted picks a decoder by the leading bytes, passes a failure on as it came, and
 * averages a larger result down with box_shrink to the size fitted_size gives. The size check is
 * separate so that a decoder can refuse an image before it allocates pixels. Colour is not
 * premultiplied by alpha between these steps.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vitrine/thumbs/decoders.hpp"
#include "vitrine/thumbs/picture.hpp"

namespace vitrine::thumbs {

namespace {

bool starts_with(std::span<const uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

std::expected<void, std::string> check_budget(uint64_t width, uint64_t height, uint64_t decoded_width,
                                              uint64_t decoded_height) {
    if (width == 0 || height == 0 || decoded_width == 0 || decoded_height == 0)
        return std::unexpected("image has no pixels");
    // The sides are those of the source but the area is that of the decoded picture, so a JPEG
    // decoded at a reduced scale may have more than MAX_PIXELS in its file.
    if (width > MAX_SIDE || height > MAX_SIDE || decoded_width * decoded_height > MAX_PIXELS)
        return std::unexpected(TOO_LARGE);
    return {};
}

void unpremultiply(std::span<uint8_t> rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        uint32_t a = rgba[i + 3];
        if (a == 255) continue;
        // Adding a / 2 rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // The cap covers a colour above its alpha, which would not fit a byte.
        for (size_t c = 0; c < 3; ++c)
            rgba[i + c] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (rgba[i + c] * 255u + a / 2) / a));
    }
}

std::pair<uint32_t, uint32_t> fitted_size(uint32_t width, uint32_t height, uint32_t longest) {
    if (width <= longest && height <= longest) return {width, height};
    double r = std::min(double(longest) / width, double(longest) / height);
    // At longest 100, a 10000 x 10 picture has r = 0.01 and a height that rounds to 0; the floor
    // of 1 keeps a row.
    auto side = [&](uint32_t v) { return std::max<uint32_t>(1, uint32_t(std::lround(v * r))); };
    return {side(width), side(height)};
}

Picture box_shrink(const Picture& source, uint32_t width, uint32_t height) {
    Picture out{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    // Column spans are the same for every target row: computed once.
    std::vector<uint32_t> x_from(width + 1);
    // Ten columns shrunk to four start at 0, 2, 5, 7 and end at 10. The target must not exceed the
    // source on either side, or a span is empty and count below is 0.
    for (uint32_t x = 0; x <= width; ++x) x_from[x] = uint32_t(uint64_t(x) * source.width / width);
    std::vector<uint64_t> sums(size_t(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t y0 = uint32_t(uint64_t(y) * source.height / height);
        uint32_t y1 = uint32_t(uint64_t(y + 1) * source.height / height);
        std::fill(sums.begin(), sums.end(), 0);
        for (uint32_t sy = y0; sy < y1; ++sy) {
            const uint8_t* row = source.rgba.data() + size_t(sy) * source.width * 4;
            for (uint32_t x = 0; x < width; ++x) {
                uint64_t* s = &sums[size_t(x) * 4];
                for (uint32_t sx = x_from[x]; sx < x_from[x + 1]; ++sx) {
                    const uint8_t* p = row + size_t(sx) * 4;
                    uint32_t a = p[3];
                    // Weighted by alpha, so the colour stored under transparent pixels does not
                    // bleed in: opaque red beside a clear pixel averages to pure red at alpha 128.
                    s[0] += p[0] * a;
                    s[1] += p[1] * a;
                    s[2] += p[2] * a;
                    s[3] += a;
                }
            }
        }
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t* s = &sums[size_t(x) * 4];
            uint64_t count = uint64_t(x_from[x + 1] - x_from[x]) * (y1 - y0);
            uint8_t* o = out.rgba.data() + (size_t(y) * width + x) * 4;
            for (size_t c = 0; c < 3; ++c) o[c] = s[3] ? uint8_t((s[c] + s[3] / 2) / s[3]) : 0;
            o[3] = uint8_t((s[3] + count / 2) / count);
        }
    }
    return out;
}

std::expected<Picture, std::string> decode_fitted(std::span<const uint8_t> bytes, uint32_t longest) {
    longest = std::max<uint32_t>(longest, 1);
    std::expected<Picture, std::string> decoded;
    // Signatures containing zero bytes carry an explicit length, since a plain literal would end
    // at its first zero and match too much.
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) decoded = decode_png(bytes);
    else if (starts_with(bytes, "\xff\xd8\xff")) decoded = decode_jpeg(bytes, longest);
    else if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) decoded = decode_gif(bytes);
    else if (starts_with(bytes, "BM")) decoded = decode_bmp(bytes);
    else if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)))
        decoded = decode_tiff(bytes);
    else if (starts_with(bytes, "RIFF") && bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
        decoded = decode_webp(bytes, longest);
    else if (starts_with(bytes, std::string_view("\0\0\1\0", 4))) decoded = decode_ico(bytes);
    else return std::unexpected("unrecognised image format");
    if (!decoded) return decoded;
    auto [width, height] = fitted_size(decoded->width, decoded->height, longest);
    if (width == decoded->width && height == decoded->height) return decoded;
    return box_shrink(*decoded, width, height);
}

}  // namespace vitrine::thumbs
