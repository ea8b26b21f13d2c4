// Writing RAR 5 archives (and the RAR 7 form for dictionaries above 4 GiB): entries described by
// the caller become file headers with their packed data, written into one sink or into volumes of a
// given size. Data is compressed (or stored) into a spool first, so that each header can carry the
// sizes and checksums of what follows it; entries of a non-solid archive are compressed in parallel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/io.hpp"
#include "codecs/secure.hpp"
#include "containers/rar/error.hpp"
#include "containers/rar/family.hpp"

namespace containers::rar {

inline constexpr uint8_t FORMAT_RAR5 = 7;
inline constexpr uint8_t FORMAT_RAR7 = 8;
inline constexpr uint64_t MIN_DICTIONARY = 0x20000;              // 128 KiB
inline constexpr uint64_t MAX_DICTIONARY_RAR5 = uint64_t(1) << 32;  // 4 GiB
inline constexpr uint64_t MAX_DICTIONARY = uint64_t(1) << 40;       // 1 TiB

// Redirection types of the format.
inline constexpr uint64_t REDIRECT_UNIX_SYMLINK = 1;
inline constexpr uint64_t REDIRECT_HARD_LINK = 4;
inline constexpr uint64_t REDIRECT_FILE_COPY = 5;

using DataOpener = std::function<codecs::io::IoResult<std::unique_ptr<codecs::io::Reader>>()>;

struct NewEntry {
    std::string name;         // "/"-separated, stored as given
    DataOpener open;          // null for entries without data (folders, links, file copies)
    uint64_t expected_size = 0;  // for planning; the bytes read decide the stored size
    bool folder = false;
    std::optional<uint32_t> modified;  // Unix seconds
    uint8_t host = 1;                  // 0 Windows, 1 Unix
    uint64_t attributes = 0;           // Unix mode with type bits for host 1
    std::optional<Redirection> redirection;
    std::optional<codecs::SecureBytes> password;  // encrypts this entry's data
};

struct NewArchive {
    uint8_t format = FORMAT_RAR5;
    std::optional<uint64_t> dictionary;  // a power of two in [128 KiB, 1 TiB]; none: the method's default
    uint8_t method = 3;                  // 0 stores, 1..5 compress
    bool solid = false;
    bool encrypted_headers = false;  // needs a password on the entries (the first one's is used)
    bool quick_open = false;
    bool lock = false;
    bool recovery_record = false;
    uint8_t recovery_percent = 0;
    std::optional<std::string> comment;
};

struct WriteEvent {
    enum class Kind : uint8_t { EntryStarted, Bytes };
    Kind kind;
    std::string_view name;  // EntryStarted
    uint64_t done = 0;      // Bytes: input bytes read so far, of total
    uint64_t total = 0;
};

struct WriterEnvironment {
    uint32_t threads = 1;
    // Runs task(i) for every i below count on at most `threads` threads and returns when all ran.
    std::function<void(uint32_t threads, size_t count, const std::function<void(size_t)>& task)> parallel;
    uint64_t memory_budget = 256ull << 20;
    std::string spool_folder = ".";
    std::function<void(const WriteEvent&)> progress;  // may be called from any worker thread
    std::function<bool()> keep_going;                 // false stops the writer with Cancelled
};

// Where the bytes of a single archive go. rewrite() overwrites bytes already written (the quick-open
// locator in the main header); a sink that cannot gives an error and the archive goes without it.
class ArchiveSink : public codecs::io::Writer {
public:
    virtual codecs::io::IoResult<void> rewrite(uint64_t offset, std::span<const uint8_t> bytes) = 0;
};

// The sink of volume `index` (from 0); the writer flushes it before asking for the next.
using VolumeOpener = std::function<Result<codecs::io::Writer*>(size_t index)>;

// The dictionary the compressor works with for entries of these sizes, and the memory it needs;
// the caller refuses a dictionary whose need is above its budget before anything is written.
struct MemoryPlan {
    uint64_t window = 0;  // 0 when nothing is compressed
    uint64_t bytes = 0;
};
MemoryPlan plan_memory(const NewArchive& archive, const std::vector<NewEntry>& entries, uint64_t budget);

// This writer writes redirection records (links and file copies).
bool can_write_redirections();

Result<void> write_rar5(ArchiveSink& sink, std::vector<NewEntry> entries, const NewArchive& archive,
                        const WriterEnvironment& env);

// Volumes of at most volume_size bytes each; refuses an archive without entries and a size too small
// for a header and a byte of data.
Result<void> write_rar5_volumes(uint64_t volume_size, const VolumeOpener& open_volume, std::vector<NewEntry> entries,
                                const NewArchive& archive, const WriterEnvironment& env);

}  // namespace containers::rar
