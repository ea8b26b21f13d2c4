// The NTFS opener over hostile bytes, followed by a batch extraction of every stream.
#include <cstddef>
#include <cstdint>

#include "fuzz_relic_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_relic::open_and_extract(relic::Kind::Ntfs, data, size);
    return 0;
}
