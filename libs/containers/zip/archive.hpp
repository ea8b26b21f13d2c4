// An opened ZIP archive: the parsed central directory (shared, read-only) and a byte source of its
// own. Copies share the directory and clone the source, so each copy reads on its own descriptors
// and several copies can decode entries on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/io.hpp"
#include "codecs/secure.hpp"
#include "containers/zip/error.hpp"
#include "containers/zip/records.hpp"

namespace containers::zip {

// The seekable bytes of an archive. A clone reads the same bytes through its own descriptors and
// starts at the position the original stands at.
class Source : public codecs::io::SeekReader {
public:
    virtual std::unique_ptr<Source> clone() const = 0;
};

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

// The WinZip AES extra field (0x9901).
struct AesField {
    uint16_t version = 0;   // 1 = AE-1 (CRC kept), 2 = AE-2 (CRC zero, not checked)
    uint8_t strength = 0;   // 1, 2, 3 = AES-128, -192, -256
    uint16_t method = 0;    // the compression method under the encryption
};

// What the directory says of one file. Fields that need no parsing are read from the stored header
// on demand, which keeps a directory of many entries small.
struct FileRecord {
    uint64_t header = 0;  // offset of the central header within the directory bytes
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_header_offset = 0;  // as stored, before the archive's prefix shift
};

struct Directory {
    std::vector<uint8_t> bytes;  // the central directory as stored
    std::vector<FileRecord> files;
    uint64_t start = 0;          // where the directory begins in the source
    int64_t shift = 0;           // bytes in front of the archive (a self-extractor's stub)
    std::vector<uint8_t> comment;
};

// One file's header, viewed in place.
class FileHeader {
public:
    FileHeader(const Directory& dir, const FileRecord& rec) : h_(dir.bytes.data() + rec.header), rec_(rec) {}
    std::span<const uint8_t> raw() const;
    std::span<const uint8_t> name() const;
    std::span<const uint8_t> extra() const;
    std::span<const uint8_t> comment() const;
    uint8_t host_system() const { return h_[5]; }
    uint16_t flags() const;
    uint16_t method() const;  // as stored (99 for WinZip AES)
    uint16_t dos_time() const;
    uint16_t dos_date() const;
    uint32_t crc32() const;
    uint32_t external_attributes() const;
    uint64_t compressed_size() const { return rec_.compressed_size; }
    uint64_t uncompressed_size() const { return rec_.uncompressed_size; }
    bool encrypted() const { return (flags() & FLAG_ENCRYPTED) != 0; }
    std::optional<AesField> aes() const;
    // The method under the encryption: the AES field's method for method 99.
    uint16_t data_method() const;
    // The facility's Unix mode rule: absent when the attributes are 0 or say nothing of Unix.
    std::optional<uint32_t> unix_mode() const;

private:
    const uint8_t* h_;
    const FileRecord& rec_;
};

struct OpenOptions {
    // The memory a decoder may take, in KiB; 0xFFFFFFFF for no limit of the caller's own.
    uint32_t memory_limit_kib = 0xFFFFFFFF;
    uint32_t threads = 1;
};

class Archive {
public:
    // Finds the end records, reads and parses the central directory. InvalidArchive when the bytes
    // are not a ZIP or its directory is damaged.
    static Result<Archive> open(std::unique_ptr<Source> source);

    Archive(const Archive& other);
    Archive& operator=(const Archive& other);
    Archive(Archive&&) noexcept = default;
    Archive& operator=(Archive&&) noexcept = default;

    size_t file_count() const { return dir_->files.size(); }
    FileHeader file(size_t i) const { return FileHeader(*dir_, dir_->files[i]); }
    std::span<const uint8_t> comment() const { return dir_->comment; }
    // Where the directory starts in the source (including a prefix).
    uint64_t directory_start() const { return dir_->start; }
    // The absolute position of file i's central header in the source.
    uint64_t central_header_position(size_t i) const { return dir_->start + dir_->files[i].header; }
    const Directory& directory() const { return *dir_; }

    // A reader of file i's decoded data, which checks the CRC-32 (and the AES authentication code)
    // at the end. It reads through this archive's source: one at a time, and not past the archive.
    // The password is used only for an encrypted file; without one such a file fails with
    // "Password required to decrypt file".
    Result<std::unique_ptr<codecs::io::Reader>> open_file(size_t i, const codecs::SecureBytes* password,
                                                          const OpenOptions& options = {});

private:
    Archive(std::unique_ptr<Source> source, std::shared_ptr<const Directory> dir)
        : source_(std::move(source)), dir_(std::move(dir)) {}
    std::unique_ptr<Source> source_;
    std::shared_ptr<const Directory> dir_;
};

}  // namespace containers::zip
