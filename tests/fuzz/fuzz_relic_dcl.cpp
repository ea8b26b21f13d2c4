// Hostile input for the PKWARE DCL decoder. Layout: [expected size (3 bytes LE)][DCL stream].
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/io.hpp"
#include "fuzz_target.hpp"
#include "relic/is3/dcl.hpp"

FUZZ_TARGET(fuzz_relic_dcl) {
    if (size < 3) return 0;
    const uint64_t expected = uint64_t(data[0]) | uint64_t(data[1]) << 8 | uint64_t(data[2]) << 16;
    codecs::io::MemoryReader input(std::span<const uint8_t>(data + 3, size - 3));
    codecs::io::CountingWriter sink;
    relic::GoOn go_on;
    auto result = relic::is3::decode_dcl(input, expected, sink, go_on);
    // The decoder never writes past the size it was given.
    if (sink.count > expected) __builtin_trap();
    if (result && *result != expected) __builtin_trap();
    return 0;
}
