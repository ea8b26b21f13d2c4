// The two disk readers of the flat-table formats: a window of the image file (fixed VHD) and a
// table of fixed-size blocks over it (dynamic VHD, VHDX, VDI).
#pragma once

#include <cstdint>
#include <vector>

#include "relic/vdisk/disk_reader.hpp"

namespace relic::vdisk {

class RawDisk final : public DiskReader {
public:
    RawDisk(SharedSource image, uint64_t size) : DiskReader(size), image_(std::move(image)) {}

private:
    Result<size_t> read_piece(uint64_t pos, std::span<uint8_t> out) override;
    SharedSource image_;
};

class BlockDisk final : public DiskReader {
public:
    // bitmap_bytes: the sector bitmap in front of each block.
    static std::unique_ptr<BlockDisk> vhd(SharedSource image, uint64_t size, uint64_t block_bytes,
                                          std::vector<uint32_t> table, uint64_t bitmap_bytes);
    // chunk_ratio: payload entries between two sector-bitmap entries of the table.
    static std::unique_ptr<BlockDisk> vhdx(SharedSource image, uint64_t size, uint64_t block_bytes,
                                           std::vector<uint64_t> table, uint64_t chunk_ratio);
    // data_offset: where block 0 is stored.
    static std::unique_ptr<BlockDisk> vdi(SharedSource image, uint64_t size, uint64_t block_bytes,
                                          std::vector<uint32_t> table, uint64_t data_offset);

private:
    enum class Layout : uint8_t { Vhd, Vhdx, Vdi };
    BlockDisk(Layout layout, SharedSource image, uint64_t size, uint64_t block_bytes, uint64_t parameter)
        : DiskReader(size), layout_(layout), image_(std::move(image)), block_bytes_(block_bytes), parameter_(parameter) {}
    Result<size_t> read_piece(uint64_t pos, std::span<uint8_t> out) override;
    Piece piece_at(uint64_t pos) override;
    // Where in the image the block's bytes start; nothing for a block that reads as zeros.
    Result<std::optional<uint64_t>> locate(uint64_t block) const;

    Layout layout_;
    SharedSource image_;
    uint64_t block_bytes_;
    uint64_t parameter_;
    std::vector<uint32_t> table32_;  // VHD, VDI
    std::vector<uint64_t> table64_;  // VHDX
};

}  // namespace relic::vdisk
