// The coder graph and block decoder: the archive's database is read, then every block is decoded and
// every entry drained, so bindings, packed streams, sizes and CRCs from hostile headers are exercised.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/io.hpp"
#include "containers/sevenz/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace sz = containers::sevenz;
    codecs::io::MemoryReader reader(std::span(data, size));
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
