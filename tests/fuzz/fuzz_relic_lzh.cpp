// The LZH reader over hostile bytes: open, list and extract every member.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_lzh) {
    fuzz_relic::open_and_extract(relic::Kind::Lzh, data, size);
    return 0;
}
