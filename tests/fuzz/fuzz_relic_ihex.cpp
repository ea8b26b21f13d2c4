// The Intel HEX reader over hostile bytes: open, then extract every entry.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_ihex) {
    fuzz_relic::open_and_extract(relic::Kind::Ihex, data, size);
    return 0;
}
