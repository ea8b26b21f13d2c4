/*
 * Turns disk positions into image positions, either one to one or through a block table. For a
 * table disk, a read splits the position into a block number and an offset within the block, looks
 * the block up, and then fills zeros or reads the stored bytes. The same lookup tells the base
 * class which areas are holes, so reading and hole reporting cannot disagree. The meaning of
 * parameter_ depends on the layout chosen by the factory function.
 */
#include "relic/vdisk/block_disk.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "codecs/try.hpp"

namespace relic::vdisk {

Result<size_t> RawDisk::read_piece(uint64_t pos, std::span<uint8_t> out) {
    ZK_CHECK(read_stored(image_, pos, out));
    return out.size();
}

std::unique_ptr<BlockDisk> BlockDisk::vhd(SharedSource image, uint64_t size, uint64_t block_bytes,
                                          std::vector<uint32_t> table, uint64_t bitmap_bytes) {
    std::unique_ptr<BlockDisk> d(new BlockDisk(Layout::Vhd, std::move(image), size, block_bytes, bitmap_bytes));
    d->table32_ = std::move(table);
    return d;
}

std::unique_ptr<BlockDisk> BlockDisk::vhdx(SharedSource image, uint64_t size, uint64_t block_bytes,
                                           std::vector<uint64_t> table, uint64_t chunk_ratio) {
    std::unique_ptr<BlockDisk> d(new BlockDisk(Layout::Vhdx, std::move(image), size, block_bytes, chunk_ratio));
    d->table64_ = std::move(table);
    return d;
}

std::unique_ptr<BlockDisk> BlockDisk::vdi(SharedSource image, uint64_t size, uint64_t block_bytes,
                                          std::vector<uint32_t> table, uint64_t data_offset) {
    std::unique_ptr<BlockDisk> d(new BlockDisk(Layout::Vdi, std::move(image), size, block_bytes, data_offset));
    d->table32_ = std::move(table);
    return d;
}

Result<std::optional<uint64_t>> BlockDisk::locate(uint64_t block) const {
    using Found = std::optional<uint64_t>;
    switch (layout_) {
        case Layout::Vhd: {
            if (block >= table32_.size() || table32_[block] == 0xFFFFFFFFu) return Found();
            // Entries count 512-byte sectors and point at the bitmap, which is skipped: entry 10
            // with a 512-byte bitmap gives 10 * 512 + 512 = 5632.
            return Found(uint64_t(table32_[block]) * 512 + parameter_);
        }
        case Layout::Vhdx: {
            // Steps over the bitmap entries interleaved in the table: with a ratio of 4, blocks 0
            // to 3 use entries 0 to 3, entry 4 is a bitmap, and block 4 uses entry 4 + 1 = 5. The
            // ratio must not be zero.
            const uint64_t index = block + block / parameter_;
            if (index >= table64_.size()) return Found();
            const uint64_t entry = table64_[index];
            // The low three bits hold the block's state; the offset is a multiple of 1 MiB, so the
            // low 20 bits are masked off.
            switch (entry & 7) {
                case 6: return Found(entry & ~uint64_t(0xFFFFF));
                case 7: return std::unexpected(Error::unsupported("partially present VHDX block (differencing)"));
                default: return Found();
            }
        }
        case Layout::Vdi: {
            // The two highest values mark blocks without stored data. A block beyond the table
            // also reads as zeros.
            if (block >= table32_.size() || table32_[block] >= 0xFFFFFFFEu) return Found();
            // Both factors are below 2^32 and the offset below 2^32: no overflow.
            return Found(parameter_ + uint64_t(table32_[block]) * block_bytes_);
        }
    }
    return Found();
}

DiskReader::Piece BlockDisk::piece_at(uint64_t pos) {
    auto at = locate(pos / block_bytes_);
    return block_piece(pos, block_bytes_, at && !*at);
}

Result<size_t> BlockDisk::read_piece(uint64_t pos, std::span<uint8_t> out) {
    const size_t n = piece_in_block(pos, block_bytes_, out.size());
    ZK_TRY(at, locate(pos / block_bytes_));
    if (!at) {
        std::memset(out.data(), 0, n);
        return n;
    }
    const uint64_t within = pos % block_bytes_;
    // A VHDX entry can hold an offset close to 2^64; without this test the sum would wrap and read
    // from the start of the image.
    if (*at > UINT64_MAX - within) return std::unexpected(Error::corrupt("unexpected end of data"));
    ZK_CHECK(read_stored(image_, *at + within, out.first(n)));
    return n;
}

}  // namespace relic::vdisk
