// Walks the records of a tar stream (v7, ustar, GNU, PAX): headers with their GNU long-name and PAX
// extension records folded in, numbers in octal or base-256, and the data of the current record,
// sparse files expanded on the fly. Malformed archives come out as I/O errors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/backend/tar/sparse.hpp"
#include "arkiv/context.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::tar {

inline constexpr size_t BLOCK = 512;
// The largest GNU long-name or PAX extension record read: they are held in memory, and real ones
// are a few KiB.
inline constexpr uint64_t MAX_EXTENSION = 16u << 20;

// A header numeric field: octal digits (leading spaces, trailing NUL or space) or base-256 when the
// first byte has its high bit set (the value being the last 8 bytes, two's complement). Absent when
// the field holds neither.
std::optional<int64_t> parse_number(std::span<const uint8_t> field);
// The 512-byte header's checksum is right (unsigned or, as old writers did, signed byte sum).
bool checksum_ok(std::span<const uint8_t, BLOCK> header);

struct Record {
    char type = '0';
    std::array<uint8_t, BLOCK> header{};
    // Path and link bytes in order of preference: GNU long record, PAX record, header fields.
    std::string path;
    std::optional<std::string> link;
    // The data bytes stored in the archive after the header (and GNU sparse extension blocks).
    uint64_t stored_size = 0;
    // The size of the entry's content: stored_size, or the expanded size of a sparse file.
    uint64_t size = 0;
    uint64_t data_offset = 0;
    uint64_t header_offset = 0;  // the first block of the record, its extension headers included
    std::optional<int64_t> mtime;
    uint32_t mtime_nanos = 0;
    std::optional<uint32_t> mode;
    // Present for GNU old-style sparse records and PAX sparse files.
    std::optional<SparseLayout> sparse;
};

class RecordReader {
public:
    // A seekable input is read header by header and its data skipped by seeking, so a listing reads
    // nothing but headers; any other input is read through a 1 MiB buffer.
    RecordReader(std::unique_ptr<codecs::io::Reader> input, bool seekable);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // The next record, or nullptr after the last one. Skips what is left of the current data.
    codecs::io::IoResult<const Record*> next();
    // The number of records given so far (the ordinal of the current one is this minus one).
    uint64_t count() const { return count_; }
    // The current record's content (sparse holes read as zeros); valid until next().
    codecs::io::Reader& data();
    // Reads what follows the end of the archive to the end of the input: a compressed stream checks
    // its trailer only there. Nothing to do for a seekable (plain) input. The tail may be long (a
    // stream can carry anything after the end blocks), so a cancelled run stops it with an error.
    codecs::io::IoResult<void> drain(const Control& control);

private:
    class StoredData;
    codecs::io::IoResult<size_t> read_some(std::span<uint8_t> out);
    codecs::io::IoResult<void> read_all(std::span<uint8_t> out, bool& at_end);
    codecs::io::IoResult<void> skip(uint64_t n);
    codecs::io::IoResult<std::string> read_extension(uint64_t size, const char* what);
    codecs::io::IoResult<void> finish_current();

    std::unique_ptr<codecs::io::Reader> input_;
    codecs::io::SeekReader* seek_ = nullptr;
    std::vector<uint8_t> buffer_;
    size_t buf_pos_ = 0;
    size_t buf_len_ = 0;
    uint64_t position_ = 0;
    uint64_t count_ = 0;
    bool ended_ = false;
    Record current_;
    uint64_t stored_left_ = 0;  // stored data bytes of the current record not yet consumed
    uint64_t padding_ = 0;      // bytes after the data up to the next block
    std::unique_ptr<StoredData> stored_;
    std::unique_ptr<codecs::io::Reader> sparse_data_;
    friend class StoredData;
};

}  // namespace arkiv::backend::tar
