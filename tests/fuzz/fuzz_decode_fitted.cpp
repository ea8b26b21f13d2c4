// Hostile pictures for the decoders behind decode_fitted: every format is recognised from the bytes,
// so one target reaches them all. A picture must come back fitted, or an error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_target.hpp"
#include "vitrine/thumbs/picture.hpp"

FUZZ_TARGET(fuzz_decode_fitted) {
    auto picture = vitrine::thumbs::decode_fitted(std::span(data, size), 160);
    if (picture && (picture->width == 0 || picture->height == 0 || picture->width > 160 || picture->height > 160 ||
                    picture->rgba.size() != size_t(picture->width) * picture->height * 4))
        std::abort();
    if (!picture && picture.error().empty()) std::abort();
    return 0;
}
