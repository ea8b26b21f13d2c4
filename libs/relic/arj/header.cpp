/*
 * Reads one ARJ header block in a forward pass: id and size, the basic header checked against its
 * CRC-32, then the extended headers up to a zero size word. The result is the basic bytes and the
 * position behind that word, or an empty optional for the end marker.
 */
#include "relic/arj/header.hpp"

#include <array>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"

namespace relic::arj {

Result<std::optional<HeaderBlock>> read_header(const SharedSource& source, uint64_t pos,
                                               std::optional<unsigned> max_extended) {
    ZK_TRY(lead, source.read_exact_vec(pos, 4));
    if (lead[0] != 0x60 || lead[1] != 0xEA) return std::unexpected(Error::corrupt("bad ARJ header signature"));
    const size_t size = codecs::le16(lead.data() + 2);
    if (size == 0) return std::optional<HeaderBlock>{};
    if (size < MIN_BASIC_HEADER || size > MAX_BASIC_HEADER)
        return std::unexpected(Error::corrupt("bad ARJ header size"));
    // The extra four bytes are the stored CRC, taken out before resize cuts them off, because the
    // sum covers the basic bytes alone.
    ZK_TRY(basic, source.read_exact_vec(pos + 4, size + 4));
    const uint32_t stored = codecs::le32(basic.data() + size);
    basic.resize(size);
    if (codecs::crc32_update(0, basic) != stored) return std::unexpected(Error::corrupt("ARJ header CRC mismatch"));
    // Extended headers are not used: each is skipped by its size, its CRC unread.
    uint64_t q = pos + size + 8;
    for (unsigned seen = 0;; ++seen) {
        ZK_TRY(ext, source.read_exact_vec(q, 2));
        const uint16_t ext_size = codecs::le16(ext.data());
        if (ext_size == 0) break;
        if (max_extended && seen >= *max_extended)
            return std::unexpected(Error::corrupt("too many ARJ extended headers"));
        // An extended header is a 2-byte size, the bytes it counts and a 4-byte CRC: a size of 10
        // moves q by 16.
        q += uint64_t(ext_size) + 6;
    }
    return HeaderBlock{std::move(basic), q + 2};
}

}  // namespace relic::arj
