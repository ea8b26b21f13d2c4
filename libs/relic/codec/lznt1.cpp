/*
 * Turns a compression unit's chunks into exactly unit_size bytes. decompress_into walks the chunk
 * headers with one cursor for input and one for output, copies stored chunks and passes coded ones
 * to decode_chunk, which writes straight into the oversized buffer. References reach back only
 * within their own chunk, because decode_chunk checks distances against that chunk's output alone.
 */
#include "relic/codec/lznt1.hpp"

#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"

namespace relic::codec::lznt1 {

namespace {

std::unexpected<Error> bad_data() { return std::unexpected(Error::corrupt("bad LZNT1 data")); }

// One compressed chunk into dst (room for CHUNK_OUTPUT bytes); gives the bytes produced.
Result<size_t> decode_chunk(std::span<const uint8_t> data, uint8_t* dst) {
    size_t produced = 0;
    // Length bits of a reference: 12 while fewer than 17 bytes are out, one less per doubling.
    uint32_t length_bits = 12;
    size_t next_split = 16;
    size_t j = 0;
    while (j < data.size()) {
        uint8_t flags = data[j++];
        for (int bit = 0; bit < 8 && j < data.size(); ++bit) {
            if (!((flags >> bit) & 1)) {
                if (produced >= CHUNK_OUTPUT) return bad_data();
                dst[produced++] = data[j++];
                continue;
            }
            if (data.size() - j < 2 || produced == 0) return bad_data();
            // The split depends on the output so far, so it is brought up to date before the
            // reference is read. With 100 bytes out it has moved three times and length_bits is 9:
            // 0x0A03 then gives length 3 + 3 = 6 and distance 5 + 1 = 6.
            while (produced - 1 >= next_split) {
                --length_bits;
                next_split *= 2;
            }
            uint16_t ref = codecs::le16(&data[j]);
            size_t length = (ref & ((1u << length_bits) - 1)) + 3;
            size_t distance = size_t(ref >> length_bits) + 1;
            if (distance > produced || length > CHUNK_OUTPUT - produced) return bad_data();
            // Byte by byte, since a distance shorter than the length repeats bytes this copy has
            // just written.
            for (size_t k = 0; k < length; ++k) dst[produced + k] = dst[produced + k - distance];
            produced += length;
            j += 2;
        }
    }
    return produced;
}

}  // namespace

Result<void> decompress_into(std::span<const uint8_t> raw, size_t unit_size, std::vector<uint8_t>& out) {
    // A chunk starting just below the unit's end may write a whole chunk's worth past it.
    out.resize(unit_size + CHUNK_OUTPUT);
    size_t h = 0, s = 0;
    while (s < unit_size && raw.size() - h >= 2) {
        uint16_t header = codecs::le16(&raw[h]);
        if (header == 0) break;
        size_t length = (header & 0x0FFFu) + 1;
        if (length > raw.size() - h - 2) return bad_data();
        auto data = raw.subspan(h + 2, length);
        size_t produced = length;
        if (header & 0x8000) {
            ZK_TRY(n, decode_chunk(data, out.data() + s));
            produced = n;
        } else {
            std::memcpy(out.data() + s, data.data(), length);
        }
        size_t end = s + produced;
        // Later chunks start on a 4,096-byte grid, so a short one is filled out; the zeros also
        // cover what a reused buffer held.
        if (end < unit_size && produced < CHUNK_OUTPUT) {
            std::memset(out.data() + end, 0, CHUNK_OUTPUT - produced);
            end = s + CHUNK_OUTPUT;
        }
        s = end;
        h += 2 + length;
    }
    if (s < unit_size) std::memset(out.data() + s, 0, unit_size - s);
    out.resize(unit_size);
    return {};
}

Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> raw, size_t unit_size) {
    std::vector<uint8_t> out;
    ZK_CHECK(decompress_into(raw, unit_size, out));
    return out;
}

}  // namespace relic::codec::lznt1
