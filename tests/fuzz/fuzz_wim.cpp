// The WIM opener over hostile bytes, followed by a batch extraction of every entry.
#include <cstddef>
#include <cstdint>

#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_wim) {
    fuzz_relic::open_and_extract(relic::Kind::Wim, data, size);
    return 0;
}
