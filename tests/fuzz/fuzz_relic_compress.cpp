// The .Z reader over hostile bytes: open, then extract the entry.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_compress) {
    fuzz_relic::open_and_extract(relic::Kind::Compress, data, size);
    return 0;
}
