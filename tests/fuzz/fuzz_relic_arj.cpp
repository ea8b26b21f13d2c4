// The ARJ reader over hostile bytes: open, list and extract every member.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_arj) {
    fuzz_relic::open_and_extract(relic::Kind::Arj, data, size);
    return 0;
}
