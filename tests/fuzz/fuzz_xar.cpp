// The Xar reader over hostile bytes: open, then extract every entry in one batch.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_xar) {
    fuzz_relic::open_and_extract(relic::Kind::Xar, data, size);
    return 0;
}
