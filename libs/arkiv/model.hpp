// The records through which every reader presents an opened archive, and the records of the extract
// and test operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "arkiv/format.hpp"

namespace arkiv {

struct Timestamp {
    int64_t seconds = 0;      // since 1970-01-01 00:00 UTC
    uint32_t nanoseconds = 0; // below 1,000,000,000

    // Windows FILETIME: 100-nanosecond ticks since 1601.
    static Timestamp from_filetime(uint64_t ticks) {
        return {int64_t(ticks / 10'000'000) - 11'644'473'600, uint32_t(ticks % 10'000'000) * 100};
    }
    auto operator<=>(const Timestamp&) const = default;
};

enum class EntryKind : uint8_t { File = 0, Folder = 1, Symlink = 2, HardLink = 3 };

inline constexpr uint8_t ENTRY_ENCRYPTED = 1;

struct Entry {
    std::optional<uint64_t> size;
    std::optional<uint64_t> packed_size;
    std::string name;  // "/"-separated
    std::optional<std::string> method;
    std::optional<std::string> link_target;
    std::optional<std::string> comment;
    std::optional<uint32_t> attributes;  // DOS/Windows bits
    std::optional<uint32_t> unix_mode;   // file type and permissions
    std::optional<uint32_t> crc32;
    std::optional<Timestamp> modified;
    std::optional<Timestamp> created;
    std::optional<Timestamp> accessed;
    uint32_t index = 0;
    uint8_t flags = 0;  // ENTRY_ENCRYPTED
    EntryKind kind = EntryKind::File;

    bool is_folder() const { return kind == EntryKind::Folder; }
    bool is_link() const { return kind == EntryKind::Symlink || kind == EntryKind::HardLink; }
    bool encrypted() const { return (flags & ENTRY_ENCRYPTED) != 0; }
};

struct ArchiveInfo {
    std::string label;  // the path as given to open
    std::vector<std::string> notes;
    std::optional<std::string> method;
    std::optional<std::string> comment;
    uint64_t packed_size = 0;
    uint64_t unpacked_size = 0;
    uint64_t files = 0;
    uint64_t folders = 0;
    uint32_t volumes = 1;
    bool solid = false;
    uint8_t flags = 0;
    bool names_encrypted = false;
    bool recovery_record = false;
    bool locked = false;
    Format format = Format::Zip;
    std::optional<Format> inner;

    // Fills files, folders, unpacked_size and flags from the finished entry list, the same way for
    // every reader.
    void count_entries(std::span<const Entry> entries);
};

struct ExtractPathMode {
    enum class Kind : uint8_t { Full, Flatten, StripPrefix };
    Kind kind = Kind::Full;
    std::string prefix;  // StripPrefix only

    static ExtractPathMode full() { return {}; }
    static ExtractPathMode flatten() { return {Kind::Flatten, {}}; }
    static ExtractPathMode strip_prefix(std::string p) { return {Kind::StripPrefix, std::move(p)}; }
};

// Values above 4 act as Newer.
enum class OverwritePolicy : uint8_t { Ask = 0, Overwrite = 1, Skip = 2, Rename = 3, Newer = 4 };

// SizeChecked: the file's size on the disk is checked against the archive's, and the caller flushes
// the whole file system afterwards. EachFile: it is also flushed through its own descriptor.
enum class Durability { None, SizeChecked, EachFile };

struct ExtractRequest {
    std::optional<uint64_t> max_unpacked_size;
    std::optional<uint64_t> max_entries;
    std::optional<uint32_t> max_ratio;
    std::filesystem::path destination;
    std::optional<std::vector<uint32_t>> selection;
    ExtractPathMode path_mode;
    bool keep_broken = false;
    bool restore_times = false;
    bool restore_attributes = false;
    bool skip_links = false;
    OverwritePolicy overwrite = OverwritePolicy::Ask;
    // What makes a finished file safe before it counts as extracted (shrink-extract cuts the archive
    // behind it).
    Durability durability = Durability::None;
};

struct Failure {
    std::string entry;
    std::string message;
};

struct ExtractSummary {
    std::vector<Failure> failures;
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t bytes = 0;
    uint64_t skipped = 0;
};

struct TestSummary {
    std::vector<Failure> failures;
    uint64_t entries = 0;
    uint64_t bytes = 0;
};

struct OverwriteRequest {
    std::filesystem::path path;
    Entry entry;
    uint64_t existing_size = 0;
    std::optional<Timestamp> existing_modified;
};

// True when the selection is absent or holds the index.
bool selection_contains(const std::optional<std::vector<uint32_t>>& selection, uint32_t index);

// The last name of a stored path, trailing '/' ignored.
inline std::string_view entry_base_name(std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace arkiv
