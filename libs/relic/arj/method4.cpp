/*
 * Expands a bit stream of literals and matches into a ring that is match history and output buffer
 * at once. Bytes enter through put, which writes the ring out when it fills; the remainder is
 * flushed after the loop, once the bit reader has shown neither an error nor missing input.
 */
#include "relic/arj/method4.hpp"

#include <memory>
#include <vector>

#include "relic/lzh/bit_reader.hpp"

namespace relic::arj {

namespace {

constexpr size_t RING_BYTES = 32768;

// Leading one bits of the top `width` bits of v, at most limit.
unsigned leading_ones(uint32_t v, unsigned width, unsigned limit) {
    unsigned n = 0;
    while (n < limit && (v >> (width - 1 - n)) & 1) ++n;
    return n;
}

}  // namespace

Result<void> decode_method4(codecs::io::Reader& packed, codecs::io::Writer& out, uint64_t unpacked) {
    auto bits = std::make_unique<lzh::BitReader>(packed);
    std::vector<uint8_t> ring(RING_BYTES);
    size_t at = 0;
    uint64_t produced = 0;
    auto flush = [&](size_t n) -> Result<void> {
        if (auto w = out.write(std::span<const uint8_t>(ring).first(n)); !w) return std::unexpected(Error::from_io(w.error()));
        return {};
    };
    auto put = [&](uint8_t b) -> Result<void> {
        ring[at++] = b;
        ++produced;
        if (at == RING_BYTES) {
            at = 0;
            return flush(RING_BYTES);
        }
        return {};
    };
    while (produced < unpacked) {
        const uint32_t head = bits->peek(14);
        if ((head >> 13) == 0) {
            bits->skip(9);
            if (auto p = put(uint8_t(head >> 5)); !p) return p;
        } else {
            // The count of ones sets the width of the value: bits 10 then 1 give b = 1, v = 1 and
            // length 1 + 2 + 1 = 4. Seven ones need no closing 0, so a length ends at 127 + 128 +
            // 1 = 256 and its code at 14 bits.
            const unsigned b = leading_ones(head, 14, 7);
            const unsigned prefix = b == 7 ? 7 : b + 1;
            const uint32_t v = (head >> (14 - prefix - b)) & ((1u << b) - 1);
            bits->skip(prefix + b);
            const uint64_t length = v + (1u << b) + 1;
            const uint32_t dist_head = bits->peek(17);
            const unsigned k = leading_ones(dist_head, 17, 4);
            const unsigned dist_prefix = k == 4 ? 4 : k + 1;
            const unsigned width = 9 + k;
            const uint32_t w = (dist_head >> (17 - dist_prefix - width)) & ((1u << width) - 1);
            bits->skip(dist_prefix + width);
            // Distance 0 is the last byte written. k = 0 covers 0 to 511, k = 1 starts at 512 and
            // k = 4 ends at 15871, which stays inside the ring.
            const uint64_t d = w + (1u << width) - 512;
            // Tested before the match is judged, so that input running out is not reported as a
            // bad match.
            if (bits->failed()) break;
            if (length > unpacked - produced || d >= produced) return std::unexpected(Error::corrupt("bad ARJ match"));
            size_t from = (at + RING_BYTES - size_t(d) - 1) % RING_BYTES;
            // Copied byte by byte because a match may overlap its own output: d = 0 repeats the
            // last byte.
            for (uint64_t i = 0; i < length; ++i) {
                const uint8_t byte = ring[from];
                from = (from + 1) % RING_BYTES;
                if (auto p = put(byte); !p) return p;
            }
        }
        if (bits->failed()) break;
    }
    if (auto& e = bits->error()) return std::unexpected(Error::from_io(*e));
    if (bits->ran_dry()) return std::unexpected(Error::corrupt("truncated ARJ data"));
    return flush(at);
}

}  // namespace relic::arj
