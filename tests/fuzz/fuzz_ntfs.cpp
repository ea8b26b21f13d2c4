// The NTFS opener over hostile bytes, followed by a batch extraction of every stream.
#include <cstddef>
#include <cstdint>

#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_ntfs) {
    fuzz_relic::open_and_extract(relic::Kind::Ntfs, data, size);
    return 0;
}
