// The Apple Archive reader over hostile bytes: open, then extract every entry in one batch.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_aar) {
    fuzz_relic::open_and_extract(relic::Kind::Aar, data, size);
    return 0;
}
