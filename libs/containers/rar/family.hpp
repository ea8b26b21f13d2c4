// What the RAR reader sees of an opened RAR archive, whatever its family: the volume it is, the
// archive-wide flags, its file records in a family-neutral form, and the walks that decode records
// into writers. Each family (RAR 5 here, RAR 1.3 and 1.5-4 in v4/) implements Archive; open() sniffs
// the signature and hands the source to the right parser.
//
// Contract for implementations:
// - files() lists file and folder records in archive order; service headers are never listed. The
//   list is fixed once the handle exists.
// - Every size and count read from a header is checked against the bytes of the source before it
//   drives an allocation or a loop; decoders allocate min(dictionary, unpacked size) and respect
//   Options::memory_limit (Error::Kind::LimitExceeded when exceeded).
// - extract() calls select once before each record, in archive order, with the record's position in
//   files(). Skip leaves the data undecoded where the family allows it (non-solid). In a solid
//   archive the caller must pass every earlier non-folder record to a writer (a discard one for
//   unwanted records); the implementation may decode skipped solid records itself to keep the stream
//   in step. Stop ends the walk successfully; an error from select ends it with that error.
// - Decoded bytes are checked (CRC-32, or BLAKE2sp for RAR 5, HMAC'd when encrypted) before the walk
//   moves on; a mismatch is Kind::Crc, and for an encrypted record with a password it is what a
//   wrong password looks like when the family has no password check value.
// - A handle is used by one thread at a time; clone() gives an independent handle over the same
//   source for another thread. Source reads are positional, so clones share the source safely.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codecs/io.hpp"
#include "codecs/secure.hpp"
#include "containers/rar/error.hpp"

namespace containers::rar {

enum class Family : uint8_t { Rar13, Rar15, Rar5 };

// Thread-safe positional reads over the archive's bytes (a file, or a joined stream of numbered
// pieces behind a lock).
class Source {
public:
    virtual ~Source() = default;
    // Reads at most out.size() bytes at offset; 0 only at or past the end.
    virtual codecs::io::IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
    virtual uint64_t size() const = 0;
    // Fills out completely or fails with UnexpectedEof.
    codecs::io::IoResult<void> read_exact_at(uint64_t offset, std::span<uint8_t> out) const;

    static codecs::io::IoResult<std::shared_ptr<const Source>> open_file(const std::string& path);
    // Serialises seek-and-read on a reader that is not positional itself.
    static codecs::io::IoResult<std::shared_ptr<const Source>> from_reader(std::unique_ptr<codecs::io::SeekReader> r);
};

struct Options {
    std::optional<codecs::SecureBytes> password;
    // Bytes a decoder may allocate; absent gives the facility's default ceiling.
    std::optional<uint64_t> memory_limit;
};

// RAR 1.3 and 1.5-4: the MS-DOS date-time word, with the 1.5-4 extended-time precision.
struct DosTime {
    uint32_t value = 0;
    bool extra_second = false;
    uint32_t hundred_ns = 0;  // 0..9,999,999
};

// RAR 5: Unix time (the header's 32-bit field, or the times record), nanoseconds when recorded.
struct UnixTime {
    int64_t seconds = 0;
    std::optional<uint32_t> nanoseconds;  // may be out of range in hostile input; callers carry
};

using FileTime = std::variant<std::monostate, DosTime, UnixTime>;

// RAR 5 file-system redirection: 1 Unix symlink, 2 Windows symlink, 3 junction, 4 hard link,
// 5 file copy.
struct Redirection {
    uint64_t type = 0;
    std::vector<uint8_t> target;
    bool target_is_directory = false;
};

struct FileRecord {
    Family family = Family::Rar5;
    std::optional<uint8_t> host;  // host system code as stored
    std::vector<uint8_t> name;    // stored name bytes (RAR 5: UTF-8; older: as stored)
    FileTime modified;
    FileTime created;   // RAR 5 times record, when present
    FileTime accessed;  // RAR 5 times record, when present
    uint64_t packed_size = 0;    // the data area in this volume; 0 when none
    uint64_t unpacked_size = 0;  // declared size
    bool size_unknown = false;   // RAR 5 "unpacked size unknown"
    uint32_t attributes = 0;
    bool directory = false;
    bool encrypted = false;
    bool stored = false;  // no compression
    bool continued_from_previous = false;
    bool continued_in_next = false;

