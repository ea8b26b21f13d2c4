// Header parsing of RAR 1.3 and RAR 1.5-4 archives into the facility's file records, plus what the
// walks need to find and decrypt each record's data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "containers/rar/family.hpp"

namespace containers::rar::v4 {

// Where a record's packed bytes lie and how they were encrypted.
struct DataLocation {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::optional<std::array<uint8_t, 8>> salt;
};

// An archive comment that has to be decoded: embedded in the main header (RAR 1.5 and 2.0), in a
// comment service header (RAR 3) or stored after the main header (RAR 1.3).
struct CommentSource {
    DataLocation data;
    uint64_t unpacked_size = 0;
    uint8_t unpack_version = 0;
    bool stored = false;
    bool encrypted = false;
    std::optional<uint32_t> crc32;   // full CRC-32 (service header)
    std::optional<uint16_t> crc16;   // low half of the CRC-32 (embedded comment)
};

struct ParsedArchive {
    Family family = Family::Rar15;
    uint16_t main_flags = 0;
    ArchiveFlags flags;
    std::vector<FileRecord> files;
    std::vector<DataLocation> data;  // one per file
    std::optional<CommentSource> comment;
};

Result<ParsedArchive> parse_rar15(const Source& source, uint64_t offset, const Options& options);
Result<ParsedArchive> parse_rar13(const Source& source, uint64_t offset);

// The RAR 1.5-4 Unicode name field (ASCII part, NUL, compressed UTF-16) or a UTF-8 name, as UTF-8.
std::vector<uint8_t> decode_unicode_name(std::span<const uint8_t> field);

}  // namespace containers::rar::v4
