// The compound-file reader over hostile bytes: open, then extract every stream in one batch.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_cfb) {
    fuzz_relic::open_and_extract(relic::Kind::Compound, data, size);
    return 0;
}