    // RAR 1.3: the method byte. RAR 1.5-4: method character '0'..'5', unpack version, header flags.
    uint8_t method_byte = 0;
    uint8_t method_char = 0;
    uint8_t unpack_version = 0;
    uint16_t header_flags = 0;
    bool solid_flag = false;  // RAR 1.5-4 header flag 0x10
    // RAR 1.5-4: the header's checksum failed but the headers after it are sound; the entry is listed
    // and its extraction fails.
    bool header_damaged = false;
    // The password was verified before the data is decoded (RAR 5's check value, RAR 1.5-4's
    // encrypted headers), so a CRC failure after it is damage, not a wrong password.
    bool password_verified = false;

    // CRC-32 of the data: always for RAR 1.5-4, when recorded for RAR 5 (RAR 1.3: a 16-bit sum here).
    std::optional<uint32_t> crc32;
    // RAR 5.
    uint64_t compression_info = 0;
    std::optional<std::vector<uint8_t>> blake2;  // 32 bytes
    std::optional<Redirection> redirection;
    std::optional<std::string> owner_user, owner_group;
    std::optional<uint64_t> owner_uid, owner_gid;

    bool has_redirection() const { return redirection.has_value(); }
};

struct ArchiveFlags {
    bool volume = false;        // part of a multi-volume set
    bool first_volume = false;  // RAR 5: the volume number is 0 (or absent); older: the flag
    std::optional<uint64_t> volume_number;
    bool solid = false;             // the main header's solid flag
    bool locked = false;
    bool recovery_record = false;
    bool header_encryption = false;  // RAR 5 archive-encryption header; older: encrypted headers
    bool has_comment = false;
};

// What select answers before each record.
struct Selection {
    enum class Action : uint8_t { Extract, Skip, Stop };
    Action action = Action::Skip;
    // Extract: receives the decoded bytes; shared so the caller can keep a handle after the walk.
    std::shared_ptr<codecs::io::Writer> writer;

    static Selection extract(std::shared_ptr<codecs::io::Writer> w) { return {Action::Extract, std::move(w)}; }
    static Selection skip() { return {Action::Skip, nullptr}; }
    static Selection stop() { return {Action::Stop, nullptr}; }
};

// position: the record's index in files().
using SelectFn = std::function<Result<Selection>(size_t position, const FileRecord& record)>;

// Volume-set walks: merged is the index of the record after continuation merge (0, 1, ...), first is
// the record of its first part. Give a writer (a discard one to drop the data) or an error that ends
// the walk. failed is told of an error on one entry; returning false ends the walk with it.
using VolumeWriterFn =
    std::function<Result<std::shared_ptr<codecs::io::Writer>>(size_t merged, const FileRecord& first)>;
using EntryFailedFn = std::function<bool(const Error& error)>;

class Archive {
public:
    virtual ~Archive() = default;

    virtual Family family() const = 0;
    virtual const ArchiveFlags& flags() const = 0;
    virtual std::span<const FileRecord> files() const = 0;
    // The archive comment, decrypted with the password where needed; none when absent.
    virtual Result<std::optional<std::vector<uint8_t>>> comment(const Options& options) = 0;
    // Solid as the handle alone tells: the main header's flag, or a record marked solid.
    virtual bool solid() const = 0;
    virtual std::unique_ptr<Archive> clone() const = 0;

    // Walks this one handle (the contract above).
    virtual Result<void> extract(const Options& options, const SelectFn& select) = 0;

    // Walks a volume set whose first handle is this one: volumes holds every handle in order, this
    // one first, all of this family (the caller checks). Records continued across volumes are
    // decoded as one entry.
    virtual Result<void> extract_set(std::span<Archive* const> volumes, const Options& options,
                                     const VolumeWriterFn& writer_for, const EntryFailedFn& failed) = 0;
};

// Where the signature of one family sits.
struct Signature {
    Family family = Family::Rar5;
    uint64_t offset = 0;
};

// The signature search window for archives behind an executable stub.
inline constexpr uint64_t SIGNATURE_SEARCH_LIMIT = 8 * 1024 * 1024;

// Any family's signature at offset 0, else the first one within min(size, 8 MiB); NotRar otherwise.
Result<Signature> find_signature(const Source& source);

// Parses the archive whose signature find_signature gave. RAR 1.3 and 1.5-4 go to
// containers::rar::v4::open, declared in containers/rar/v4/archive.hpp with this same signature.
Result<std::unique_ptr<Archive>> open(std::shared_ptr<const Source> source, const Signature& signature,
                                      const Options& options);

// Opens a file: find_signature, then open.
Result<std::unique_ptr<Archive>> open_path(const std::string& path, const Options& options);

// A writer that drops everything (unwanted records of a solid stream).
std::shared_ptr<codecs::io::Writer> discard_writer();

}  // namespace containers::rar
