// The InstallShield 3 reader over hostile bytes: open, then extract every entry.
#include "fuzz_relic_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_relic::open_and_extract(relic::Kind::Is3, data, size);
    return 0;
}
