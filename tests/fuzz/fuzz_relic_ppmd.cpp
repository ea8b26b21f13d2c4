// The stand-alone PPMd reader over hostile bytes: open, then extract the entry.
#include "fuzz_relic_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_relic::open_and_extract(relic::Kind::Ppmd, data, size);
    return 0;
}
