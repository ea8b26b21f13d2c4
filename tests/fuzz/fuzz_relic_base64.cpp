// The Base64 reader over hostile bytes: open, then extract every entry.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_base64) {
    fuzz_relic::open_and_extract(relic::Kind::Base64, data, size);
    return 0;
}
