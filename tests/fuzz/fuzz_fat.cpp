// The FAT opener over hostile bytes, followed by serving every entry.
#include <cstddef>
#include <cstdint>

#include "fuzz_fs_harness.hpp"
#include "relic/fat/fat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_fs::open_and_serve(relic::fat::open_volume, data, size);
    return 0;
}
