// The NSIS reader over hostile bytes: the first header search, header and solid-block decoding,
// the script's commands and names, then every entry extracted.
#include "fuzz_relic_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_relic::open_and_extract(relic::Kind::Nsis, data, size);
    return 0;
}
