// Hostile input for the PpmdH decoder.
#include "fuzz_codec_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_codec::run(codecs::Method::PpmdH, data, size, 5);
    return 0;
}
