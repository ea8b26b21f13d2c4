// VMDK hosted sparse extents (monolithic sparse and stream-optimized): a grain directory of grain
// table sectors, grain tables of 512 grain sectors, grains stored plain or as zlib streams behind a
// 12-byte marker. Grain tables are read when first needed and kept in a cache bounded by bytes, as
// are decoded grains: a directory of millions of entries or grains of a gigabyte cannot make the
// reader hold more than the budget (plus the one entry in use).
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/vdisk/byte_cache.hpp"
#include "relic/vdisk/disk_reader.hpp"
#include "relic/vdisk/open.hpp"
#include "relic/vdisk/stream_decode.hpp"

namespace relic::vdisk::vmdk {

namespace {

constexpr uint64_t SECTOR = 512;
constexpr uint32_t GRAINS_PER_TABLE = 512;
constexpr uint64_t TABLE_BYTES = GRAINS_PER_TABLE * 4;
// At 4 bytes per entry this bounds the directory, which is held in memory as a whole, to 64 MiB.
constexpr uint64_t MAX_TABLES = 0x1000000;
constexpr uint64_t TABLE_CACHE_BYTES = 16u << 20;
constexpr uint64_t GRAIN_CACHE_BYTES = 64u << 20;
// The directory is decoded from the image in pieces of this size.
constexpr uint64_t DIRECTORY_READ = 1u << 20;

struct SparseHeader {
    uint64_t capacity = 0;  // sectors
    uint64_t grain_sectors = 0;
    uint64_t directory_sector = 0;
    uint32_t flags = 0;
    uint16_t compression = 0;
};

// Used for both the header at the start and the footer near the end. Gives nothing for a short
// buffer, a wrong signature, a version above 3 or tables of other than 512 entries; the
// grain_entry() arithmetic depends on that fixed table size.
std::optional<SparseHeader> parse_sparse_header(std::span<const uint8_t> b) {
    if (b.size() < 512 || std::memcmp(b.data(), "KDMV", 4) != 0) return std::nullopt;
    if (codecs::le32(b.data() + 4) > 3 || codecs::le32(b.data() + 44) != GRAINS_PER_TABLE) return std::nullopt;
    return SparseHeader{codecs::le64(b.data() + 12), codecs::le64(b.data() + 20), codecs::le64(b.data() + 56),
                        codecs::le32(b.data() + 8), codecs::le16(b.data() + 77)};
}

// Both reading and listing go through grain_entry(), which maps a grain number to its sector.
// read_piece() then fills zeros, copies stored bytes or takes a grain from the decoded cache,
// which decode_grain() fills on a miss.
class VmdkDisk final : public DiskReader {
public:
    // The capacity must already be limited to UINT64_MAX / SECTOR, or the size in bytes overflows;
    // grain_sectors must not be zero, since positions are divided by it. open() ensures both.
    VmdkDisk(SharedSource image, const SparseHeader& h, std::vector<uint32_t> directory)
        : DiskReader(h.capacity * SECTOR),
          image_(std::move(image)),
          grain_bytes_(h.grain_sectors * SECTOR),
          zero_value_((h.flags & 4) ? 1 : 0),
          compressed_((h.flags & 0x10000) != 0),
          directory_(std::move(directory)) {}

private:
    Result<size_t> read_piece(uint64_t pos, std::span<uint8_t> out) override {
        // With 64 KiB grains, position 70,000 lies in grain 1 at offset 4,464, and the piece ends
        // no later than that grain does.
        const uint64_t grain = pos / grain_bytes_, within = pos % grain_bytes_;
        const size_t n = piece_in_block(pos, grain_bytes_, out.size());
        ZK_TRY(entry, grain_entry(grain));
        // With flag 4 set, entry 1 marks a grain of zeros; without it zero_value_ is 0 and the
        // second test adds nothing.
        if (entry == 0 || entry == zero_value_) {
            std::memset(out.data(), 0, n);
            return n;
        }
        if (!compressed_) {
            // The entry is widened before multiplying, because sector 0x800000 already starts at
            // byte 2^32.
            ZK_CHECK(read_stored(image_, uint64_t(entry) * SECTOR + within, out.first(n)));
            return n;
        }
        const Grain* bytes = grains_.find(grain);
        if (!bytes) {
            ZK_TRY(decoded, decode_grain(entry));
            bytes = &grains_.insert(grain, std::move(decoded), grain_bytes_);
        }
        std::memcpy(out.data(), bytes->get() + within, n);
        return n;
    }

