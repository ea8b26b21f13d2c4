/*
 * Reads a FAT volume in two stages: Volume::open turns the boot sector into a type, a cluster
 * count and byte offsets, and the other methods rest on those numbers. Folders are loaded whole
 * along their cluster chain and then cut into 32-byte slots, with long-name slots gathered until
 * the short entry behind them claims or drops them. File data is streamed by a reader that follows
 * the same chain through next_cluster and borrows the volume, which must therefore outlive it.
 * Source reads go through read_exact_at, so a short image surfaces as UnexpectedEof.
 */
#include "relic/fat/volume.hpp"

#include <algorithm>
#include <array>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/listing.hpp"

namespace relic::fat {

namespace {

using codecs::io::IoKind;
using codecs::io::IoResult;

constexpr size_t BOOT_SECTOR_BYTES = 512;
constexpr size_t SLOT_BYTES = 32;
constexpr uint8_t ATTR_VOLUME_LABEL = 0x08;
// Contains the label bit 0x08, so a slot has to be tested for this value before it is tested for
// ATTR_VOLUME_LABEL.
constexpr uint8_t ATTR_LONG_NAME = 0x0F;
constexpr uint8_t SLOT_FREE = 0x00;
constexpr uint8_t SLOT_DELETED = 0xE5;
// Set in the order byte of the slot that holds the end of the name, which is stored first.
constexpr uint8_t LAST_LONG_SLOT = 0x40;
constexpr size_t UNITS_PER_LONG_SLOT = 13;
constexpr size_t MAX_LONG_SLOTS = 20;  // 255 characters
// No FAT folder holds more than 65,536 entries; a longer chain is damage, not a folder.
constexpr size_t MAX_FOLDER_BYTES = 65536 * SLOT_BYTES;
// Names in the NT case byte: base and extension stored upper case, shown lower case.
constexpr uint8_t LOWER_BASE = 0x08;
constexpr uint8_t LOWER_EXT = 0x10;

constexpr uint32_t FSINFO_LEAD = 0x41615252;
constexpr uint32_t FSINFO_STRUCT = 0x61417272;
constexpr uint32_t FSINFO_TRAIL = 0xAA550000;

std::unexpected<codecs::io::IoError> bad(const char* what) { return codecs::io::io_fail(IoKind::InvalidData, what); }

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 leaves 8. Zero is refused
// separately, which also keeps it from becoming a divisor in parse_boot_sector.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Bytes below 0x80 as ASCII, the rest as U+FFFD: the names carry no code page.
std::string oem_text(std::span<const uint8_t> bytes, bool lower = false) {
    std::string out;
    for (uint8_t b : bytes) {
        if (b >= 0x80) codecs::append_utf8(out, codecs::REPLACEMENT_CHARACTER);
        else out += char(lower && b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
    return out;
}

// Returns a view into the caller's bytes, not a copy.
std::span<const uint8_t> trim_spaces(std::span<const uint8_t> bytes) {
    while (!bytes.empty() && bytes.back() == ' ') bytes = bytes.first(bytes.size() - 1);
    return bytes;
}

// Joins the space-padded 8-byte base and 3-byte extension. "README  TXT" with case byte 0x08
// becomes "readme.TXT"; an empty extension adds no dot.
std::string short_name(const uint8_t* slot) {
    std::array<uint8_t, 8> base;
    std::copy(slot, slot + 8, base.begin());
    // Stored as 0x05 because 0xE5 in the first byte marks a deleted slot. oem_text then shows it
    // as U+FFFD.
    if (base[0] == 0x05) base[0] = 0xE5;  // a name that really starts with 0xE5
    const uint8_t case_flags = slot[12];
    std::string name = oem_text(trim_spaces(base), (case_flags & LOWER_BASE) != 0);
    auto ext = trim_spaces(std::span<const uint8_t>(slot + 8, 3));
    if (!ext.empty()) name += "." + oem_text(ext, (case_flags & LOWER_EXT) != 0);
    return name;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256: a sum of 0x01 becomes 0x80
// before the addition. It runs over the 11 raw name bytes, before short_name changes case or the
// leading 0x05.
uint8_t short_name_checksum(const uint8_t* slot) {
    uint8_t sum = 0;
    for (size_t i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + slot[i]);
    return sum;
}

// Long-name slots collected in front of the short entry they belong to; any break in their
// sequence or checksum drops them, and the short name stands alone.
class LongName {
public:
    // The units and checksum may stay stale, since take ignores them while expected_ is 0.
    void reset() { expected_ = 0; }

    // Slots come with the highest number first. A three-slot name has order bytes 0x43, 0x02,
    // 0x01, which move expected_ through 3, 2, 1.
    void add(const uint8_t* slot) {
        const uint8_t order = slot[0];
        const size_t seq = order & 0x1F;
        // A flagged slot starts a new run even when another is still pending. Its number sizes the
        // buffer: 0x43 gives 3 * 13 = 39 units.
        if (order & LAST_LONG_SLOT) {
            if (seq == 0 || seq > MAX_LONG_SLOTS) return reset();
            units_.assign(seq * UNITS_PER_LONG_SLOT, 0xFFFF);
            checksum_ = slot[13];
            expected_ = seq;
        } else if (expected_ == 0 || seq != expected_ - 1 || slot[13] != checksum_) {
            return reset();
        } else {
            expected_ = seq;
        }
        // The 13 units sit in runs of five, six and two, around the attribute, checksum and
        // cluster fields. Slot 3 fills units 26 to 38.
        static constexpr size_t offsets[UNITS_PER_LONG_SLOT] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (size_t i = 0; i < UNITS_PER_LONG_SLOT; ++i)
            units_[(seq - 1) * UNITS_PER_LONG_SLOT + i] = codecs::le16(slot + offsets[i]);
    }

    // The name for this short entry, when a complete matching run of slots precedes it.
    std::optional<std::string> take(const uint8_t* short_slot) {
        // Only a run that got down to slot 1 is complete. The checksum ties it to this short
        // entry, so a run left behind by another entry is not used.
        const bool complete = expected_ == 1 && checksum_ == short_name_checksum(short_slot);
        // Done before any return, so that one run can't name two entries.
        reset();
        if (!complete) return std::nullopt;
        std::vector<uint8_t> utf16;
        // The zero unit ends the name and the padding after it is ignored. A name of exactly 13
        // units has no zero and ends with the buffer.
        for (uint16_t unit : units_) {
            if (unit == 0) break;
            codecs::put_le16(utf16, unit);
        }
        if (utf16.empty()) return std::nullopt;
        return utf16le_to_string(utf16);
    }

private:
    std::vector<uint16_t> units_;
    uint8_t checksum_ = 0;
    size_t expected_ = 0;  // the sequence number of the last slot taken; 0 when none is pending
};

// File data along a cluster chain, physically consecutive clusters read in one go.
class ChainReader final : public codecs::io::Reader {
public:
    ChainReader(const Volume& volume, uint32_t first_cluster, uint32_t size)
        : volume_(volume), cluster_(first_cluster), left_(size) {}

    IoResult<size_t> read(std::span<uint8_t> out) override {
        // An empty file returns here before its first cluster is checked, as that is normally 0.
        if (left_ == 0 || out.empty()) return size_t(0);
        const uint32_t cluster_bytes = volume_.cluster_bytes();
        if (!started_) {
            if (!volume_.valid_cluster(cluster_)) return bad("file starts outside the data area");
            started_ = true;
            entered_ = 1;
        } else if (offset_ == cluster_bytes) {
            // Bytes are still owed at this point, so the end of the chain is an error.
            ZK_TRY(next, volume_.next_cluster(cluster_));
            if (!next) return bad("cluster chain ends before the file does");
            ZK_CHECK(enter(*next));
        }
        const size_t want = size_t(std::min<uint64_t>(out.size(), left_));
        // Fixed before the loop moves cluster_ and offset_, because the single read below covers
        // the whole run. With 4096-byte clusters 5, 6, 7 and 10000 bytes wanted, take grows 4096,
        // 8192, 10000 and offset_ ends at 1808.
        const uint64_t start = volume_.cluster_offset(cluster_) + offset_;
        size_t take = std::min<size_t>(want, cluster_bytes - offset_);
        offset_ += uint32_t(take);
        while (take < want) {
            ZK_TRY(next, volume_.next_cluster(cluster_));
            // offset_ still equals the cluster size here, so the next call looks up the same link
            // and either jumps to it or reports the early end.
            if (!next || *next != cluster_ + 1) break;  // the next read follows the chain again
            ZK_CHECK(enter(*next));
            offset_ = uint32_t(std::min<size_t>(cluster_bytes, want - take));
            take += offset_;
        }
        ZK_CHECK(volume_.read_exact_at(start, out.first(take)));
        left_ -= take;
        // The chain must end where the file does. A chain that runs in a circle never ends, so
        // this also catches a cluster met twice before the file's size is reached.
        if (left_ == 0) {
            ZK_TRY(next, volume_.next_cluster(cluster_));
            if (next) return bad("cluster chain is longer than the file");
        }
        return take;
    }

private:
    // A chain that enters more clusters than the volume has runs in a circle.
    IoResult<void> enter(uint32_t cluster) {
        if (++entered_ > volume_.cluster_count()) return bad("cluster chain loops");
        cluster_ = cluster;
        offset_ = 0;
        return {};
    }

    const Volume& volume_;
    uint32_t cluster_;
    // Position within cluster_; equal to the cluster size when that cluster is used up and its
    // successor not yet entered.
    uint32_t offset_ = 0;
    uint64_t left_;
    uint64_t entered_ = 0;
    bool started_ = false;
};

}  // namespace

// The constructor is private, which rules out std::make_unique. A volume is returned only once its
// geometry has been accepted.
IoResult<std::unique_ptr<Volume>> Volume::open(SharedSource source) {
    std::unique_ptr<Volume> volume(new Volume(std::move(source)));
    ZK_CHECK(volume->parse_boot_sector());
    return volume;
}

// Loops because one read_at may deliver less than asked; a count of 0 means the data has ended.
IoResult<void> Volume::read_exact_at(uint64_t pos, std::span<uint8_t> out) const {
    size_t done = 0;
    while (done < out.size()) {
        ZK_TRY(n, source_.read_at(pos + done, out.subspan(done)));
        if (n == 0) return codecs::io::io_fail(IoKind::UnexpectedEof, "unexpected end of data");
        done += n;
    }
    return {};
}

IoResult<void> Volume::parse_boot_sector() {
    std::array<uint8_t, BOOT_SECTOR_BYTES> b;
    ZK_CHECK(read_exact_at(0, b));
    const uint8_t* p = b.data();
    sector_bytes_ = codecs::le16(p + 11);
    const uint32_t sectors_per_cluster = p[13];
    const uint32_t reserved = codecs::le16(p + 14);
    const uint32_t fat_count = p[16];
    root_entries_ = codecs::le16(p + 17);
    const uint32_t total16 = codecs::le16(p + 19);
    const uint32_t fat16_sectors = codecs::le16(p + 22);
    const uint32_t total32 = codecs::le32(p + 32);
    const uint32_t fat32_sectors = codecs::le32(p + 36);

    // These checks come first because both sizes serve as divisors below.
    if (sector_bytes_ < 512 || sector_bytes_ > 4096 || !power_of_two(sector_bytes_)) return bad("bad sector size");
    if (!power_of_two(sectors_per_cluster)) return bad("bad cluster size");
    if (reserved == 0) return bad("no reserved sectors");
    if (fat_count == 0) return bad("no allocation table");
    cluster_bytes_ = sector_bytes_ * sectors_per_cluster;
    // At most 256 KiB: 4096-byte sectors with 128 per cluster make 512 KiB and are refused.
    if (cluster_bytes_ > (256u << 10)) return bad("bad cluster size");

    // The layout follows from the empty 16-bit table size, not from the cluster count.
    const bool fat32_layout = fat16_sectors == 0;
    const uint64_t fat_sectors = fat32_layout ? fat32_sectors : fat16_sectors;
    const uint64_t total = total16 != 0 ? total16 : total32;
    if (fat_sectors == 0 || total == 0) return bad("empty volume geometry");
    if (fat32_layout && root_entries_ != 0) return bad("FAT32 volume with a fixed root");
    // Rounded up to whole sectors: 224 entries of 32 bytes fill 14 sectors of 512.
    const uint64_t root_sectors = (uint64_t(root_entries_) * SLOT_BYTES + sector_bytes_ - 1) / sector_bytes_;
    // With 1 reserved sector, two tables of 9 and 14 root sectors, data starts at sector 33. A
    // 2880-sector volume with one sector per cluster then has 2847 clusters and is FAT12.
    const uint64_t data_sector = reserved + fat_count * fat_sectors + root_sectors;
    // Also keeps the unsigned subtraction below from wrapping.
    if (data_sector >= total) return bad("no data area");
    const uint64_t clusters = (total - data_sector) / sectors_per_cluster;
    // Numbering starts at 2, so the highest cluster is the count plus 1. This limit makes it
    // 0x0FFFFFF6, just below the bad-cluster mark.
    if (clusters == 0 || clusters > 0x0FFFFFF5) return bad("bad cluster count");
    cluster_count_ = uint32_t(clusters);

    if (fat32_layout) type_ = FatType::Fat32;
    else type_ = cluster_count_ < 4085 ? FatType::Fat12 : FatType::Fat16;
    if (!fat32_layout && cluster_count_ >= 65525) return bad("bad cluster count");

    uint32_t active_fat = 0;
    if (type_ == FatType::Fat32) {
        const uint16_t ext_flags = codecs::le16(p + 40);
        if (ext_flags & 0x80) active_fat = ext_flags & 0x0F;  // mirroring off: one table is live
        if (active_fat >= fat_count) return bad("bad active table");
        root_cluster_ = codecs::le32(p + 44);
        // valid_cluster depends on cluster_count_, which has to be set by now.
        if (!valid_cluster(root_cluster_)) return bad("bad root cluster");
        const uint32_t fs_info = codecs::le16(p + 48);
        if (fs_info != 0 && fs_info != 0xFFFF) ZK_CHECK(check_fs_info(fs_info));
    }
    fat_bytes_ = fat_sectors * sector_bytes_;
    const uint64_t entry_bits = type_ == FatType::Fat12 ? 12 : type_ == FatType::Fat16 ? 16 : 32;
    // Entries 0 and 1 belong to no cluster, hence the 2 extra. 2847 clusters need 2849 * 12 =
    // 34188 bits, and 9 sectors of 512 bytes hold 36864. next_cluster relies on this to stay
    // inside the table.
    if ((uint64_t(cluster_count_) + 2) * entry_bits > fat_bytes_ * 8) return bad("allocation table too small");
    fat_offset_ = (uint64_t(reserved) + uint64_t(active_fat) * fat_sectors) * sector_bytes_;
    root_offset_ = (reserved + fat_count * fat_sectors) * uint64_t(sector_bytes_);
    data_offset_ = data_sector * sector_bytes_;

    const size_t signature_at = type_ == FatType::Fat32 ? 66 : 38;
    if (p[signature_at] == 0x29) label_ = oem_text(trim_spaces(std::span<const uint8_t>(p + signature_at + 5, 11)));
    return {};
}

// The kind Other keeps a bad signature out of the Corrupt case of map_io_error.
IoResult<void> Volume::check_fs_info(uint32_t sector) const {
    std::array<uint8_t, 512> b;
    ZK_CHECK(read_exact_at(uint64_t(sector) * sector_bytes_, b));
    if (codecs::le32(b.data()) != FSINFO_LEAD || codecs::le32(b.data() + 484) != FSINFO_STRUCT ||
        codecs::le32(b.data() + 508) != FSINFO_TRAIL)
        return codecs::io::io_fail(IoKind::Other, "invalid FsInfo sector signature");
    return {};
}

// Expects a valid cluster number, as the table position is computed from it unchecked.
IoResult<std::optional<uint32_t>> Volume::next_cluster(uint32_t cluster) const {
    uint32_t value = 0;
    uint32_t end_of_chain = 0;
    uint32_t bad_cluster = 0;
    switch (type_) {
        case FatType::Fat12: {
            uint8_t e[2];
            // An entry takes one and a half bytes. Clusters 4 and 5 share bytes 6 to 8: 4 reads at
            // 6 and keeps the low 12 bits, 5 reads at 7 and keeps the high 12.
            ZK_CHECK(read_exact_at(fat_offset_ + cluster + cluster / 2, e));
            const uint16_t pair = codecs::le16(e);
            value = (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
            end_of_chain = 0xFF8;
            bad_cluster = 0xFF7;
            break;
        }
        case FatType::Fat16: {
            uint8_t e[2];
            ZK_CHECK(read_exact_at(fat_offset_ + uint64_t(cluster) * 2, e));
            value = codecs::le16(e);
            end_of_chain = 0xFFF8;
            bad_cluster = 0xFFF7;
            break;
        }
        case FatType::Fat32: {
            uint8_t e[4];
            ZK_CHECK(read_exact_at(fat_offset_ + uint64_t(cluster) * 4, e));
            // The top four bits are not part of the cluster number.
            value = codecs::le32(e) & 0x0FFFFFFF;
            end_of_chain = 0x0FFFFFF8;
            bad_cluster = 0x0FFFFFF7;
            break;
        }
    }
    // Must come before valid_cluster, which would reject the end marks as out of range.
    if (value >= end_of_chain) return std::optional<uint32_t>();
    if (value == bad_cluster) return bad("cluster chain runs into a bad cluster");
    if (!valid_cluster(value)) return bad("cluster chain leaves the data area");
    return std::optional<uint32_t>(value);
}

IoResult<std::vector<uint8_t>> Volume::folder_bytes(uint32_t first_cluster) const {
    std::vector<uint8_t> bytes;
    // The FAT12/16 root has no chain, just a fixed region sized by the boot sector.
    if (first_cluster == 0 && type_ != FatType::Fat32) {
        bytes.resize(size_t(root_entries_) * SLOT_BYTES);
        ZK_CHECK(read_exact_at(root_offset_, bytes));
        return bytes;
    }
    uint32_t cluster = first_cluster == 0 ? root_cluster_ : first_cluster;
    if (!valid_cluster(cluster)) return bad("folder starts outside the data area");
    for (uint64_t entered = 1;; ++entered) {
        if (entered > cluster_count_) return bad("cluster chain loops");
        // Tested before the buffer grows, so a damaged chain can't take more than 2 MiB.
        if (bytes.size() + cluster_bytes_ > MAX_FOLDER_BYTES) return bad("folder too large");
        const size_t at = bytes.size();
        bytes.resize(at + cluster_bytes_);
        ZK_CHECK(read_exact_at(cluster_offset(cluster), std::span<uint8_t>(bytes).subspan(at)));
        ZK_TRY(next, next_cluster(cluster));
        if (!next) return bytes;
        cluster = *next;
    }
}

// *truncated is only ever set to true, so the caller has to clear it first.
IoResult<std::vector<DirEntry>> Volume::read_folder(uint32_t first_cluster, size_t max_entries, bool* truncated) const {
    ZK_TRY(bytes, folder_bytes(first_cluster));
    std::vector<DirEntry> out;
    LongName long_name;
    for (size_t at = 0; at + SLOT_BYTES <= bytes.size(); at += SLOT_BYTES) {
        const uint8_t* slot = bytes.data() + at;
        if (slot[0] == SLOT_FREE) break;  // nothing follows the first never-used slot
        if (slot[0] == SLOT_DELETED) {
            long_name.reset();
            continue;
        }
        const uint8_t attributes = slot[11];
        // The two top attribute bits are ignored in this comparison.
        if ((attributes & 0x3F) == ATTR_LONG_NAME) {
            long_name.add(slot);
            continue;
        }
        if (attributes & ATTR_VOLUME_LABEL) {
            long_name.reset();
            continue;
        }
        // Reached only when a further real entry turns up, so a folder of exactly max_entries is
        // not truncated.
        if (out.size() == max_entries) {
            *truncated = true;
            break;
        }
        DirEntry e;
        e.long_name = long_name.take(slot);
        e.short_name = short_name(slot);
        e.attributes = attributes;
        e.first_cluster = codecs::le16(slot + 26);
        // The high half of the number is used on FAT32 alone; the other types ignore these bytes.
        if (type_ == FatType::Fat32) e.first_cluster |= uint32_t(codecs::le16(slot + 20)) << 16;
        e.mtime = codecs::le16(slot + 22);
        e.mdate = codecs::le16(slot + 24);
        e.size = codecs::le32(slot + 28);
        out.push_back(std::move(e));
    }
    return out;
}

// Never fails itself: a bad first cluster shows at the first read that wants data.
std::unique_ptr<codecs::io::Reader> Volume::open_file(uint32_t first_cluster, uint32_t size) const {
    return std::make_unique<ChainReader>(*this, first_cluster, size);
}

}  // namespace relic::fat
