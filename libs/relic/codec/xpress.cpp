/*
 * Decodes one chunk in a single pass. The leading nibbles build a Huffman table, then symbols come
 * from a bit window while the extra length bytes are taken straight from the input, both advancing
 * the same position p. Matches copy from output already written, so out serves as the history too.
 */
#include "relic/codec/xpress.hpp"

#include <array>

#include "codecs/bytes.hpp"
#include "relic/codec/copy.hpp"
#include "relic/codec/huff.hpp"

namespace relic::codec::xpress {

namespace {

constexpr size_t LENGTH_BYTES = 256;
constexpr uint32_t SYMBOLS = 512;

std::unexpected<Error> bad_data() { return std::unexpected(Error::corrupt("bad XPRESS data")); }

}  // namespace

Result<void> decode(std::span<const uint8_t> input, std::span<uint8_t> out) {
    if (input.size() < LENGTH_BYTES + 4) return bad_data();
    std::array<uint8_t, SYMBOLS> lengths;
    for (size_t i = 0; i < LENGTH_BYTES; ++i) {
        lengths[2 * i] = input[i] & 0x0F;
        lengths[2 * i + 1] = input[i] >> 4;
    }
    huff::Table table(10);
    if (!table.build(lengths)) return bad_data();

    const uint8_t* in = input.data();
    const size_t in_size = input.size();
    // A 32-bit window refilled a word at a time once more than 16 of its bits are used.
    uint32_t window = uint32_t(codecs::le16(in + 256)) << 16 | codecs::le16(in + 258);
    uint32_t used = 0;
    size_t p = 260;
    // Between calls at most 16 bits are used, so at least 16 are ready for the next code. With 10
    // used, taking 9 makes 19; the next word is shifted left by 3, just under the 13 bits left,
    // and used drops to 3.
    auto take = [&](uint32_t n) -> bool {
        window = n < 32 ? window << n : 0;
        used += n;
        if (used > 16) {
            if (in_size - p < 2) return false;
            window |= uint32_t(codecs::le16(in + p)) << (used - 16);
            p += 2;
            used -= 16;
        }
        return true;
    };

    uint8_t* dst = out.data();
    const size_t size = out.size();
    size_t pos = 0;
    while (pos < size) {
        auto m = table.lookup(uint64_t(window) << 32);
        if (!m) return bad_data();
        if (!take(m->length)) return bad_data();
        if (m->symbol < 256) {
            dst[pos++] = uint8_t(m->symbol);
            continue;
        }
        uint32_t match = m->symbol - 256u;
        size_t length = match & 15;
        // Read before the offset bits are taken, since that refill may move p. A byte of 20 gives
        // 35, then 38 after the add below; 255 means a 16-bit length replaces the sum.
        if (length == 15) {
            if (p >= in_size) return bad_data();
            uint8_t b = in[p++];
            if (b == 255) {
                if (in_size - p < 2) return bad_data();
                length = codecs::le16(in + p);
                p += 2;
            } else {
                length = size_t(b) + 15;
            }
        }
        length += 3;
        if (length > size - pos) return bad_data();
        uint32_t offset_bits = match >> 4;
        // Three offset bits give 8 to 15. Zero bits is handled apart because shifting a 32-bit
        // value by 32 is undefined.
        size_t offset = (size_t(1) << offset_bits) + (offset_bits ? window >> (32 - offset_bits) : 0);
        if (!take(offset_bits)) return bad_data();
        if (offset > pos) return bad_data();
        copy_match(dst + pos, offset, length, size - pos);
        pos += length;
    }
    return {};
}

}  // namespace relic::codec::xpress
