// The coder graph and block decoder. The input is laid out as a 7z archive whose CRCs are made to
// match, so the fuzzer reaches the graph instead of stopping at the checksums: a 16-bit length, that
// many bytes of packed data, then the next header. Every block is decoded and every entry drained.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/checksum.hpp"
#include "codecs/io.hpp"
#include "containers/sevenz/archive.hpp"
#include "fuzz_target.hpp"

namespace {

void put(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

FUZZ_TARGET(fuzz_sevenz_graph) {
    namespace sz = containers::sevenz;
    if (size < 2) return 0;
    const size_t packed = std::min<size_t>(size - 2, data[0] | data[1] << 8);
    const auto header = std::span(data + 2 + packed, size - 2 - packed);
    std::vector<uint8_t> archive(32, 0);
    const uint8_t signature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
    std::copy(std::begin(signature), std::end(signature), archive.begin());
    archive.insert(archive.end(), data + 2, data + 2 + packed);
    archive.insert(archive.end(), header.begin(), header.end());
    put(archive, 12, packed, 8);
    put(archive, 20, header.size(), 8);
    put(archive, 28, codecs::crc32_update(0, header), 4);
    put(archive, 8, codecs::crc32_update(0, std::span(archive).subspan(12, 20)), 4);

    codecs::io::MemoryReader reader(archive);
    const uint8_t pw_text[] = {'p', 'w'};
    auto password = sz::password_form(pw_text);
    sz::DecodeOptions options;
    options.password = &password;
    options.memory_limit = 64 << 20;
    auto db = sz::read_archive(reader, options);
    if (!db) return 0;
    std::vector<uint8_t> scratch(1 << 16);
    uint64_t budget = 256 << 20;  // decoded bytes per input, so bombs stay quick
    for (uint32_t b = 0; b < db->blocks.size(); ++b) {
        (void)sz::block_memory(*db, b);
        (void)sz::decode_block(reader, *db, b, options, [&](uint32_t, codecs::io::Reader& entry) -> sz::Result<sz::Step> {
            for (;;) {
                auto n = entry.read(scratch);
                if (!n) return sz::fail(sz::Error::from_io(n.error()));
                if (*n == 0) return sz::Step::Continue;
                if (*n > budget) return sz::Step::Stop;
                budget -= *n;
            }
        });
    }
    return 0;
}
