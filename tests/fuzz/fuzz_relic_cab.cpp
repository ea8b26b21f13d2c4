// The cabinet opener over hostile bytes, followed by a batch extraction of every entry.
#include <cstddef>
#include <cstdint>

#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_cab) {
    fuzz_relic::open_and_extract(relic::Kind::Cab, data, size);
    return 0;
}