    // Grains whose entry (or whose table's directory entry) reads as zeros are unallocated.
    Piece piece_at(uint64_t pos) override {
        auto entry = grain_entry(pos / grain_bytes_);
        // A failed lookup counts as allocated, so an unreadable table is not presented as a hole.
        return block_piece(pos, grain_bytes_, entry && (*entry == 0 || *entry == zero_value_));
    }

    // Grain 1000 is found in table 1 at slot 488. A grain beyond the directory, or one whose table
    // is absent, gives 0, which both callers take as zeros.
    Result<uint32_t> grain_entry(uint64_t grain) {
        const uint64_t t = grain / GRAINS_PER_TABLE;
        if (t >= directory_.size()) return 0u;
        const uint32_t table_sector = directory_[size_t(t)];
        if (table_sector == 0 || table_sector == zero_value_) return 0u;
        const std::vector<uint32_t>* table = tables_.find(t);
        if (!table) {
            ZK_TRY(bytes, image_.read_exact_vec(uint64_t(table_sector) * SECTOR, TABLE_BYTES));
            std::vector<uint32_t> entries(GRAINS_PER_TABLE);
            for (size_t i = 0; i < entries.size(); ++i) entries[i] = codecs::le32(bytes.data() + 4 * i);
            table = &tables_.insert(t, std::move(entries), TABLE_BYTES);
        }
        return (*table)[grain % GRAINS_PER_TABLE];
    }

    // A decoded grain; left uninitialised before decoding, since the decoder writes every byte it
    // counts and the rest is zeroed after it.
    using Grain = std::unique_ptr<uint8_t[]>;

    Result<Grain> decode_grain(uint32_t entry) {
        const uint64_t at = uint64_t(entry) * SECTOR;
        ZK_TRY(marker, image_.read_exact_vec(at, 12));
        const uint64_t stored_size = codecs::le32(marker.data() + 8);
        // Checked before the read, so that a damaged size cannot demand a huge buffer. For 64 KiB
        // grains the limit is 135,168 bytes, which leaves room for data that grew when compressed.
        if (stored_size > 2 * grain_bytes_ + 4096) return std::unexpected(Error::corrupt("bad VMDK compressed grain"));
        ZK_TRY(stored, image_.read_exact_vec(at + 12, stored_size));
        Grain grain = std::make_unique_for_overwrite<uint8_t[]>(size_t(grain_bytes_));
        const std::span<uint8_t> bytes(grain.get(), size_t(grain_bytes_));
        ZK_TRY(got, decode_stream(StreamKind::Zlib, stored, bytes, "bad VMDK compressed grain"));
        std::memset(bytes.data() + got, 0, bytes.size() - got);
        return grain;
    }

