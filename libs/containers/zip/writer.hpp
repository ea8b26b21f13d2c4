// Writing ZIP archives: local headers, entry data (stored, Deflate, bzip2, XZ, Zstandard, PPMd),
// WinZip AES-256 and ZipCrypto encryption, ZIP64 fields where sizes or offsets need them, the
// central directory and the end records. Entries are either compressed in memory beforehand (so
// that many can be prepared at once on other threads) or streamed from a reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/io.hpp"
#include "containers/zip/error.hpp"

namespace containers::zip {

enum class WriteMethod : uint16_t { Store = 0, Deflate = 8, Bzip2 = 12, Zstd = 93, Xz = 95, Ppmd = 98 };
enum class Encryption : uint8_t { None, ZipCrypto, Aes256 };

inline constexpr uint32_t UNIX_LINK_MODE = 0120777;

struct EntryOptions {
    std::string name;  // "/"-separated; folders end in "/"
    WriteMethod method = WriteMethod::Store;
    int level = 6;  // the method's own scale (Deflate and bzip2 1..9, Zstandard 1..22)
    // The attribute word (POSIX mode in the upper 16 bits, DOS bits below); links get the link mode.
    uint32_t external_attributes = 0;
    bool symlink = false;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0x21;  // 1980-01-01
    std::optional<int32_t> unix_mtime;  // the 0x5455 field, UTC
    // The data may reach 4 GiB: ZIP64 fields are written from the start. Without it, an entry whose
    // sizes pass 32 bits fails.
    bool large = false;
    Encryption encryption = Encryption::None;
    // Streamed Deflate entries: compress in pieces on this many threads.
    uint32_t threads = 1;
};

// A whole entry compressed (and encrypted) in memory, ready to be appended.
struct PreparedEntry {
    EntryOptions options;
    std::vector<uint8_t> data;  // as stored: encryption header, compressed bytes, authentication code
    uint32_t crc = 0;
    uint64_t size = 0;
};

// DOS date and time of seconds since 1970 in local time, seconds halved; outside 1980-2107 (or
// unknown) 1980-01-01 00:00:00.
struct DosDateTime {
    uint16_t time = 0;
    uint16_t date = 0x21;
};
DosDateTime dos_date_time(std::optional<int64_t> seconds);

// The entry's bytes compressed with its method; safe on any thread. Deflate uses libdeflate.
Result<PreparedEntry> prepare_entry(EntryOptions options, std::span<const uint8_t> data,
                                    std::span<const uint8_t> password);

// An archive comment is at most 65,535 bytes; a longer one is the I/O error (invalid data)
// "Unexpected data comment - {} bytes too long", counting the bytes past the limit.
Result<void> check_comment(std::span<const uint8_t> comment);

class ZipWriter {
public:
    // Writes go straight to out, which the caller keeps alive until finish.
    explicit ZipWriter(codecs::io::Writer& out) : out_(out) {}

    Result<void> add_prepared(PreparedEntry entry);
    // Reads the reader to its end into a new entry; the local header is written first with flag 3
    // and the sizes and CRC follow the data in a descriptor. Gives the bytes read. An interrupted
    // read is repeated.
    Result<uint64_t> add_stream(EntryOptions options, codecs::io::Reader& reader, std::span<const uint8_t> password);
    // The central directory, the end records and the comment (at most 65,535 bytes: longer fails
    // with the I/O error "Unexpected data comment - {} bytes too long").
    Result<void> finish(std::span<const uint8_t> comment);

    uint64_t entry_count() const { return central_.size(); }

private:
    struct Central {
        EntryOptions options;
        uint16_t flags = 0;
        uint16_t stored_method = 0;
        uint32_t crc = 0;
        uint64_t compressed = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
    };
    Result<void> write(std::span<const uint8_t> bytes);

    codecs::io::Writer& out_;
    uint64_t position_ = 0;
    std::vector<Central> central_;
};

}  // namespace containers::zip
