// The ext opener over hostile bytes (journal replay included), followed by a batch extraction of
// every entry.
#include <cstddef>
#include <cstdint>

#include "fuzz_relic_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_relic::open_and_extract(relic::Kind::Ext, data, size);
    return 0;
}
