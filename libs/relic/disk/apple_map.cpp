/*
 * Reads an Apple partition map and settles which partition scheme a disk is listed by. The Apple
 * map is tried first, then the MBR, and the GPT only when the MBR scan yields no partitions of its
 * own. An empty optional means "not this scheme" and passes the disk on, while an error ends the
 * search at once.
 */
#include "relic/disk/partitions.hpp"

#include <algorithm>
#include <string>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/listing.hpp"

namespace relic::disk {

namespace {

constexpr uint32_t MAX_APPLE_ENTRIES = 256;
constexpr size_t APPLE_ENTRY_BYTES = 80;

bool equals_ignoring_case(const std::string& a, const char* b) {
    std::string_view bv(b);
    if (a.size() != bv.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(bv[i])) return false;
    }
    return true;
}

// The map entries that name data: free space and the map itself are left out.
Result<std::optional<PartitionList>> read_apple_map(const SharedSource& source) {
    uint8_t head[4];
    auto got = source.read_at(0, head);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    // Block 0 must start with "ER"; a short read or another signature is no Apple map rather than
    // an error.
    if (*got < 4 || head[0] != 'E' || head[1] != 'R') return std::optional<PartitionList>();
    uint64_t block = codecs::be16(head + 2);
    // Only powers of two from 512 to 4096 are kept: 2048 & 2047 is 0, so 2048 stays, while 0 or
    // 1000 falls back to 512.
    if (block < 512 || block > 4096 || (block & (block - 1)) != 0) block = 512;

    uint8_t first[16];
    got = source.read_at(block, first);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    if (*got < 16 || first[0] != 'P' || first[1] != 'M') return std::optional<PartitionList>();
    // The first entry states how many the map has; the cap bounds the loop when that number is
    // damaged.
    const uint32_t count = std::min(codecs::be32(first + 4), MAX_APPLE_ENTRIES);

    PartitionList list;
    const uint64_t len = source.len();
    // Entries start at block 1, after the "ER" block. The first short or unsigned one ends the
    // walk and keeps those already gathered.
    for (uint32_t k = 1; k <= count; ++k) {
        uint8_t entry[APPLE_ENTRY_BYTES];
        got = source.read_at(k * block, entry);
        if (!got) return std::unexpected(Error::from_io(got.error()));
        if (*got < APPLE_ENTRY_BYTES || entry[0] != 'P' || entry[1] != 'M') break;
        const uint8_t* type = entry + 48;
        // The type field is 32 bytes and need not end in a zero, so the search stops at its edge.
        const size_t type_len = size_t(std::find(type, type + 32, 0) - type);
        const std::string type_name = decode_name_bytes({type, type_len});
        if (equals_ignoring_case(type_name, "apple_free") || equals_ignoring_case(type_name, "apple_partition_map"))
            continue;
        // The 64-bit block size widens the product, which cannot wrap: start 64 with 2048-byte
        // blocks gives offset 131072.
        const uint64_t offset = block * codecs::be32(entry + 8);
        const uint64_t length = block * codecs::be32(entry + 12);
        if (length == 0) continue;
        list.push_back(partition_within(offset, length, len));
    }
    // A map whose entries were all left out is still a found map, so the MBR and GPT are not
    // tried.
    return std::optional<PartitionList>(std::move(list));
}

}  // namespace

Result<std::optional<PartitionList>> read_partition_map(const SharedSource& source) {
    ZK_TRY(apple, read_apple_map(source));
    if (apple) return apple;
    ZK_TRY(mbr, read_mbr(source));
    if (mbr.kind == MbrScan::Kind::Partitions) return std::optional<PartitionList>(std::move(mbr.partitions));
    return read_gpt(source);
}

}  // namespace relic::disk
