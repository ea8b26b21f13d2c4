// The NSIS reader over hostile bytes: the first header search, header and solid-block decoding,
// the script's commands and names, then every entry extracted.
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_relic_nsis) {
    fuzz_relic::open_and_extract(relic::Kind::Nsis, data, size);
    return 0;
}
