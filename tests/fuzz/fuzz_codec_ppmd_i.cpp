// Hostile input for the PpmdI decoder.
#include "fuzz_codec_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_codec_ppmd_i) {
    fuzz_codec::run(codecs::Method::PpmdI, data, size, 0);
    return 0;
}
