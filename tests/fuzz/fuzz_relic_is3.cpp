// The InstallShield 3 reader over hostile bytes: open, then extract every entry.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_is3) {
    fuzz_relic::open_and_extract(relic::Kind::Is3, data, size);
    return 0;
}
