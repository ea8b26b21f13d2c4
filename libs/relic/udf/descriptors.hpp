// The building blocks of the UDF reader: descriptor tags and their CRC, partition-relative block
// reads, d-strings, file entries, allocation descriptors (with chained allocation extents), reading
// a file's data up to a limit, and symbolic-link path components.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::udf {

// Corrupt with the text: how the reader reports a damaged structure.
inline Error corrupt(const char* text) { return Error::corrupt(text); }

struct Extent {
    bool recorded = false;  // an unrecorded extent reads as zeros
    uint64_t offset = 0;    // in the image
    uint64_t length = 0;
};

// A partition as a logical volume addresses it. A physical partition is one run from offset; a
// metadata partition is the extents of its metadata file, in order.
struct Partition {
    uint64_t offset = 0;
    uint64_t length_blocks = 0;
    uint16_t number = 0;
    std::vector<Extent> runs;
};

struct DataLocation {
    enum class Kind : uint8_t { None, Embedded, Extents };
    Kind kind = Kind::None;
    std::vector<uint8_t> embedded;
    std::vector<Extent> extents;
    uint64_t information_length = 0;
};

struct FileEntry {
    DataLocation data;
    uint64_t information_length = 0;
    std::optional<Time> mtime;
    uint32_t permissions = 0;  // Unix rwx bits
    bool is_dir = false;
    uint8_t file_type = 0;
};

// What every read needs: the image and the volume's block size.
struct Volume {
    SharedSource source;
    uint32_t block_size = 2048;
};

uint16_t crc16_ccitt(std::span<const uint8_t> bytes);
// The tag identifier when the tag's version, checksum, reserved byte and CRC check out.
std::optional<uint16_t> check_tag(std::span<const uint8_t> descriptor);

Result<std::vector<uint8_t>> read_partition_block(const Volume& volume, const std::vector<Partition>& partitions,
                                                  uint32_t reference, uint32_t block);
std::string decode_name(std::span<const uint8_t> chars, size_t length);
Result<FileEntry> read_file_entry(const Volume& volume, const std::vector<Partition>& partitions, uint32_t reference,
                                  uint32_t block);
Result<void> parse_allocation_descriptors(const Volume& volume, const std::vector<Partition>& partitions,
                                          std::span<const uint8_t> descriptors, bool long_form, uint16_t own_reference,
                                          std::vector<Extent>& out, uint32_t depth);
Result<std::vector<uint8_t>> read_location(const Volume& volume, const DataLocation& location, uint64_t limit);
std::string decode_symlink(std::span<const uint8_t> data);

}  // namespace relic::udf
