// WebP through libwebp, which scales while it decodes. Animated files are not decoded.
#include <webp/decode.h>

#include "vitrine/thumbs/decoders.hpp"

namespace vitrine::thumbs {

Decoded decode_webp(std::span<const uint8_t> bytes, uint32_t longest) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected("cannot start the WebP decoder");
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK)
        return std::unexpected("damaged WebP: cannot read the header");
    if (config.input.has_animation) return std::unexpected("animated WebP is not supported");
    uint32_t width = uint32_t(config.input.width), height = uint32_t(config.input.height);
    // The budget is checked on both the declared and the fitted size, before the pixel buffer
    // below is allocated.
    auto [out_width, out_height] = fitted_size(width, height, longest);
    if (auto fits = check_budget(width, height, out_width, out_height); !fits) return std::unexpected(fits.error());

    Picture picture{out_width, out_height, std::vector<uint8_t>(size_t(out_width) * out_height * 4)};
    // The scaler is switched on only when the size changes: 4000 x 3000 with longest 160 is
    // decoded straight to 160 x 120.
    if (out_width != width || out_height != height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = int(out_width);
        config.options.scaled_height = int(out_height);
    }
    config.output.colorspace = MODE_RGBA;
    // libwebp writes into the picture's own buffer, so the vector must keep its size and place
    // until WebPDecode returns. The stride of four bytes per pixel leaves no gap between rows, as
    // Picture expects.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.rgba.data();
    config.output.u.RGBA.stride = int(out_width * 4);
    config.output.u.RGBA.size = picture.rgba.size();
    VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    // Runs before the status check, so success and failure both pass through it. External memory
    // is not freed by it, so the picture keeps its pixels.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected("damaged WebP: cannot decode the picture");
    return picture;
}

}  // namespace vitrine::thumbs
