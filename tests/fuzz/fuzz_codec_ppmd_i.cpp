// Hostile input for the PpmdI decoder.
#include "fuzz_codec_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_codec::run(codecs::Method::PpmdI, data, size, 0);
    return 0;
}
