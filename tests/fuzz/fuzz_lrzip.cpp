// The LRZIP decoder over arbitrary bytes after a valid-looking header: every chunk layout, block
// chain and control stream must end in data or an error, within the memory limit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "arkiv/backend/lrzip/reader.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_lrzip) {
    auto header = arkiv::backend::lrzip::parse_header({data, size});
    if (!header || header->major != 0 || header->minor > 8) return 0;
    uint64_t end = header->md5 ? (size >= 16 ? size - 16 : 0) : size;
    std::vector<uint8_t> file(data, data + size);
    constexpr uint64_t limit = 32u << 20;
    arkiv::backend::lrzip::LrzipReader reader(limit, std::make_unique<codecs::io::OwnedMemoryReader>(std::move(file)),
                                              *header, end);
    std::vector<uint8_t> buf(1 << 16);
    uint64_t total = 0;
    for (;;) {
        auto n = reader.read(buf);
        if (!n || *n == 0) break;
        total += *n;
        // No chunk may exceed the limit; the whole output stays within what the chunks may hold.
        if (total > (uint64_t(1) << 34)) __builtin_trap();
    }
    return 0;
}
