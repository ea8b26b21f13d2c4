// The FAT opener over hostile bytes, followed by serving every entry.
#include <cstddef>
#include <cstdint>

#include "fuzz_fs_harness.hpp"
#include "fuzz_target.hpp"
#include "relic/fat/fat.hpp"

FUZZ_TARGET(fuzz_fat) {
    fuzz_fs::open_and_serve(relic::fat::open_volume, data, size);
    return 0;
}
