// The ZIP structures as stored: their signatures, method numbers and flags, the end records,
// central-directory headers with their extra fields, and the writers that rebuild headers and end
// records when an archive is rewritten.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/io.hpp"
#include "containers/zip/error.hpp"

namespace containers::zip {

inline constexpr uint32_t SIG_LOCAL = 0x04034b50;
inline constexpr uint32_t SIG_CENTRAL = 0x02014b50;
inline constexpr uint32_t SIG_END = 0x06054b50;
inline constexpr uint32_t SIG_END64 = 0x06064b50;
inline constexpr uint32_t SIG_LOCATOR64 = 0x07064b50;
inline constexpr uint32_t SIG_DESCRIPTOR = 0x08074b50;

inline constexpr size_t CENTRAL_FIXED = 46;
inline constexpr size_t LOCAL_FIXED = 30;
inline constexpr size_t END_FIXED = 22;
// The end record plus the longest comment it can carry.
inline constexpr size_t END_SEARCH_WINDOW = END_FIXED + 65535;

inline constexpr uint16_t METHOD_STORE = 0;
inline constexpr uint16_t METHOD_DEFLATE = 8;
inline constexpr uint16_t METHOD_DEFLATE64 = 9;
inline constexpr uint16_t METHOD_BZIP2 = 12;
inline constexpr uint16_t METHOD_LZMA = 14;
inline constexpr uint16_t METHOD_ZSTD = 93;
inline constexpr uint16_t METHOD_XZ = 95;
inline constexpr uint16_t METHOD_PPMD = 98;
inline constexpr uint16_t METHOD_AES = 99;

inline constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
inline constexpr uint16_t FLAG_DESCRIPTOR = 0x0008;
inline constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
inline constexpr uint16_t FLAG_UTF8 = 0x0800;

inline constexpr uint16_t EXTRA_ZIP64 = 0x0001;
inline constexpr uint16_t EXTRA_NTFS = 0x000a;
inline constexpr uint16_t EXTRA_UT = 0x5455;
inline constexpr uint16_t EXTRA_UNICODE_PATH = 0x7075;
inline constexpr uint16_t EXTRA_AES = 0x9901;

struct EndRecord {
    std::vector<uint8_t> comment;
    uint64_t entry_count = 0;
    uint64_t directory_size = 0;
    uint64_t directory_offset = 0;
    uint32_t directory_disk = 0;
    // Where the record that supplied the values starts (the ZIP64 end record when one was used):
    // the central directory normally ends right there.
    uint64_t position = 0;
};

// Finds the end record in the last 65557 bytes of the stream. Corrupt "not a zip archive"
// when none is there; Io when the stream fails.
Result<EndRecord> find_end_record(codecs::io::SeekReader& file);

// One central-directory header located inside a buffer.
struct HeaderView {
    size_t offset = 0;  // of the signature
    size_t length = 0;  // the whole header: fixed part, name, extra, comment
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_header_offset = 0;
    uint32_t disk = 0;
    uint16_t flags = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
};

// Parses the header at pos; Corrupt "truncated central directory" when it does not fit or
// its signature is wrong. ZIP64 values replace the 32-bit fields that are all ones.
Result<HeaderView> parse_central_header(std::span<const uint8_t> data, size_t pos);
// The same values of a header that parse_central_header has accepted, without its checks.
HeaderView view_central_header(const uint8_t* data, size_t pos);

// An extra field: its id and data, bounded by the extra area it came from.
struct ExtraField {
    uint16_t id = 0;
    std::span<const uint8_t> data;
};

// Calls f for every field that fits whole in the area, in stored order; stops at the first one that
// would pass its end.
template <class F>
void for_each_extra(std::span<const uint8_t> area, F&& f) {
    size_t pos = 0;
    while (area.size() - pos >= 4) {
        uint16_t id = codecs::le16(area.data() + pos);
        size_t len = codecs::le16(area.data() + pos + 2);
        if (len > area.size() - pos - 4) break;
        f(ExtraField{id, area.subspan(pos + 4, len)});
        pos += 4 + len;
    }
}

// One central header with its own copy of the stored bytes, as the rewriting paths keep it.
struct CentralRecord {
    std::vector<uint8_t> raw;   // fixed part, name, extra, comment as stored
    std::vector<uint8_t> name;  // the stored name bytes
    uint64_t offset = 0;        // of the header within the parsed bytes
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_header_offset = 0;
    uint64_t extra_start = 0;
    uint64_t extra_end = 0;
    uint32_t disk = 0;
    uint16_t flags = 0;
};

// Parses count headers from the start of bytes.
Result<std::vector<CentralRecord>> read_central_directory(std::span<const uint8_t> bytes, uint64_t count);

// The record's header with a new name and local header offset, start disk 0, and a ZIP64 field
// wherever a value needs one (the old ZIP64 field is dropped). The name is at most 65535 bytes.
std::vector<uint8_t> write_central_header(const CentralRecord& record, std::span<const uint8_t> name,
                                          uint64_t local_header_offset);

// ZIP64 end record and locator when the values need them, then the end record; at most two writes.
codecs::io::IoResult<void> write_end_records(codecs::io::Writer& sink, uint64_t entry_count, uint64_t directory_offset,
                                             uint64_t directory_size, std::span<const uint8_t> comment);

}  // namespace containers::zip
