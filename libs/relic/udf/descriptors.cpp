/*
 * Checks and decodes the structures a UDF walk meets: tags, file entries, allocation lists, names
 * and link targets. A position on disk is a partition reference and a block number, which
 * map_range turns into byte extents of the image. read_file_entry fetches a block that way,
 * verifies its tag and returns either the embedded bytes or the extents; read_location later reads
 * the bytes behind them. Offsets in recorded extents already count from the start of the image, so
 * whoever reads them needs no partition list.
 */
#include "relic/udf/descriptors.hpp"

#include <algorithm>
#include <array>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/iso/iso.hpp"
#include "relic/listing.hpp"

namespace relic::udf {

namespace {

constexpr uint16_t TAG_ALLOCATION_EXTENT = 258;
constexpr uint16_t TAG_FILE_ENTRY = 261;
constexpr uint16_t TAG_EXTENDED_FILE_ENTRY = 266;
// The list inside a file entry has depth 0, and a list at depth 65 may not go on to another, so a
// chain that points back to itself ends in an error.
constexpr uint32_t MAX_CHAIN_DEPTH = 64;
// An allocation extent descriptor is one block in practice; a larger claim is damage.
constexpr uint64_t MAX_ALLOCATION_EXTENT = 1u << 20;

// Entry i is the CRC of the single byte i, highest bit first. For i = 1, seven shifts turn 0x0100
// into 0x8000 and the eighth drops that bit and leaves 0x1021.
constexpr std::array<uint16_t, 256> make_crc_table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}
constexpr auto CRC_TABLE = make_crc_table();

// The image extents that hold bytes [block x block size, + length) of the partition.
Result<std::vector<Extent>> map_range(const Volume& volume, const Partition& partition, uint32_t block, uint64_t length) {
    const uint64_t start = uint64_t(block) * volume.block_size;
    if (start + length > partition.length_blocks * volume.block_size) return std::unexpected(corrupt("UDF extent outside partition"));
    if (partition.runs.empty()) return std::vector<Extent>{{true, partition.offset + start, length}};
    std::vector<Extent> out;
    uint64_t at = start, left = length, run_start = 0;
    // The runs count as laid end to end. With runs of 4096 and 8192 bytes, 4096 bytes from
    // position 2048 give 2048 bytes at offset 2048 of the first run and 2048 at the start of the
    // second.
    for (const auto& run : partition.runs) {
        if (left == 0) break;
        if (at < run_start + run.length) {
            if (!run.recorded) return std::unexpected(corrupt("UDF extent outside partition"));
            const uint64_t inside = at - run_start, n = std::min(left, run.length - inside);
            out.push_back({true, run.offset + inside, n});
            at += n;
            left -= n;
        }
        run_start += run.length;
    }
    if (left) return std::unexpected(corrupt("UDF extent outside partition"));
    return out;
}

std::optional<Time> timestamp(std::span<const uint8_t> t) {
    const uint16_t type_zone = codecs::le16(&t[0]);
    const uint32_t type = type_zone >> 12;
    int32_t zone = type_zone & 0x0FFF;
    // Sign-extends the 12-bit zone: 0xFC4 is 4036, which becomes -60 minutes.
    if (zone & 0x800) zone -= 0x1000;
    auto time = civil_to_unix(codecs::le16(&t[2]), t[4], t[5], t[6], t[7], t[8]);
    if (!time) return std::nullopt;
    // The three bytes count hundredths of a second, hundreds of microseconds and microseconds: 25,
    // 30 and 7 make 253007. Out-of-range bytes can pass a million, which is carried into the
    // seconds.
    const uint64_t micro = uint64_t(t[9]) * 10000 + uint64_t(t[10]) * 100 + t[11];
    time->seconds += int64_t(micro / 1000000);
    time->nanoseconds = uint32_t(micro % 1000000) * 1000;
    // A zone of 60 takes off 3600 seconds to reach UTC; other types, and the zone -2047, leave the
    // time as written.
    if (type == 1 && zone != -2047) time->seconds -= int64_t(zone) * 60;
    return time;
}

}  // namespace

