// VHD: fixed disks (the file itself, its footer at the end) and dynamic disks (a block allocation
// table of sector numbers, each block behind its sector bitmap). Differencing disks are refused.
#include <cstring>
#include <string>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/vdisk/block_disk.hpp"
#include "relic/vdisk/open.hpp"

namespace relic::vdisk::vhd {

namespace {

// Limits the block table to 64 MiB (16,777,216 entries of 4 bytes) before it is read.
constexpr uint32_t MAX_TABLE_ENTRIES = 0x1000000;

bool is_footer(const std::vector<uint8_t>& bytes) { return bytes.size() >= 8 && std::memcmp(bytes.data(), "conectix", 8) == 0; }

// The footer at the end, one byte short of the end, or the copy at the start.
Result<std::vector<uint8_t>> find_footer(const SharedSource& source) {
    // Callers must pass a source of at least 512 bytes, which open() checks first; on a shorter
    // one the unsigned subtractions below would wrap.
    const uint64_t len = source.len();
    ZK_TRY(last, source.read_exact_vec(len - 512, 512));
    if (is_footer(last)) return last;
    // A 511-byte footer is still enough for open(), whose last field ends at byte 64.
    ZK_TRY(short_one, source.read_exact_vec(len - 511, 511));
    if (is_footer(short_one)) return short_one;
    ZK_TRY(first, source.read_exact_vec(0, 512));
    if (is_footer(first)) return first;
    return std::unexpected(Error::corrupt("VHD footer not found"));
}

}  // namespace

std::vector<uint32_t> read_bat(std::span<const uint8_t> bytes) {
    std::vector<uint32_t> table(bytes.size() / 4);
    // The division above rounds down, so a trailing partial entry is dropped: 10 bytes give 2
    // entries.
    for (size_t i = 0; i < table.size(); ++i) table[i] = codecs::be32(bytes.data() + 4 * i);
    return table;
}

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    const uint64_t len = source.len();
    if (len < 512) return std::unexpected(Error::corrupt("not a VHD image"));
    ZK_TRY(footer, find_footer(source));
    const uint8_t* f = footer.data();
    const uint64_t data_offset = codecs::be64(f + 16);
    const uint64_t current_size = codecs::be64(f + 48);
    const uint32_t disk_type = codecs::be32(f + 60);

    // The data of a fixed disk starts at byte 0 of the file, so the position needs no mapping.
    // Taking the smaller size keeps the disk from reaching past the file when the footer claims
    // more.
    if (disk_type == 2)
        return open_disk("VHD", std::make_unique<RawDisk>(source, std::min(len, current_size)), len);
    if (disk_type == 4) return std::unexpected(Error::unsupported("differencing VHD needs its parent"));
    if (disk_type != 3) return std::unexpected(Error::unsupported("VHD disk type " + std::to_string(disk_type)));

    ZK_TRY(header, source.read_exact_vec(data_offset, 1024));
    if (std::memcmp(header.data(), "cxsparse", 8) != 0) return std::unexpected(Error::corrupt("bad VHD dynamic header"));
    const uint64_t table_offset = codecs::be64(header.data() + 16);
    const uint32_t entries = codecs::be32(header.data() + 28);
    const uint32_t block = codecs::be32(header.data() + 32);
    // A power of two shares no bit with its predecessor: 0x200000 & 0x1FFFFF is 0, while 0x300000
    // & 0x2FFFFF leaves 0x200000 and is refused.
    if (block == 0 || (block & (block - 1)) != 0 || entries > MAX_TABLE_ENTRIES)
        return std::unexpected(Error::corrupt("bad VHD block table"));
    ZK_TRY(table_bytes, source.read_exact_vec(table_offset, uint64_t(entries) * 4));
    // One bitmap bit stands for a 512-byte sector, so one byte covers 4096 bytes of block; the
    // second term rounds up for blocks of 512 to 2048 bytes. The result is then padded to whole
    // sectors: a 2 MiB block needs 512 bytes, a 4 MiB block 1024.
    uint64_t bitmap = block / 4096 + (block % 4096 >= 512 ? 1 : 0);
    bitmap = (bitmap + 511) / 512 * 512;
    auto disk = BlockDisk::vhd(source, current_size, block, read_bat(table_bytes), bitmap);
    return open_disk("VHD", std::move(disk), len);
}

}  // namespace relic::vdisk::vhd
