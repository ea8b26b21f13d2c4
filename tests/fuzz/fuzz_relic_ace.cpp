// The ACE reader over hostile bytes: open, list and extract every member.
#include "fuzz_relic_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_relic::open_and_extract(relic::Kind::Ace, data, size);
    return 0;
}