uint16_t crc16_ccitt(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    for (uint8_t b : bytes) crc = uint16_t((crc << 8) ^ CRC_TABLE[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

// Returns the tag's id if version, checksum and CRC all hold, else nothing. d must reach to the
// end of the bytes the CRC covers, so a descriptor cut short fails like a damaged one.
std::optional<uint16_t> check_tag(std::span<const uint8_t> d) {
    if (d.size() < 16) return std::nullopt;
    const uint16_t version = codecs::le16(&d[2]);
    if (version != 2 && version != 3) return std::nullopt;
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
        if (i != 4) sum = uint8_t(sum + d[i]);
    if (sum != d[4] || d[5] != 0) return std::nullopt;
    const size_t crc_length = codecs::le16(&d[10]);
    if (16 + crc_length > d.size()) return std::nullopt;
    if (crc16_ccitt(d.subspan(16, crc_length)) != codecs::le16(&d[8])) return std::nullopt;
    return codecs::le16(&d[0]);
}

// On success returns exactly one block, put together from several pieces where a metadata
// partition's runs split it.
Result<std::vector<uint8_t>> read_partition_block(const Volume& volume, const std::vector<Partition>& partitions,
                                                  uint32_t reference, uint32_t block) {
    if (reference >= partitions.size()) return std::unexpected(corrupt("bad UDF partition reference"));
    const Partition& p = partitions[reference];
    if (block >= p.length_blocks) return std::unexpected(corrupt("UDF extent outside partition"));
    ZK_TRY(pieces, map_range(volume, p, block, volume.block_size));
    std::vector<uint8_t> out;
    for (const auto& piece : pieces) {
        ZK_TRY(bytes, volume.source.read_exact_vec(piece.offset, piece.length));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// length counts the leading byte that gives the character width, so 8, 'a', 'b' with length 3
// gives "ab". An unknown width gives a placeholder and not an error.
std::string decode_name(std::span<const uint8_t> chars, size_t length) {
    length = std::min(length, chars.size());
    if (length == 0) return {};
    const auto body = chars.subspan(1, length - 1);
    switch (chars[0]) {
        case 8:
        case 254: return decode_name_bytes(body.first(size_t(std::find(body.begin(), body.end(), 0) - body.begin())));
        case 16:
        case 255: {
            // Drops an odd last byte, then cuts at the first zero pair; setting n also ends the
            // loop.
            size_t n = body.size() & ~size_t(1);
            for (size_t i = 0; i + 1 < n; i += 2)
                if (body[i] == 0 && body[i + 1] == 0) n = i;
            return decode_utf16be(body.first(n));
        }
        default: return "[unknown]";
    }
}

// Appends to out the extents a list describes, in file order. Long descriptors name their
// partition; short ones take own_reference, the partition the file entry came from.
Result<void> parse_allocation_descriptors(const Volume& volume, const std::vector<Partition>& partitions,
                                          std::span<const uint8_t> descriptors, bool long_form, uint16_t own_reference,
                                          std::vector<Extent>& out, uint32_t depth) {
    const size_t size = long_form ? 16 : 8;
    for (size_t at = 0; at + size <= descriptors.size(); at += size) {
        const uint32_t word = codecs::le32(&descriptors[at]);
        // The top two bits are the type: 0x40000800 is type 1 with 2048 bytes.
        const uint32_t length = word & 0x3FFFFFFF, type = word >> 30;
        const uint32_t block = codecs::le32(&descriptors[at + 4]);
        const uint16_t reference = long_form ? codecs::le16(&descriptors[at + 8]) : own_reference;
        if (length == 0) {
            if (type == 0) return {};
            continue;
        }
        // These types become holes that read as zeros, and their block address is never mapped.
        if (type == 1 || type == 2) {
            out.push_back({false, 0, length});
            continue;
        }
        if (reference >= partitions.size()) return std::unexpected(corrupt("bad UDF partition reference"));
        ZK_TRY(pieces, map_range(volume, partitions[reference], block, length));
        if (type == 0) {
            out.insert(out.end(), pieces.begin(), pieces.end());
            continue;
        }
        // Type 3: the list goes on in an allocation extent descriptor.
        if (depth > MAX_CHAIN_DEPTH) return std::unexpected(corrupt("UDF allocation chain too long"));
        if (length > MAX_ALLOCATION_EXTENT) return std::unexpected(corrupt("bad UDF allocation extent"));
        std::vector<uint8_t> next;
        for (const auto& piece : pieces) {
            ZK_TRY(bytes, volume.source.read_exact_vec(piece.offset, piece.length));
            next.insert(next.end(), bytes.begin(), bytes.end());
        }
        if (check_tag(next) != TAG_ALLOCATION_EXTENT) return std::unexpected(corrupt("bad UDF allocation extent"));
        const size_t n = std::min<size_t>(codecs::le32(&next[20]), next.size() - 24);
        // Returns the rest of the chain directly: descriptors after a type 3 one in this list are
        // not looked at.
        return parse_allocation_descriptors(volume, partitions, std::span<const uint8_t>(next).subspan(24, n), long_form,
                                            own_reference, out, depth + 1);
    }
    return {};
}

Result<FileEntry> read_file_entry(const Volume& volume, const std::vector<Partition>& partitions, uint32_t reference,
                                  uint32_t block) {
    ZK_TRY(b, read_partition_block(volume, partitions, reference, block));
    const auto tag = check_tag(b);
    if (!tag) return std::unexpected(corrupt("bad UDF file entry tag"));
    if (*tag != TAG_FILE_ENTRY && *tag != TAG_EXTENDED_FILE_ENTRY) return std::unexpected(corrupt("not a UDF file entry"));
    const bool extended = *tag == TAG_EXTENDED_FILE_ENTRY;
    const size_t ea_start = extended ? 216 : 176;
    if (b.size() < ea_start) return std::unexpected(corrupt("short UDF file entry"));

    FileEntry entry;
    entry.file_type = b[27];
    entry.is_dir = entry.file_type == 4;
    const uint32_t p = codecs::le32(&b[44]);
    // Each class of users takes five bits on disk, of which the lowest three are kept: 0x1CA5
    // holds 7, 5 and 5 and gives 0755.
    entry.permissions = (p & 7) | ((p >> 5) & 7) << 3 | ((p >> 10) & 7) << 6;
    entry.information_length = codecs::le64(&b[56]);
    entry.mtime = timestamp(std::span<const uint8_t>(b).subspan(extended ? 92 : 84, 12));
    // Widened to 64 bits so that two large 32-bit lengths cannot wrap the sum and pass the check
    // below.
    const uint64_t ea_length = codecs::le32(&b[extended ? 208 : 168]);
    const uint64_t ad_length = codecs::le32(&b[extended ? 212 : 172]);
    if (ea_start + ea_length + ad_length > b.size()) return std::unexpected(corrupt("bad UDF allocation length"));
    const auto ads = std::span<const uint8_t>(b).subspan(size_t(ea_start + ea_length), size_t(ad_length));

    switch (codecs::le16(&b[34]) & 7) {
        case 3:
            entry.data.kind = DataLocation::Kind::Embedded;
            entry.data.embedded.assign(ads.begin(), ads.end());
            break;
        case 0:
        case 1:
            entry.data.kind = DataLocation::Kind::Extents;
            entry.data.information_length = entry.information_length;
            ZK_CHECK(parse_allocation_descriptors(volume, partitions, ads, (codecs::le16(&b[34]) & 7) == 1,
                                                  uint16_t(reference), entry.data.extents, 0));
            break;
        default: return std::unexpected(Error::unsupported("UDF extended allocation descriptors"));
    }
    return entry;
}

// Gathers data into memory. Embedded data is returned whatever limit says; extents that end before
// the wanted length give a shorter result and no error.
Result<std::vector<uint8_t>> read_location(const Volume& volume, const DataLocation& location, uint64_t limit) {
    switch (location.kind) {
        case DataLocation::Kind::None: return std::vector<uint8_t>{};
        case DataLocation::Kind::Embedded: return location.embedded;
        case DataLocation::Kind::Extents: break;
    }
    const uint64_t want = std::min(limit, location.information_length);
    std::vector<uint8_t> out;
    for (const auto& e : location.extents) {
        if (out.size() >= want) break;
        const uint64_t n = std::min(e.length, want - out.size());
        if (e.recorded) {
            ZK_TRY(bytes, volume.source.read_exact_vec(e.offset, n));
            out.insert(out.end(), bytes.begin(), bytes.end());
        } else {
            out.resize(out.size() + size_t(n), 0);
        }
    }
    return out;
}

std::string decode_symlink(std::span<const uint8_t> data) {
    std::vector<std::string> parts;
    for (size_t at = 0; at + 4 <= data.size();) {
        const uint8_t type = data[at], length = data[at + 1];
        const auto identifier = data.subspan(at + 4, std::min<size_t>(length, data.size() - at - 4));
        switch (type) {
            case 1:
            // An empty part makes the leading slash when the parts are joined: "", "usr" and "lib"
            // give /usr/lib.
            case 2: parts.emplace_back(); break;
            case 3: parts.emplace_back(".."); break;
            case 4: parts.emplace_back("."); break;
            case 5: parts.push_back(decode_name(identifier, identifier.size())); break;
            default: break;
        }
        // Moves on by at least 4, so the loop ends even with zero lengths; an overlong one ends it
        // too, its identifier having been clamped above.
        at += 4 + size_t(length);
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

}  // namespace relic::udf
