// The ext opener over hostile bytes (journal replay included), followed by serving every entry.
#include <cstddef>
#include <cstdint>

#include "fuzz_fs_harness.hpp"
#include "fuzz_target.hpp"
#include "relic/ext/ext.hpp"

FUZZ_TARGET(fuzz_ext) {
    fuzz_fs::open_and_serve(relic::ext::open_volume, data, size);
    return 0;
}
