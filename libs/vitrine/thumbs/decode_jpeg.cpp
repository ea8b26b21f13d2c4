// JPEG through TurboJPEG, which decodes at 1/2 to 1/8 scale: a big photo becomes a thumbnail without
// ever being decoded at full size.
#include <turbojpeg.h>

#include <memory>

#include "vitrine/thumbs/decoders.hpp"

namespace vitrine::thumbs {

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Whether the first frame header is progressive: libjpeg keeps a progressive picture's coefficients
// at full size whatever the output scale, so its budget is the full size.
bool is_progressive(std::span<const uint8_t> bytes) {
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xff) return false;
        uint8_t marker = bytes[at + 1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            return marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
        if (marker == 0xd9 || marker == 0xda) return false;
        at += 2 + ((size_t(bytes[at + 2]) << 8) | bytes[at + 3]);
    }
    return false;
}

std::string error_text(void* handle) { return std::string("damaged JPEG: ") + tjGetErrorStr2(handle); }

}  // namespace

Decoded decode_jpeg(std::span<const uint8_t> bytes, uint32_t longest) {
    std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
    if (!handle) return std::unexpected("cannot start the JPEG decoder");
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0)
        return std::unexpected(error_text(handle.get()));
    if (width <= 0 || height <= 0) return std::unexpected("image has no pixels");

    // The strongest reduction that still leaves at least the fitted size.
    auto [fit_width, fit_height] = fitted_size(uint32_t(width), uint32_t(height), longest);
    int factor_count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factor_count);
    int out_width = width, out_height = height;
    for (int i = 0; factors && i < factor_count; ++i) {
        if (factors[i].num > factors[i].denom) continue;
        int w = TJSCALED(width, factors[i]), h = TJSCALED(height, factors[i]);
        if (uint32_t(w) >= fit_width && uint32_t(h) >= fit_height &&
            uint64_t(w) * h < uint64_t(out_width) * out_height) {
            out_width = w;
            out_height = h;
        }
    }
    bool progressive = is_progressive(bytes);
    if (auto fits = check_budget(uint32_t(width), uint32_t(height), progressive ? uint32_t(width) : uint32_t(out_width),
                                 progressive ? uint32_t(height) : uint32_t(out_height));
        !fits)
        return std::unexpected(fits.error());

    bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    Picture picture{uint32_t(out_width), uint32_t(out_height),
                    std::vector<uint8_t>(size_t(out_width) * out_height * 4)};
    // A warning (corrupt or truncated data) is a damaged file too: no half-grey picture passes as one.
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), picture.rgba.data(), out_width, 0, out_height,
                      cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0)
        return std::unexpected(error_text(handle.get()));
    if (cmyk) {
        // Stored inverted, as Adobe writes CMYK: each value is already 255 minus the ink.
        for (size_t i = 0; i < picture.rgba.size(); i += 4) {
            uint32_t k = picture.rgba[i + 3];
            for (size_t c = 0; c < 3; ++c) picture.rgba[i + c] = uint8_t((picture.rgba[i + c] * k + 127) / 255);
            picture.rgba[i + 3] = 255;
        }
    }
    return picture;
}

}  // namespace vitrine::thumbs
