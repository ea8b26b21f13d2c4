// BMP: stb_image (built with its BMP loader only) for uncompressed and bit-field files; run-length
// files, which stb_image does not read, are ours.
#include <algorithm>
#include <cstring>

#include "vitrine/thumbs/decoders.hpp"

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Weverything"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace vitrine::thumbs {

namespace {

constexpr uint32_t RLE8 = 1, RLE4 = 2;

// An RLE8 or RLE4 bitmap: palette indices in runs, with escapes for line ends, jumps and literal runs.
Decoded decode_rle(std::span<const uint8_t> bytes, uint32_t compression) {
    // 54 bytes are the 14-byte file header and a 40-byte bitmap header, which covers every fixed
    // offset read below.
    if (bytes.size() < 54) return std::unexpected("damaged BMP: header cut short");
    uint32_t header_size = le32(bytes, 14), data_at = le32(bytes, 10);
    int32_t signed_width = int32_t(le32(bytes, 18)), signed_height = int32_t(le32(bytes, 22));
    uint32_t bits = le16(bytes, 28), used = le32(bytes, 46);
    if (header_size < 40 || (compression == RLE8 && bits != 8) || (compression == RLE4 && bits != 4))
        return std::unexpected("damaged BMP: run-length header");
    // A negative height marks rows stored top first. INT32_MIN is refused because its negation
    // does not fit an int32_t.
    if (signed_width <= 0 || signed_height == 0 || signed_height == INT32_MIN)
        return std::unexpected("image has no pixels");
    uint32_t width = uint32_t(signed_width), height = uint32_t(signed_height < 0 ? -signed_height : signed_height);
    bool bottom_up = signed_height > 0;
    if (auto fits = check_budget(width, height); !fits) return std::unexpected(fits.error());

    // A count of 0 means the full palette: 16 entries at 4 bits, 256 at 8.
    uint32_t colours = used ? used : 1u << bits;
    uint64_t palette_at = 14 + uint64_t(header_size);
    // The palette's end is computed in 64 bits, so a huge header size cannot wrap around and pass.
    // After this check the palette lookups in put need no further test against the file's size.
    if (colours > 256 || palette_at + uint64_t(colours) * 4 > bytes.size() || data_at >= bytes.size())
        return std::unexpected("damaged BMP: palette");
    auto palette = bytes.subspan(size_t(palette_at), size_t(colours) * 4);
    auto data = bytes.subspan(data_at);

    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    // Clips instead of failing, so a run that crosses the right edge loses its excess and does not
    // continue on the next row. Callers count rows in file order; this turns them into picture
    // rows. An index beyond the palette falls back to entry 0, which exists because colours is at
    // least 1.
    auto put = [&](uint32_t x, uint32_t row, uint32_t index) {
        if (x >= width || row >= height) return;
        uint32_t y = bottom_up ? height - 1 - row : row;
        uint8_t* out = picture.rgba.data() + (size_t(y) * width + x) * 4;
        if (index >= colours) index = 0;
        // Palette entries are stored blue, green, red, and a fourth byte that is ignored.
        out[0] = palette[index * 4 + 2];
        out[1] = palette[index * 4 + 1];
        out[2] = palette[index * 4];
        out[3] = 255;
    };
    // Pixels the runs skip keep palette entry 0.
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t x = 0; x < width; ++x) put(x, row, 0);

    size_t at = 0;
    uint32_t x = 0, row = 0;
    // Ends at the end-of-bitmap escape or once row reaches the height, so a file that fills its
    // last row and ends that line needs no closing escape. Data that stops earlier is an error.
    while (row < height) {
        if (at + 2 > data.size()) return std::unexpected("damaged BMP: runs cut short");
        uint32_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            // An RLE4 run alternates the two halves of its byte, high half first: count 5 with
            // value 0x12 draws 1, 2, 1, 2, 1.
            for (uint32_t i = 0; i < count; ++i, ++x)
                put(x, row, compression == RLE8 ? value : (i % 2 == 0 ? value >> 4 : value & 15));
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // jump right and down
            // The two offset bytes follow the escape. A jump may land outside the picture: put
            // ignores such a column, and such a row ends the loop.
            if (at + 2 > data.size()) return std::unexpected("damaged BMP: runs cut short");
            x += data[at];
            row += data[at + 1];
            at += 2;
        } else {  // a literal run of value indices, padded to an even byte count
            // Five RLE4 indices take 3 bytes and one of padding, so at moves on by 4. The padding
            // is not part of the bounds check.
            size_t length = compression == RLE8 ? value : (value + 1) / 2;
            if (at + length > data.size()) return std::unexpected("damaged BMP: runs cut short");
            for (uint32_t i = 0; i < value; ++i, ++x) {
                uint8_t b = data[at + (compression == RLE8 ? i : i / 2)];
                put(x, row, compression == RLE8 ? b : (i % 2 == 0 ? b >> 4 : b & 15));
            }
            at += length + (length & 1);
        }
    }
    return picture;
}

}  // namespace

// Chooses the decoder by the compression field, which is only read from headers of at least 40
// bytes; shorter ones have no such field. decode_ico's bitmaps come through here too, once they
// have been given a file header.
Decoded decode_bmp(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 34) {
        uint32_t compression = le32(bytes, 30);
        if (le32(bytes, 14) >= 40 && (compression == RLE8 || compression == RLE4))
            return decode_rle(bytes, compression);
    }
    // stb_image takes the length as an int.
    if (bytes.size() > size_t(INT32_MAX)) return std::unexpected(TOO_LARGE);
    int width = 0, height = 0, channels = 0;
    // The header is read on its own first, so that the budget is checked before stb_image
    // allocates the pixels.
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels))
        return std::unexpected("damaged BMP: cannot read the header");
    if (auto fits = check_budget(uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0))); !fits)
        return std::unexpected(fits.error());
    // The last argument asks for four channels whatever the file holds, which the copy below
    // relies on.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
    if (!pixels) return std::unexpected("damaged BMP: cannot decode the picture");
    Picture picture{uint32_t(width), uint32_t(height), {}};
    // Copied because stb_image's buffer has to go back through stbi_image_free, while the picture
    // owns a vector.
    picture.rgba.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    stbi_image_free(pixels);
    return picture;
}

}  // namespace vitrine::thumbs
