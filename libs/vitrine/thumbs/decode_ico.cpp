// ICO: the largest of its images, which is a PNG or a headerless bitmap (a DIB whose height counts the
// colour rows and the transparency mask's rows).
#include <cstring>

#include "vitrine/thumbs/decoders.hpp"

namespace vitrine::thumbs {

namespace {

void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Gives the DIB the file header of a BMP, with the height of its colour rows alone, and applies the
// mask's transparency to what the BMP decoder made of it.
Decoded decode_dib(std::span<const uint8_t> dib) {
    if (dib.size() < 40) return std::unexpected("damaged ICO: bitmap header cut short");
    uint32_t header_size = le32(dib, 0), bits = le16(dib, 14), compression = le32(dib, 16), used = le32(dib, 32);
    int32_t width = int32_t(le32(dib, 4)), stacked_height = int32_t(le32(dib, 8));
    if (header_size < 40 || header_size > dib.size() || width <= 0 || stacked_height < 2)
        return std::unexpected("damaged ICO: bitmap header");
    uint32_t height = uint32_t(stacked_height) / 2;
    uint64_t palette_bytes = bits <= 8 ? uint64_t(used ? used : 1u << bits) * 4 : 0;
    uint64_t masks_bytes = compression == 3 && header_size == 40 ? 12 : 0;
    uint64_t pixels_at = header_size + palette_bytes + masks_bytes;
    if (pixels_at > dib.size() || bits == 0 || bits > 32) return std::unexpected("damaged ICO: bitmap header");

    std::vector<uint8_t> bmp(14 + dib.size());
    bmp[0] = 'B';
    bmp[1] = 'M';
    put_le32(bmp, 2, uint32_t(bmp.size()));
    put_le32(bmp, 10, uint32_t(14 + pixels_at));
    std::memcpy(bmp.data() + 14, dib.data(), dib.size());
    put_le32(bmp, 14 + 8, height);
    auto picture = decode_bmp(bmp);
    if (!picture || bits == 32) return picture;  // 32-bit images carry their own alpha

    uint64_t colour_stride = (uint64_t(width) * bits + 31) / 32 * 4, mask_stride = (uint64_t(width) + 31) / 32 * 4;
    uint64_t mask_at = pixels_at + colour_stride * height;
    if (mask_at + mask_stride * height > dib.size()) return picture;  // no mask: opaque
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* mask = dib.data() + mask_at + mask_stride * row;
        uint8_t* out = picture->rgba.data() + size_t(height - 1 - row) * size_t(width) * 4;
        for (uint32_t x = 0; x < uint32_t(width); ++x)
            if (mask[x / 8] & (0x80 >> (x % 8))) out[size_t(x) * 4 + 3] = 0;
    }
    return picture;
}

}  // namespace

Decoded decode_ico(std::span<const uint8_t> bytes) {
    if (bytes.size() < 6) return std::unexpected("damaged ICO: header cut short");
    uint32_t count = le16(bytes, 4);
    if (count == 0 || 6 + uint64_t(count) * 16 > bytes.size()) return std::unexpected("damaged ICO: directory");
    // The largest image wins; among equal sizes the deepest colour.
    size_t best = 0;
    uint64_t best_rank = 0;
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = 6 + size_t(i) * 16;
        uint64_t w = bytes[at] ? bytes[at] : 256, h = bytes[at + 1] ? bytes[at + 1] : 256;
        uint64_t rank = (w * h) << 8 | std::min<uint32_t>(le16(bytes, at + 6), 255);
        if (rank > best_rank) {
            best_rank = rank;
            best = at;
        }
    }
    uint64_t size = le32(bytes, best + 8), offset = le32(bytes, best + 12);
    if (offset >= bytes.size() || size > bytes.size() - offset || size == 0)
        return std::unexpected("damaged ICO: directory");
    auto image = bytes.subspan(size_t(offset), size_t(size));
    if (image.size() >= 8 && std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(image);
    return decode_dib(image);
}

}  // namespace vitrine::thumbs
