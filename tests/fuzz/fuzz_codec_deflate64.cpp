// Hostile input for the Deflate64 decoder.
#include "fuzz_codec_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_codec_deflate64) {
    fuzz_codec::run(codecs::Method::Deflate64, data, size, 0);
    return 0;
}
