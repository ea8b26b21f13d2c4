// Hostile input for the ACE blocked decoder (mode switches, delta, EXE, sound and picture
// models): two bytes of output size in 16-byte units, then the member's packed data.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/io.hpp"
#include "fuzz_target.hpp"
#include "relic/ace/bit_reader.hpp"
#include "relic/ace/lz.hpp"
#include "relic/ace/techniques.hpp"

FUZZ_TARGET(fuzz_relic_ace_blocked) {
    if (size < 2) return 0;
    static auto window = std::make_unique<relic::ace::Window>();
    window->pos = 0;
    window->total = 0;
    const uint64_t unpacked = (uint64_t(data[0]) | uint64_t(data[1]) << 8) * 16;
    codecs::io::MemoryReader in(std::span<const uint8_t>(data + 2, size - 2));
    relic::ace::BitReader bits(in, size - 2);
    codecs::io::CountingWriter out;
    uint64_t unchecked = 0;
    relic::ace::EntrySink sink(&out, unchecked, [] { return true; });
    (void)relic::ace::decode_blocked(bits, unpacked, *window, sink);
    return 0;
}
