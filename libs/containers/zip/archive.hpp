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

// The WinZip AES extra field (0x9901).
struct AesField {
    uint16_t version = 0;   // 1 = AE-1 (CRC kept), 2 = AE-2 (CRC zero, not checked)
    uint8_t strength = 0;   // 1, 2, 3 = AES-128, -192, -256
    uint16_t method = 0;    // the compression method under the encryption
};

struct Directory {
    std::vector<uint8_t> bytes;     // the central headers as stored, or as kept for a visitor's caller
    std::vector<uint32_t> headers;  // where each file's central header starts in bytes
    uint64_t start = 0;             // where the directory begins in the source
    uint64_t source_size = 0;       // the source's length when the archive was opened
    int64_t shift = 0;              // bytes in front of the archive (a self-extractor's stub)
    std::vector<uint8_t> comment;
};

// One file's header, viewed in place; the directory keeps only where each header starts, which
// keeps a directory of many entries small.
class FileHeader {
public:
    FileHeader(const Directory& dir, size_t i)
        : h_(dir.bytes.data() + dir.headers[i]), v_(view_central_header(dir.bytes.data(), dir.headers[i])) {}
    // A header at h that parse_central_header gave v for.
    FileHeader(const uint8_t* h, const HeaderView& v) : h_(h), v_(v) {}
    std::span<const uint8_t> raw() const { return {h_, v_.length}; }
    std::span<const uint8_t> name() const;
    std::span<const uint8_t> extra() const;
    std::span<const uint8_t> comment() const;
    uint8_t host_system() const { return h_[5]; }
    uint16_t flags() const { return v_.flags; }
    uint16_t method() const;  // as stored (99 for WinZip AES)
    uint16_t dos_time() const;
    uint16_t dos_date() const;
    uint32_t crc32() const;
    uint32_t external_attributes() const;
    uint64_t compressed_size() const { return v_.compressed_size; }
    uint64_t uncompressed_size() const { return v_.uncompressed_size; }
    uint64_t local_header_offset() const { return v_.local_header_offset; }  // before the prefix shift
    bool encrypted() const { return (flags() & FLAG_ENCRYPTED) != 0; }
    std::optional<AesField> aes() const;
    // The method under the encryption: the AES field's method for method 99.
    uint16_t data_method() const;
    // The facility's Unix mode rule: absent when the attributes are 0 or say nothing of Unix.
    std::optional<uint32_t> unix_mode() const;

private:
    const uint8_t* h_;
    HeaderView v_;
};

struct OpenOptions {
    // The bytes a decoder may allocate; none for the codecs' default ceiling.
    std::optional<uint64_t> memory_limit;
    uint32_t threads = 1;
};

// Sees every file's whole stored header once, in directory order, while Archive::open reads the
// directory.
class DirectoryVisitor {
public:
    virtual ~DirectoryVisitor() = default;
    // Before the first file: the number of files, already checked against the directory's size.
    virtual void begin(size_t count) = 0;
    virtual void file(size_t index, const FileHeader& header) = 0;
};

class Archive {
public:
    // Finds the end records, reads and parses the central directory. Corrupt when the bytes
    // are not a ZIP or its directory is damaged.
    //
    // With a visitor, the directory is handed to it header by header and the archive keeps of each
    // only what decoding needs: the fixed fields with the ZIP64 and AES extra fields. Names,
    // comments and the other extra fields are then the visitor's to keep (file(i).name(),
    // comment() are empty), so a caller that makes its own list holds the names once.
    static Result<Archive> open(std::unique_ptr<Source> source, DirectoryVisitor* visitor = nullptr);

    Archive(const Archive& other);
    Archive& operator=(const Archive& other);
    Archive(Archive&&) noexcept = default;
    Archive& operator=(Archive&&) noexcept = default;

    size_t file_count() const { return dir_->headers.size(); }
    FileHeader file(size_t i) const { return FileHeader(*dir_, i); }
    std::span<const uint8_t> comment() const { return dir_->comment; }
    // Where the directory starts in the source (including a prefix).
    uint64_t directory_start() const { return dir_->start; }
    const Directory& directory() const { return *dir_; }

    // A reader of file i's decoded data, which checks the CRC-32 (and the AES authentication code)
    // at the end. It reads through this archive's source: one at a time, and not past the archive.
    // The password is used only for an encrypted file; without one such a file fails with
    // PasswordRequired.
    Result<std::unique_ptr<codecs::io::Reader>> open_file(size_t i, const codecs::SecureBytes* password,
                                                          const OpenOptions& options = {});

    // Whether opening encrypted file i checks the password for certain (the WinZip AES verifier), so
    // that a failure while reading it is damage, not a wrong password. ZipCrypto's check byte only
    // hints: one wrong password in 256 passes it.
    bool checks_password(size_t i) const { return file(i).method() == METHOD_AES; }

    // Whether decode_whole takes file i: not encrypted, stored or Deflate, and both its sizes at
    // most max_bytes.
    bool decodes_whole(size_t i, uint64_t max_bytes) const;
    // Decodes file i in one piece into data, resized to the file's size; a deflated file's packed
    // bytes pass through packed. Both buffers stay the caller's, so one thread can reuse them from
    // file to file. Gives false when the data is not exactly what the directory says (its sizes
    // or CRC-32 disagree, it does not decode): the caller then reads the file through open_file,
    // whose reader says how it differs.
    Result<bool> decode_whole(size_t i, std::vector<uint8_t>& packed, std::vector<uint8_t>& data);

private:
    // Checks file i's local header and leaves the source at its packed data, which is known to lie
    // within the source.
    Result<void> seek_to_data(const FileHeader& h);
    Archive(std::unique_ptr<Source> source, std::shared_ptr<const Directory> dir)
        : source_(std::move(source)), dir_(std::move(dir)) {}
    std::unique_ptr<Source> source_;
    std::shared_ptr<const Directory> dir_;
};

}  // namespace containers::zip
