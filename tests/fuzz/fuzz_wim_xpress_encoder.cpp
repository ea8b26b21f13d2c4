// The WIM writer's XPRESS encoder on arbitrary chunks: every encoding must decode back to its input
// with the reader's decoder and carry a complete code of at most 15 bits. Inputs shorter than the
// 257 bytes the writer ever compresses are repeated up to that length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "arkiv/backend/wim/xpress.hpp"
#include "fuzz_target.hpp"
#include "relic/codec/xpress.hpp"

FUZZ_TARGET(fuzz_wim_xpress_encoder) {
    if (size == 0) return 0;
    std::vector<uint8_t> chunk(data, data + std::min<size_t>(size, 32768));
    while (chunk.size() < 257) chunk.push_back(chunk[chunk.size() % size]);
    const auto encoded = arkiv::backend::wim::xpress_compress(chunk);
    uint32_t kraft = 0;
    for (size_t i = 0; i < 256; ++i)
        for (unsigned length : {unsigned(encoded[i] & 0x0F), unsigned(encoded[i] >> 4)})
            if (length) kraft += 1u << (15 - length);
    if (kraft != 32768) std::abort();
    std::vector<uint8_t> decoded(chunk.size());
    if (!relic::codec::xpress::decode(encoded, decoded) || decoded != chunk) std::abort();
    return 0;
}
