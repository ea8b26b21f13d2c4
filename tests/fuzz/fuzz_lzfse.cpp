// Hostile input for the LZFSE decoder: the whole-buffer form into a fixed room, and the bounded form
// that sizes its buffer from the block headers. The same bytes as plain data must come back through
// the encoder and the decoder unchanged.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "codecs/lzfse.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_lzfse) {
    std::span<const uint8_t> in(data, size);
    // Allocated once: a fresh 1 MiB buffer per input costs more than the decoding.
    static std::vector<uint8_t> out(1u << 20);
    (void)codecs::lzfse::decode(in, out);
    (void)codecs::lzfse::decode_bounded(in, 4u << 20);

    const auto stream = codecs::lzfse::encode(in);
    auto back = codecs::lzfse::decode_bounded(stream, size);
    if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
    return 0;
}
