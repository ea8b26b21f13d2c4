// The GPT: the primary header at LBA 1 or the backup at the last sector, and the entry array, whose
// CRC is computed while it is read.
#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "relic/disk/partitions.hpp"

namespace relic::disk {

namespace {

constexpr char SIGNATURE[] = "EFI PART";
// Bytes read for a header and covered by its CRC; the last field used, at 88, ends exactly here.
constexpr size_t HEADER_CRC_SPAN = 92;
constexpr uint32_t ENTRY_BYTES = 128;
// The array is read in pieces of this many entries.
constexpr uint64_t ENTRIES_PER_READ = 512;

// Values as stored on the disk. The CRC shows only that they are intact, so read_gpt still checks
// each against its limits or the disk's length.
struct Header {
    uint64_t entries_lba = 0;
    uint32_t entry_count = 0;
    uint32_t entry_size = 0;
    uint32_t entries_crc = 0;
};

std::unexpected<Error> gpt_error(std::string text) { return std::unexpected(Error::corrupt("GPT: " + text)); }

// A failed or short read counts as no signature, so probing a tiny or unreadable disk gives no
// error here.
bool signature_at(const SharedSource& source, uint64_t pos) {
    uint8_t sig[8];
    auto got = source.read_at(pos, sig);
    return got && *got == 8 && std::memcmp(sig, SIGNATURE, 8) == 0;
}

// The header at lba when its signature and CRC hold; otherwise the reason it does not.
Result<Header> read_header(const SharedSource& source, uint64_t lba, uint64_t sector) {
    ZK_TRY(bytes, source.read_exact_vec(lba * sector, HEADER_CRC_SPAN));
    if (std::memcmp(bytes.data(), SIGNATURE, 8) != 0) return gpt_error("header signature missing");
    const uint32_t stored = codecs::le32(bytes.data() + 16);
    // The stored CRC was computed with its own field set to zero, so the field is cleared once its
    // value has been saved.
    std::memset(bytes.data() + 16, 0, 4);
    if (codecs::crc32_update(0, bytes) != stored) return gpt_error("header CRC mismatch");
    const uint8_t* p = bytes.data();
    return Header{codecs::le64(p + 72), codecs::le32(p + 80), codecs::le32(p + 84), codecs::le32(p + 88)};
}

}  // namespace

Result<std::optional<PartitionList>> read_gpt(const SharedSource& source) {
    uint64_t sector = 0;
    // The sector size is not recorded in the header but follows from where LBA 1 is found: byte
    // 512 or byte 4096. The backup is sought with that size, so without a signature at either
    // place the disk has no GPT.
    if (signature_at(source, 512)) sector = 512;
    else if (signature_at(source, 4096)) sector = 4096;
    else return std::optional<PartitionList>();

    const uint64_t len = source.len();
    auto header = read_header(source, 1, sector);
    // With three sectors or more the last one lies beyond LBA 1, so the backup is a different
    // sector: a 1 MiB disk of 512-byte sectors has it at LBA 2047. If it fails too, the primary's
    // error is kept.
    if (!header && len / sector >= 3) {
        auto backup = read_header(source, len / sector - 1, sector);
        if (backup) header = std::move(backup);
    }
    if (!header) {
        // A header that ends past the disk is damage of the table, reported the parser's way.
        if (header.error().tag() == Error::Tag::Corrupt) return gpt_error("header past the end of the disk");
        return std::unexpected(header.error());
    }
    const Header& h = *header;
    if (h.entry_size != ENTRY_BYTES)
        return std::unexpected(
            Error::unsupported("GPT: unsupported partition entry size " + std::to_string(h.entry_size)));
    if (h.entry_count > MAX_GPT_ENTRIES) return gpt_error("too many partition entries");
    // Tested by division, because the product itself could wrap and point back into the disk.
    if (h.entries_lba > UINT64_MAX / sector) return gpt_error("partition entry position overflows");
    const uint64_t array_at = h.entries_lba * sector;
    const uint64_t array_bytes = uint64_t(h.entry_count) * ENTRY_BYTES;
    // array_at is compared first so that len - array_at cannot wrap below zero.
    if (array_at > len || array_bytes > len - array_at) return gpt_error("partition table past the end of the disk");

    PartitionList list;
    uint32_t crc = 0;
    for (uint64_t first = 0; first < h.entry_count; first += ENTRIES_PER_READ) {
        const uint64_t n = std::min<uint64_t>(ENTRIES_PER_READ, h.entry_count - first);
        // A full piece is 512 * 128 = 65536 bytes, so the array is never held in memory whole.
        auto piece = source.read_exact_vec(array_at + first * ENTRY_BYTES, n * ENTRY_BYTES);
        if (!piece) {
            if (piece.error().tag() == Error::Tag::Corrupt) return gpt_error("partition table past the end of the disk");
            return std::unexpected(piece.error());
        }
        // The CRC runs on from piece to piece and takes in unused entries too, so it must be
        // updated before any entry is skipped.
        crc = codecs::crc32_update(crc, *piece);
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* e = piece->data() + i * ENTRY_BYTES;
            // An all-zero type GUID marks an unused entry. Skipped entries leave no gap in the
            // list, so positions in it can differ from slots in the table.
            if (std::all_of(e, e + 16, [](uint8_t b) { return b == 0; })) continue;
            const uint64_t first_lba = codecs::le64(e + 32), last_lba = codecs::le64(e + 40);
            if (last_lba < first_lba) continue;
            const uint64_t count = last_lba - first_lba;
            // Both LBAs are inclusive, so the sector count is count + 1. The first test keeps that
            // sum from wrapping, the others keep both products within 64 bits.
            if (count == UINT64_MAX || count + 1 > UINT64_MAX / sector || first_lba > UINT64_MAX / sector) continue;
            // For example LBAs 2048 to 4095 with 512-byte sectors give offset 1048576 and length
            // 2048 * 512 = 1048576.
            const uint64_t offset = first_lba * sector, length = (count + 1) * sector;
            list.push_back(partition_within(offset, length, len));
        }
    }
    // Known only after the last piece, so the list built so far is dropped on a mismatch.
    if (crc != h.entries_crc) return gpt_error("partition table CRC mismatch");
    return std::optional<PartitionList>(std::move(list));
}

}  // namespace relic::disk
