// VHDX: two checksummed headers (the newer one counts), a region table naming the block allocation
// table and the metadata, and a table of u64 entries with a sector-bitmap entry after every chunk.
#include <algorithm>
#include <cstring>
#include <optional>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "relic/vdisk/block_disk.hpp"
#include "relic/vdisk/open.hpp"

namespace relic::vdisk::vhdx {

namespace {

constexpr uint64_t HEADER_AT[2] = {0x10000, 0x20000};
constexpr size_t HEADER_BYTES = 4096;
constexpr uint64_t REGION_AT[2] = {0x30000, 0x40000};
constexpr size_t REGION_BYTES = 0x10000;
constexpr uint32_t MAX_TABLE_ITEMS = 2047;
constexpr uint64_t MAX_METADATA = 1u << 20;
// Room for 67,108,864 entries of 8 bytes; a longer table is read only up to this limit.
constexpr uint64_t MAX_BAT = 512u << 20;

using Guid = std::array<uint8_t, 16>;

std::unexpected<Error> corrupt(const char* text) { return std::unexpected(Error::corrupt(text)); }

bool same(const uint8_t* p, const Guid& g) { return std::memcmp(p, g.data(), 16) == 0; }

// The header in force: of the two copies whose checksum holds, the one with the higher sequence
// number. An uncleanly closed disk has its last writes in the log, not yet in the blocks; reading
// the blocks as they are would give stale data, so a header naming a log is refused.
Result<void> check_headers(const SharedSource& source) {
    std::optional<uint64_t> best_sequence;
    bool best_has_log = false;
    for (uint64_t at : HEADER_AT) {
        auto header = source.read_exact_vec(at, HEADER_BYTES);
        if (!header) {
            // A failing device ends the open, whereas any other read error, such as a file too
            // short for this copy, only rules the copy out.
            if (header.error().tag() == Error::Tag::Io) return std::unexpected(header.error());
            continue;
        }
        uint8_t* h = header->data();
        if (std::memcmp(h, "head", 4) != 0) continue;
        const uint32_t stored = codecs::le32(h + 4);
        // The checksum is computed with its own field set to zero, so the stored value has to be
        // taken out before this line clears it.
        std::memset(h + 4, 0, 4);
        if (codecs::crc32c(*header) != stored) continue;
        const uint64_t sequence = codecs::le64(h + 8);
        // On equal sequence numbers the copy read first stays in force.
        if (best_sequence && *best_sequence >= sequence) continue;
        best_sequence = sequence;
        // Sixteen zero bytes mean that no log is named. The flag is set together with
        // best_sequence, so it describes the winning header and not merely the last one read.
        best_has_log = std::any_of(h + 48, h + 64, [](uint8_t b) { return b != 0; });
    }
    if (!best_sequence) return corrupt("bad VHDX header");
    if (best_has_log) return std::unexpected(Error::unsupported("VHDX log needs replay"));
    return {};
}

// Gives the first copy that carries the signature. The second is tried only when the first was
// read but is not a region table; a failed read ends the search.
Result<std::vector<uint8_t>> region_table(const SharedSource& source) {
    for (uint64_t at : REGION_AT) {
        ZK_TRY(table, source.read_exact_vec(at, REGION_BYTES));
        if (std::memcmp(table.data(), "regi", 4) == 0) return table;
    }
    return corrupt("VHDX region table missing");
}

}  // namespace

Guid parse_guid(std::string_view text) {
    Guid raw{};
    size_t n = 0;
    // Expects a hex digit and does not check for one. Setting bit 0x20 folds upper case to lower,
    // so 'C' and 'c' both give 12.
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < text.size() && n < 16;) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        raw[n++] = uint8_t(hex(text[i]) << 4 | hex(text[i + 1]));
        i += 2;
    }
    // Data1 (4 bytes), Data2 and Data3 (2 each) are stored little-endian.
    Guid g = raw;
    // For example, a text starting 2DC27766-F623-4200-9D64 becomes 66 77 C2 2D 23 F6 00 42 9D 64:
    // three groups are reversed, and the rest keeps its written order.
    std::reverse(g.begin(), g.begin() + 4);
    std::reverse(g.begin() + 4, g.begin() + 6);
    std::reverse(g.begin() + 6, g.begin() + 8);
    return g;
}

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    static const Guid BAT = parse_guid("2DC27766-F623-4200-9D64-115E9BFD4A08");
    static const Guid METADATA = parse_guid("8B7CA206-4790-4B9A-B8FE-575F050F886E");
    static const Guid FILE_PARAMETERS = parse_guid("CAA16737-FA36-4D43-B3B6-33F0AA44E76B");
    static const Guid DISK_SIZE = parse_guid("2FA54224-CD1B-4876-B211-5DBED83BF4B8");
    static const Guid SECTOR_SIZE = parse_guid("8141BF1D-A96F-4709-BA47-F233A8FAAB5F");

    // A read that may come back short lets a tiny file be reported as not being a VHDX image
    // instead of as a read error.
    auto ident = source.read_vec_up_to(0, 8);
    if (!ident) return std::unexpected(Error::from_io(ident.error()));
    if (ident->size() < 8 || std::memcmp(ident->data(), "vhdxfile", 8) != 0) return corrupt("not a VHDX image");
    ZK_CHECK(check_headers(source));

    ZK_TRY(regions, region_table(source));
    std::optional<std::pair<uint64_t, uint32_t>> bat, metadata;
    // The limit also keeps the loop inside the buffer: 16 + 32 * 2047 is 65,520, just under the
    // 65,536 bytes read.
    const uint32_t region_count = std::min(codecs::le32(regions.data() + 8), MAX_TABLE_ITEMS);
    for (uint32_t i = 0; i < region_count; ++i) {
        const uint8_t* e = regions.data() + 16 + 32 * size_t(i);
        const std::pair<uint64_t, uint32_t> where{codecs::le64(e + 16), codecs::le32(e + 24)};
        // When a region is listed twice, the later entry wins.
        if (same(e, BAT)) bat = where;
        else if (same(e, METADATA)) metadata = where;
    }
    if (!bat || !metadata) return corrupt("VHDX regions missing");

    // The length comes from the image, so it is capped at 1 MiB before memory is spent on it.
    ZK_TRY(meta, source.read_exact_vec(metadata->first, std::min<uint64_t>(metadata->second, MAX_METADATA)));
    if (meta.size() < 12 || std::memcmp(meta.data(), "metadata", 8) != 0) return corrupt("bad VHDX metadata");
    const uint32_t item_count = std::min<uint32_t>(codecs::le16(meta.data() + 10), MAX_TABLE_ITEMS);
    if (item_count == 0) return corrupt("bad VHDX parameters");
    std::optional<uint32_t> block_size;
    std::optional<uint64_t> disk_size;
    // This default holds when the metadata has no sector size item, whereas a missing block size
    // or disk size is refused after the loop.
    uint32_t sector_size = 512;
    bool has_parent = false;
    for (uint32_t i = 0; i < item_count; ++i) {
        // Entries past the bytes read are refused like an item that lies outside them.
        const size_t at = 32 + 32 * size_t(i);
        if (at + 32 > meta.size()) return corrupt("bad VHDX metadata entry");
        const uint8_t* e = meta.data() + at;
        const uint64_t item = codecs::le32(e + 16);
        // Eight bytes cover the longest value read below. The subtraction cannot wrap, because the
        // check above has already required at least 64 bytes of metadata.
        if (item > meta.size() - 8) return corrupt("bad VHDX metadata entry");
        const uint8_t* v = meta.data() + item;
        if (same(e, FILE_PARAMETERS)) {
            block_size = codecs::le32(v);
            // The flags follow the 4-byte block size, and bit 1 marks a disk that depends on a
            // parent.
            has_parent = (v[4] & 2) != 0;
        } else if (same(e, DISK_SIZE)) {
            disk_size = codecs::le64(v);
        } else if (same(e, SECTOR_SIZE)) {
            sector_size = codecs::le32(v);
        }
    }
    if (has_parent) return std::unexpected(Error::unsupported("differencing VHDX needs its parent"));
    if (!block_size || *block_size == 0 || (*block_size & (*block_size - 1)) != 0 || !disk_size || *disk_size == 0)
        return corrupt("bad VHDX parameters");

    // Dividing and multiplying by 8 drops a trailing partial entry, so a length of 20 reads 16
    // bytes.
    ZK_TRY(bat_bytes, source.read_exact_vec(bat->first, std::min<uint64_t>(bat->second / 8 * 8, MAX_BAT)));
    std::vector<uint64_t> table(bat_bytes.size() / 8);
    for (size_t i = 0; i < table.size(); ++i) table[i] = codecs::le64(bat_bytes.data() + 8 * i);
    bat_bytes = {};
    // The number of block entries between two sector-bitmap entries: with 512-byte sectors and 32
    // MiB blocks, 4 GiB / 32 MiB = 128. The 64-bit cast is needed because 512 << 23 is already
    // 2^32. The lower bound of 1 keeps the ratio from being zero when a header gives a tiny sector
    // size.
    const uint64_t chunk_ratio = std::max<uint64_t>(1, (uint64_t(sector_size) << 23) / *block_size);
    auto disk = BlockDisk::vhdx(source, *disk_size, *block_size, std::move(table), chunk_ratio);
    return open_disk("VHDX", std::move(disk), source.len());
}

}  // namespace relic::vdisk::vhdx
