// UDIF disk images: the koly trailer, the block tables (from the XML property list or the classic
// resource fork) that map disk sectors to stored chunks, and the disk reader that decodes chunks on
// demand, one cached at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "relic/archive.hpp"
#include "relic/source.hpp"
#include "relic/vdisk/disk_reader.hpp"

namespace relic::dmg {

// Corrupt with the text, as the failure of any Result.
inline std::unexpected<Error> corrupt(const char* text) { return std::unexpected(Error::corrupt(text)); }

struct BlockRun {
    uint64_t start = 0;          // byte offset on the disk
    uint64_t length = 0;         // bytes on the disk
    uint64_t source_offset = 0;  // byte offset in the image
    uint64_t source_length = 0;  // stored bytes
    uint32_t kind = 0;           // the chunk type
};

using RunList = std::vector<BlockRun>;

// Chunks larger than this, stored or decoded, are refused when read.
inline constexpr uint64_t MAX_CHUNK = 0x4000000;

Result<void> parse_block_table(std::span<const uint8_t> table, uint64_t data_fork_offset, RunList& runs);
Result<void> parse_plist(std::span<const uint8_t> text, uint64_t data_fork_offset, RunList& runs);
Result<void> parse_resource_fork(std::span<const uint8_t> fork, uint64_t data_fork_offset, RunList& runs);
// The largest start + length over the runs; nothing for an empty list.
std::optional<uint64_t> sector_count(const RunList& runs);

// Exactly run_length bytes into out (its earlier contents dropped, its capacity reused), or the
// chunk's error, after which out holds nothing of use.
Result<void> decode_chunk(uint32_t kind, std::span<const uint8_t> stored, uint64_t run_length, std::vector<uint8_t>& out);
Result<void> decode_adc(std::span<const uint8_t> stored, uint64_t run_length, std::vector<uint8_t>& out);

// The disk as a byte stream; runs sorted by start, none overlapping.
class DmgDisk final : public vdisk::DiskReader {
public:
    DmgDisk(SharedSource image, RunList runs, uint64_t size)
        : DiskReader(size), image_(std::move(image)), runs_(std::move(runs)) {}

private:
    Result<size_t> read_piece(uint64_t pos, std::span<uint8_t> out) override;

    SharedSource image_;
    RunList runs_;
    std::optional<size_t> cached_run_;
    std::vector<uint8_t> cached_;
    // Kept between chunks so that a disk of thousands of chunks allocates (and the kernel zeroes)
    // its buffers once: the stored bytes, and the decoding that replaces cached_ only on success.
    std::vector<uint8_t> stored_;
    std::vector<uint8_t> decoding_;
};

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::dmg
