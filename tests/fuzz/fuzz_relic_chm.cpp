// The CHM and Help 2 readers over hostile bytes: open, list and extract every item; the first
// byte chooses the variant.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_chm) {
    if (size < 1) return 0;
    fuzz_relic::open_and_extract(data[0] & 1 ? relic::Kind::Hxs : relic::Kind::Chm, data + 1, size - 1);
    return 0;
}
