// The partition-map readers over hostile bytes: raw MBR and GPT disks, then the whole-disk map.
#include <cstddef>
#include <cstdint>

#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"
#include "relic/disk/partitions.hpp"

FUZZ_TARGET(fuzz_partmap) {
    fuzz_relic::open_and_extract(relic::Kind::Mbr, data, size);
    fuzz_relic::open_and_extract(relic::Kind::Gpt, data, size);
    auto source = relic::SharedSource::create(
        std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>(data, data + size)));
    if (source) {
        auto map = relic::disk::read_partition_map(*source);
        if (map && *map)
            for (const auto& p : **map)
                // A partition the map places past the end is kept, cut to nothing at the end.
                if (p.offset > size || p.length > size - p.offset) __builtin_trap();
    }
    return 0;
}
