// The Compact Pro reader over hostile bytes: open, then extract every entry.
#include "fuzz_relic_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_relic::open_and_extract(relic::Kind::Cpt, data, size);
    return 0;
}
