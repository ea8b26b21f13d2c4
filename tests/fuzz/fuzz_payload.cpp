// The payload readers over hostile bytes: the first byte picks the Apple Archive selector, the rest
// is the window; everything the reader gives is drained into a bounded count.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_target.hpp"
#include "relic/payload/payload.hpp"

FUZZ_TARGET(fuzz_payload) {
    if (size == 0) return 0;
    auto source = relic::SharedSource::create(
        std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>(data + 1, data + size)));
    if (!source) return 0;
    auto reader = relic::aar::payload_reader(*source, relic::aar::Compression(data[0] % 9));
    if (!reader) return 0;
    std::vector<uint8_t> buffer(65536);
    uint64_t total = 0;
    while (total < (64u << 20)) {
        auto n = (*reader)->read(buffer);
        if (!n || *n == 0) break;
        total += *n;
    }
    return 0;
}
