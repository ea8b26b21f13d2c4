// The virtual-disk openers over hostile bytes; the first byte chooses the format.
#include <cstddef>
#include <cstdint>

#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_vdisk) {
    if (size == 0) return 0;
    static constexpr relic::Kind kinds[] = {relic::Kind::Vhd, relic::Kind::Vhdx, relic::Kind::Vdi, relic::Kind::Vmdk,
                                            relic::Kind::Qcow};
    fuzz_relic::open_and_extract(kinds[data[0] % 5], data + 1, size - 1);
    return 0;
}
