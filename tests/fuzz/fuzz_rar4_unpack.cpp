// The RAR 1.5, 2.0 and 2.9 decompressors on arbitrary packed data. The first byte picks the
// version and whether a second file continues the first's solid state; the next three give the
// unpacked size.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/io.hpp"
#include "containers/rar/v4/unpacker.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_rar4_unpack) {
    if (size < 4) return 0;
    static constexpr unsigned kVersions[] = {15, 20, 29};
    unsigned version = kVersions[(data[0] & 3) % 3];
    bool solid_pair = data[0] & 4;
    uint64_t unpacked = data[1] | (data[2] << 8) | (uint32_t(data[3] & 0x0f) << 16);
    std::span<const uint8_t> packed(data + 4, size - 4);
    containers::rar::v4::Unpacker unpacker;
    unpacker.set_memory_limit(16u << 20);
    codecs::io::CountingWriter sink;
    size_t half = solid_pair ? packed.size() / 2 : packed.size();
    codecs::io::MemoryReader first(packed.first(half));
    containers::rar::v4::UnpackOutput out1(sink, unpacked);
    auto r = unpacker.unpack(version, false, first, out1);
    if (solid_pair && r.ok()) {
        codecs::io::MemoryReader second(packed.subspan(half));
        containers::rar::v4::UnpackOutput out2(sink, unpacked);
        (void)unpacker.unpack(version, true, second, out2);
    }
    return 0;
}