    SharedSource image_;
    uint64_t grain_bytes_;
    // The entry value that, besides 0, means zeros; it applies to directory entries and grain
    // entries alike.
    uint32_t zero_value_;
    bool compressed_;
    std::vector<uint32_t> directory_;
    // Keyed by directory index, while grains_ is keyed by grain number across the whole disk.
    ByteCache<std::vector<uint32_t>> tables_{TABLE_CACHE_BYTES};
    ByteCache<Grain> grains_{GRAIN_CACHE_BYTES};
};

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    const uint64_t len = source.len();
    auto first = source.read_vec_up_to(0, 512);
    if (!first) return std::unexpected(Error::from_io(first.error()));
    // A text descriptor is told apart from unrelated data so that the caller learns the format is
    // known but unsupported. The 21 bytes compared leave out the terminating zero.
    if (first->size() < 512 || std::memcmp(first->data(), "KDMV", 4) != 0) {
        static constexpr char DESCRIPTOR[] = "# Disk DescriptorFile";
        if (first->size() >= 21 && std::memcmp(first->data(), DESCRIPTOR, 21) == 0)
            return std::unexpected(Error::unsupported("VMDK descriptor with external extents"));
        return std::unexpected(Error::corrupt("not a VMDK image"));
    }
    auto header = parse_sparse_header(*first);
    if (!header) return std::unexpected(Error::corrupt("bad VMDK header"));
    // An all-ones directory sector says that the real header is the footer, in the second of the
    // last three sectors. It replaces the first header entirely, so the checks below apply to its
    // values.
    if (header->directory_sector == UINT64_MAX) {
        if (len < 1536) return std::unexpected(Error::corrupt("truncated VMDK"));
        ZK_TRY(tail, source.read_exact_vec(len - 1536, 1536));
        header = parse_sparse_header(std::span(tail).subspan(512));
        if (!header) return std::unexpected(Error::corrupt("bad VMDK footer"));
    }
    const uint64_t g = header->grain_sectors;
    // Allows powers of two from 8 to 2,097,152 sectors, which is 4 KiB to 1 GiB per grain.
    if (g < 8 || g > 2097152 || (g & (g - 1)) != 0) return std::unexpected(Error::corrupt("bad VMDK grain size"));
    const bool compressed = (header->flags & 0x10000) != 0;
    // Compressed grains must use method 1 and have flag 0x20000 set, since decode_grain() expects
    // a marker before each of them. Plain grains must name no method.
    const bool compression_ok =
        compressed ? header->compression == 1 && (header->flags & 0x20000) != 0 : header->compression == 0;
    if (!compression_ok)
        return std::unexpected(Error::unsupported("VMDK compression " + std::to_string(header->compression)));
    // Each table covers 512 grains; the capacity counts sectors.
    const uint64_t covered = g * GRAINS_PER_TABLE;
    const uint64_t capacity = std::min<uint64_t>(header->capacity, UINT64_MAX / SECTOR);
    // Rounds up without an addition that could overflow: with 128-sector grains a table covers
    // 65,536 sectors, so a capacity of 100,000 needs 2 tables.
    const uint64_t tables = capacity / covered + (capacity % covered ? 1 : 0);
    if (tables > MAX_TABLES) return std::unexpected(Error::corrupt("VMDK too large"));
    if (header->directory_sector > UINT64_MAX / SECTOR) return std::unexpected(Error::corrupt("unexpected end of data"));
    const uint64_t directory_at = header->directory_sector * SECTOR;
    // The first test keeps the subtraction from wrapping. Together they prove that the directory
    // lies within the file before memory is allocated for it.
    if (directory_at > len || tables * 4 > len - directory_at)
        return std::unexpected(Error::corrupt("unexpected end of data"));
    std::vector<uint32_t> directory(static_cast<size_t>(tables), 0u);
    // Reading in pieces avoids holding a second full copy of the directory. For 300,000 tables the
    // reads are 1,048,576 and 151,424 bytes, and the second fills from index 262,144.
    for (uint64_t done = 0; done < tables * 4; done += DIRECTORY_READ) {
        ZK_TRY(piece, source.read_exact_vec(directory_at + done, std::min(DIRECTORY_READ, tables * 4 - done)));
        for (size_t i = 0; i < piece.size() / 4; ++i) directory[size_t(done / 4) + i] = codecs::le32(piece.data() + 4 * i);
    }
    // The limited value must be stored back, because the VmdkDisk constructor multiplies it by the
    // sector size.
    header->capacity = capacity;
    return open_disk("VMDK", std::make_unique<VmdkDisk>(source, *header, std::move(directory)), len);
}

}  // namespace relic::vdisk::vmdk
