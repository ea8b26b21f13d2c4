// The on-disk structures of a FAT12, FAT16 or FAT32 volume: boot sector and BIOS parameter block,
// FsInfo, the allocation table, directories with long-name slots, and file data along cluster chains.
// Read-only: nothing here ever writes to the image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/io.hpp"
#include "relic/source.hpp"

namespace relic::fat {

enum class FatType : uint8_t { Fat12, Fat16, Fat32 };

inline constexpr uint8_t ATTR_DIRECTORY = 0x10;

// One directory entry as the iteration gives it (free, deleted, long-name and label slots skipped).
struct DirEntry {
    std::optional<std::string> long_name;  // UTF-8, unpaired surrogates as U+FFFD
    std::string short_name;                // "NAME.EXT", bytes 0x80 and up as U+FFFD
    uint8_t attributes = 0;
    uint32_t first_cluster = 0;  // 0: no data (a file) or the root folder (a folder)
    uint32_t size = 0;
    uint16_t mdate = 0;
    uint16_t mtime = 0;
    bool is_dir() const { return (attributes & ATTR_DIRECTORY) != 0; }
};

class Volume {
public:
    // Validates the boot sector and, on FAT32, the FsInfo sector. Structural faults are InvalidData
    // errors, an image too short for the boot sector UnexpectedEof, a bad FsInfo signature Other.
    static codecs::io::IoResult<std::unique_ptr<Volume>> open(SharedSource source);

    FatType type() const { return type_; }
    // The boot sector's 11-byte label without its trailing spaces; empty without one.
    const std::string& label() const { return label_; }
    uint32_t cluster_count() const { return cluster_count_; }
    // The first cluster of the root folder on FAT32; 0 on FAT12 and FAT16 (the fixed region).
    uint32_t root_cluster() const { return root_cluster_; }

    // The entries of the folder starting at first_cluster (0 or the FAT32 root cluster: the root),
    // in storage order. More than max_entries gives the first max_entries and sets *truncated.
    codecs::io::IoResult<std::vector<DirEntry>> read_folder(uint32_t first_cluster, size_t max_entries,
                                                            bool* truncated) const;
    // The size bytes of a file whose data starts at first_cluster.
    std::unique_ptr<codecs::io::Reader> open_file(uint32_t first_cluster, uint32_t size) const;

    // The cluster after this one; none at the end of the chain. A free, reserved, bad or
    // out-of-range value is InvalidData.
    codecs::io::IoResult<std::optional<uint32_t>> next_cluster(uint32_t cluster) const;
    // Whether a cluster number names a data cluster of this volume.
    bool valid_cluster(uint32_t cluster) const { return cluster >= 2 && uint64_t(cluster) < uint64_t(cluster_count_) + 2; }
    uint64_t cluster_offset(uint32_t cluster) const { return data_offset_ + uint64_t(cluster - 2) * cluster_bytes_; }
    uint32_t cluster_bytes() const { return cluster_bytes_; }
    codecs::io::IoResult<void> read_exact_at(uint64_t pos, std::span<uint8_t> out) const;

private:
    explicit Volume(SharedSource source) : source_(std::move(source)) {}
    codecs::io::IoResult<void> parse_boot_sector();
    codecs::io::IoResult<void> check_fs_info(uint32_t sector) const;
    codecs::io::IoResult<std::vector<uint8_t>> folder_bytes(uint32_t first_cluster) const;

    SharedSource source_;
    FatType type_ = FatType::Fat12;
    std::string label_;
    uint32_t sector_bytes_ = 0;
    uint32_t cluster_bytes_ = 0;
    uint64_t fat_offset_ = 0;  // the active table
    uint64_t fat_bytes_ = 0;
    uint64_t root_offset_ = 0;  // FAT12/16 fixed root region
    uint32_t root_entries_ = 0;
    uint32_t root_cluster_ = 0;
    uint64_t data_offset_ = 0;
    uint32_t cluster_count_ = 0;
};

}  // namespace relic::fat
