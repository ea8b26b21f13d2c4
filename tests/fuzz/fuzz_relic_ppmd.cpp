// The stand-alone PPMd reader over hostile bytes: open, then extract the entry.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_ppmd) {
    fuzz_relic::open_and_extract(relic::Kind::Ppmd, data, size);
    return 0;
}
