// VDI: a 512-byte header and a map of block indices; unallocated and zero blocks read as zeros.
#include <cstdio>
#include <string>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/vdisk/block_disk.hpp"
#include "relic/vdisk/open.hpp"

namespace relic::vdisk::vdi {

namespace {
constexpr uint32_t SIGNATURE = 0xBEDA107F;
// Caps the map at 256 MiB (67,108,864 entries of 4 bytes), so a damaged count is refused before
// the map is read.
constexpr uint32_t MAX_BLOCKS = 0x4000000;
}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    ZK_TRY(header, source.read_exact_vec(0, 512));
    const uint8_t* h = header.data();
    if (codecs::le32(h + 64) != SIGNATURE) return std::unexpected(Error::corrupt("not a VDI image"));
    const uint32_t version = codecs::le32(h + 68);
    // The upper 16 bits are the major version: 0x00010001 >> 16 gives 1 and passes, whatever the
    // lower half holds.
    if ((version >> 16) != 1) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", version);
        return std::unexpected(Error::unsupported(std::string("VDI version ") + hex));
    }
    if (codecs::le32(h + 76) == 4) return std::unexpected(Error::unsupported("differencing VDI needs its parent"));
    const uint64_t blocks_offset = codecs::le32(h + 340);
    const uint64_t data_offset = codecs::le32(h + 344);
    const uint64_t disk_size = codecs::le64(h + 368);
    const uint64_t block_size = codecs::le32(h + 376);
    const uint64_t block_count = codecs::le32(h + 384);
    // The map has to cover the whole disk: ten blocks of 1 MiB serve 10 MiB, and a disk one byte
    // larger is refused. The product cannot overflow, since a 32-bit block size times at most 2^26
    // blocks stays below 2^58.
    if (block_size == 0 || block_count > MAX_BLOCKS || block_size * block_count < disk_size)
        return std::unexpected(Error::corrupt("bad VDI geometry"));
    ZK_TRY(map_bytes, source.read_exact_vec(blocks_offset, block_count * 4));
    std::vector<uint32_t> map(map_bytes.size() / 4);
    for (size_t i = 0; i < map.size(); ++i) map[i] = codecs::le32(map_bytes.data() + 4 * i);
    map_bytes = {};
    auto disk = BlockDisk::vdi(source, disk_size, block_size, std::move(map), data_offset);
    return open_disk("VDI", std::move(disk), source.len());
}

}  // namespace relic::vdisk::vdi
