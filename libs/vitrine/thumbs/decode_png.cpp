// PNG through libpng's simplified reader, which expands palettes, grey, tRNS and 16-bit samples to
// 8-bit RGBA and undoes interlacing.
#include <png.h>

#include "vitrine/thumbs/decoders.hpp"

namespace vitrine::thumbs {

Decoded decode_png(std::span<const uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reads the signature and IHDR only.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected(std::string("damaged PNG: ") + image.message);
    if (auto fits = check_budget(image.width, image.height); !fits) {
        png_image_free(&image);
        return std::unexpected(fits.error());
    }
    image.format = PNG_FORMAT_RGBA;
    Picture picture{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr))
        return std::unexpected(std::string("damaged PNG: ") + image.message);
    return picture;
}

}  // namespace vitrine::thumbs
