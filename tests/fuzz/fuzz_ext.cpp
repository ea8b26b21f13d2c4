// The ext opener over hostile bytes (journal replay included), followed by serving every entry.
#include <cstddef>
#include <cstdint>

#include "fuzz_fs_harness.hpp"
#include "relic/ext/ext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_fs::open_and_serve(relic::ext::open_volume, data, size);
    return 0;
}
