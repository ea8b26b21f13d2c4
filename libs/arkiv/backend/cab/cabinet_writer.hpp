// The cabinet writing facility: the header, folder and file tables, then each folder's data as
// CFDATA blocks of up to 32 KiB with their checksums, stored or MSZIP ("CK" + raw Deflate, each
// block a stream of its own). The tables go first with placeholders that finish() patches once the
// data offsets and block counts are known.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arkiv/create/sink.hpp"
#include "arkiv/error.hpp"

namespace arkiv::backend::cab {

enum class Compression : uint16_t { None = 0, Mszip = 1 };

// A folder's data is one stream of CFDATA blocks, so its size is bounded by the block count field:
// 65,535 blocks of 32 KiB.
inline constexpr uint64_t MAX_FOLDER_BYTES = 0x7FFF8000;
// Offsets in the cabinet are signed 32-bit values to most readers.
inline constexpr uint64_t MAX_CABINET_BYTES = 0x7FFFFFFF;
// The folder and file counts are 16-bit fields.
inline constexpr size_t MAX_TABLE_ENTRIES = 0xFFFF;
// A file's name with its terminating zero fits 256 bytes.
inline constexpr size_t MAX_NAME_BYTES = 255;

inline constexpr uint16_t ATTRIBUTE_READ_ONLY = 0x01;
inline constexpr uint16_t ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint16_t ATTRIBUTE_NAME_IS_UTF8 = 0x80;

struct FileRecord {
    std::string name;  // "\"-separated
    uint64_t size = 0;
    uint16_t folder = 0;
    uint16_t date = 0x0021;  // 1980-01-01, the default without a time
    uint16_t time = 0;
    uint16_t attributes = ATTRIBUTE_ARCHIVE;
};

// Files in data order; each file's folder is the last folder or a later one.
struct Description {
    std::vector<Compression> folders;
    std::vector<FileRecord> files;
};

// The cabinet's size when every folder is stored: the tables, then each folder's blocks with their
// 8-byte headers.
uint64_t stored_size(const Description& description);

// The MS-DOS date and time of a UTC time in seconds; nothing outside 1980..2107.
std::optional<std::pair<uint16_t, uint16_t>> dos_date_time(int64_t seconds);

// The CFDATA checksum: the data's 32-bit little-endian words XORed into the seed, a last partial
// word taken with its first byte highest.
uint32_t checksum(std::span<const uint8_t> data, uint32_t seed);

class CabinetWriter {
public:
    // Writes the header and tables. Deflate runs at `level` (1-9) on up to `threads` threads, 32
    // blocks at a time.
    static Result<std::unique_ptr<CabinetWriter>> start(create::SeekWriter& out, Description description, int level,
                                                        uint32_t threads);
    ~CabinetWriter();

    // The sink of the next described file's data (valid until the next call), or null once every file
    // has had one. Entering a new folder ends the previous folder's last block.
    Result<codecs::io::Writer*> next_file();
    // Writes what is pending and patches the tables. A write that would take the cabinet past
    // MAX_CABINET_BYTES fails with LimitExceeded "CAB size" (carried in the I/O error of a file sink).
    Result<void> finish();

private:
    class FileSink;
    CabinetWriter(create::SeekWriter& out, Description description, int level, uint32_t threads);
    codecs::io::IoResult<void> append(std::span<const uint8_t> data);
    codecs::io::IoResult<void> emit(bool end_of_folder);

    create::SeekWriter& out_;
    Description description_;
    int level_;
    uint32_t threads_;
    std::unique_ptr<FileSink> sink_;
    size_t next_file_ = 0;
    size_t folder_ = 0;  // the folder being written
    std::vector<uint32_t> folder_start_;
    std::vector<uint16_t> folder_blocks_;
    std::vector<uint8_t> pending_;  // uncompressed bytes of the current folder not yet in blocks
    uint64_t position_ = 0;         // the cabinet's size so far
};

}  // namespace arkiv::backend::cab
