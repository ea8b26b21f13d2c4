// The mish block tables, and the classic resource fork that holds them in older images.
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/dmg/dmg.hpp"

namespace relic::dmg {

namespace {

constexpr uint64_t SECTOR = 512;
constexpr uint32_t COMMENT = 0x7FFFFFFE;
constexpr uint32_t END_OF_TABLE = 0xFFFFFFFF;

uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

}  // namespace

// Appends to runs, so one list gathers the tables of a whole image; on an error the runs added
// before it stay in the list. base is the image's data fork offset and goes into each run's source
// offset together with the table's own data offset and the entry's.
Result<void> parse_block_table(std::span<const uint8_t> t, uint64_t base, RunList& runs) {
    const size_t n = t.size();
    if (n < 204 || std::memcmp(t.data(), "mish", 4) != 0 || codecs::be32(t.data() + 4) != 1)
        return corrupt("bad DMG block table");
    const uint64_t first = codecs::be64(t.data() + 8);
    if (first >= (uint64_t(1) << 55)) return corrupt("bad DMG sector");
    const uint64_t data_offset = codecs::be64(t.data() + 24);
    const uint64_t count = codecs::be32(t.data() + 200);
    // The count is widened to 64 bits, so 40 * count cannot wrap. A table with 2 entries needs at
    // least 204 + 80 = 284 bytes; extra bytes at the end are ignored.
    if (n < 204 + 40 * count) return corrupt("truncated DMG block table");
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = t.data() + 204 + 40 * i;
        const uint32_t kind = codecs::be32(e);
        if (kind == COMMENT) continue;
        // The end marker wins over the count: entries after it are not looked at.
        if (kind == END_OF_TABLE) break;
        const uint64_t sector = codecs::be64(e + 8), sectors = codecs::be64(e + 16);
        if (sector >= (uint64_t(1) << 54) || sectors >= (uint64_t(1) << 54)) return corrupt("bad DMG sector");
        // An empty run covers no byte of the disk, so it is dropped before it reaches the sorted
        // list.
        if (sectors == 0) continue;
        // Offsets from the file wrap like the reader's u64 arithmetic; a wrapped offset only reads
        // past the end and fails there.
        runs.push_back({(first + sector) * SECTOR, sectors * SECTOR, base + data_offset + codecs::be64(e + 24),
                        codecs::be64(e + 32), kind});
    }
    return {};
}

Result<void> parse_resource_fork(std::span<const uint8_t> f, uint64_t base, RunList& runs) {
    const uint64_t n = f.size();
    if (n < 256) return corrupt("bad DMG resource fork");
    const uint64_t data_at = codecs::be32(f.data()), map = codecs::be32(f.data() + 4), data_len = codecs::be32(f.data() + 8);
    if (map + 30 > n || data_at != 256 || 256 + data_len != map || codecs::be16(f.data() + map + 24) != 28)
        return corrupt("bad DMG resource fork");
    // The map stores its counts less one, so a stored 0 means one type; refs below follows the
    // same rule.
    const uint64_t types = uint64_t(codecs::be16(f.data() + map + 28)) + 1;
    for (uint64_t i = 0; i < types; ++i) {
        // Type entry i takes 8 bytes from map + 30 + 8 * i, so it ends at map + 38 + 8 * i. n -
        // map cannot wrap, because map + 30 <= n was checked above.
        if (8 * i + 38 > n - map) return corrupt("bad DMG resource map");
        const uint8_t* type = f.data() + map + 30 + 8 * i;
        if (std::memcmp(type, "blkx", 4) != 0) continue;
        const uint64_t refs = uint64_t(codecs::be16(type + 4)) + 1;
        const uint64_t list = codecs::be16(type + 6);
        for (uint64_t k = 0; k < refs; ++k) {
            const uint64_t j = list + 12 * k;
            // References are counted from the type list at map + 28 and take 12 bytes each, hence
            // j + 40 for the end of this one.
            if (j + 40 > n - map) return corrupt("bad DMG resource map");
            // The three-byte offset counts from the data area at 256, where a four-byte length
            // comes before the table itself. With d = 100 the length is at 356 and the table
            // starts at 360.
            const uint64_t d = be24(f.data() + map + 28 + j + 5);
            if (d + 260 > n) return corrupt("bad DMG resource");
            const uint64_t length = codecs::be32(f.data() + 256 + d);
            if (d + 260 + length > n) return corrupt("bad DMG resource");
            ZK_CHECK(parse_block_table(f.subspan(size_t(256 + d + 4), size_t(length)), base, runs));
        }
    }
    return {};
}

// The result is in bytes, as the runs are, and does not depend on their order.
std::optional<uint64_t> sector_count(const RunList& runs) {
    if (runs.empty()) return std::nullopt;
    uint64_t end = 0;
    for (const auto& r : runs) end = std::max(end, r.start + r.length);
    return end;
}

}  // namespace relic::dmg
