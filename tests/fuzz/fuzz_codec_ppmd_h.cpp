// Hostile input for the PpmdH decoder.
#include "fuzz_codec_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_codec_ppmd_h) {
    fuzz_codec::run(codecs::Method::PpmdH, data, size, 5);
    return 0;
}
