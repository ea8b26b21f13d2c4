// The MBR and the chain of extended boot records inside its extended partition, 512-byte sectors.
#include <array>
#include <unordered_set>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/disk/partitions.hpp"

namespace relic::disk {

namespace {

constexpr uint64_t SECTOR = 512;
constexpr size_t TABLE_AT = 446;

struct TableEntry {
    uint8_t status = 0;
    uint8_t type = 0;
    uint32_t start = 0;  // sectors
    uint32_t count = 0;
};

struct RawPartition {
    uint8_t type = 0;
    uint64_t start = 0;  // absolute sector
    uint64_t count = 0;
};

std::array<TableEntry, 4> table_of(const uint8_t* sector) {
    std::array<TableEntry, 4> out;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* e = sector + TABLE_AT + 16 * i;
        out[i] = {e[0], e[4], codecs::le32(e + 8), codecs::le32(e + 12)};
    }
    return out;
}

bool has_signature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

bool is_extended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Types that hold no data of their own: unused, and the extended containers.
bool is_container_or_unused(uint8_t type) {
    return type == 0x00 || type == 0x05 || type == 0x0F || type == 0x85 || type == 0xC5 || type == 0xD5;
}

std::unexpected<Error> mbr_error(const char* text) {
    return std::unexpected(Error::corrupt(std::string("MBR: ") + text));
}

// One sector, or nothing when the disk ends before it.
Result<std::optional<std::array<uint8_t, SECTOR>>> read_sector(const SharedSource& source, uint64_t lba) {
    std::array<uint8_t, SECTOR> sector{};
    if (lba > source.len() / SECTOR) return std::optional<std::array<uint8_t, SECTOR>>();
    auto got = source.read_at(lba * SECTOR, sector);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    if (*got < SECTOR) return std::optional<std::array<uint8_t, SECTOR>>();
    return std::optional(sector);
}

// Follows the extended boot records from the extended partition's first sector. Each record holds
// the logical partition (relative to the record) and the link to the next record (relative to the
// extended partition). A record that is missing or unsigned ends the chain; a record seen twice, or
// more logical partitions than any real disk has, is a damaged chain.
Result<void> read_logical(const SharedSource& source, uint64_t extended_start, std::vector<RawPartition>& out) {
    std::unordered_set<uint64_t> visited;
    uint64_t ebr = extended_start;
    size_t found = 0;
    for (;;) {
        if (!visited.insert(ebr).second || found >= MAX_LOGICAL_PARTITIONS)
            return mbr_error("extended partition chain loops");
        ZK_TRY(sector, read_sector(source, ebr));
        if (!sector || !has_signature(sector->data())) return {};
        auto entries = table_of(sector->data());
        if (entries[0].type != 0) {
            out.push_back({entries[0].type, ebr + entries[0].start, entries[0].count});
            ++found;
        }
        if (!is_extended(entries[1].type) || entries[1].start == 0) return {};
        ebr = extended_start + entries[1].start;
    }
}

}  // namespace

Result<MbrScan> read_mbr(const SharedSource& source) {
    ZK_TRY(sector, read_sector(source, 0));
    if (!sector || !has_signature(sector->data())) return MbrScan{};
    const auto primary = table_of(sector->data());
    bool used = false, protective = false;
    for (const auto& e : primary) {
        if (e.status & 0x7F) return MbrScan{};
        if (e.type == 0) continue;
        if (e.start == 0 || e.count == 0) return MbrScan{};
        used = true;
        if (e.type == 0xEE) protective = true;
    }
    if (!used) return MbrScan{};
    if (protective) return MbrScan{MbrScan::Kind::Protective, {}};

    std::vector<RawPartition> raw;
    for (const auto& e : primary) raw.push_back({e.type, e.start, e.count});
    for (const auto& e : primary)
        if (is_extended(e.type)) ZK_CHECK(read_logical(source, e.start, raw));

    MbrScan scan{MbrScan::Kind::Partitions, {}};
    const uint64_t len = source.len();
    for (const auto& p : raw) {
        if (is_container_or_unused(p.type)) continue;
        const uint64_t offset = p.start * SECTOR;
        if (p.start > UINT64_MAX / SECTOR) continue;
        scan.partitions.push_back(partition_within(offset, p.count * SECTOR, len));
    }
    return scan;
}

}  // namespace relic::disk
