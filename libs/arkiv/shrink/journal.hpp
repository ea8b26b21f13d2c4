// The two files beside an archive that make a shrink-extract restartable: the journal (TOML: the
// archive's files and lengths, where its index lies, where the output goes, how far the run got, and
// the folders and links made at the very end) and the saved index (a copy of the archive's end
// region, taken before anything is cut).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arkiv/error.hpp"
#include "arkiv/format.hpp"

namespace arkiv::shrink::journal {

enum class JournalKind : uint8_t { Zip = 0, SevenZip = 1, Tar = 2, Rar = 3 };
enum class LinkKind : uint8_t { Dir = 0, Symbolic = 1, Hard = 2 };

struct Part {
    std::filesystem::path path;
    uint64_t len = 0;  // when the run began
    bool operator==(const Part&) const = default;
};

struct Link {
    std::string path;    // the entry's name as stored
    std::string target;  // empty for Dir
    LinkKind kind = LinkKind::Dir;
    std::optional<int64_t> modified;  // whole seconds since 1970; Dir only
    bool operator==(const Link&) const = default;
};

struct Journal {
    uint32_t version = 1;
    JournalKind kind = JournalKind::Zip;
    std::vector<Part> parts;  // volume order, never empty
    uint64_t tail_start = 0;
    uint64_t tail_len = 0;
    uint32_t tail_crc = 0;
    std::filesystem::path output;
    bool flat = false;
    std::optional<std::string> strip;
    bool restore_times = false;
    bool restore_attributes = false;
    std::optional<uint64_t> committed;  // start point of the lowest finished batch
    std::optional<uint64_t> cut;        // the logical length the archive is cut to; only shrinks
    bool done = false;
    std::vector<Link> links;
    bool operator==(const Journal&) const = default;

    // The first part's path followed by ".zarnik-shrink" / ".zarnik-tail".
    std::filesystem::path journal_path() const;
    std::filesystem::path tail_path() const;
};

const char* kind_name(JournalKind kind);
std::optional<JournalKind> kind_of(Format format);
Format format_of(JournalKind kind);

// The journal's TOML text; Backend "cannot write shrink-extract journal: ..." for a path that is not
// UTF-8 or a number TOML cannot carry.
Result<std::string> to_text(const Journal& journal);
// Parses and checks a journal's text (without looking at the disk); the damaged and version errors.
Result<Journal> from_text(std::string_view text);

// Writes the journal atomically under its name.
Result<void> serialize(const Journal& journal);
// Replaces the file at path with bytes through path + ".tmp", a full flush and a rename, then flushes
// the folder. A failure leaves the old file as it was.
codecs::io::IoResult<void> save(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// Flushes the folder holding path; failures are ignored.
void sync_parent(const std::filesystem::path& path);

// The journal beside the archive (any member of its set); none when there is none. A journal that
// does not describe this archive (its first part is not where the journal lies, a part outside the
// set or folder, offsets outside the parts, another format) is damaged.
Result<std::optional<Journal>> load(const std::filesystem::path& archive);
// The saved index, checked against tail_len and tail_crc.
Result<std::vector<uint8_t>> load_tail(const Journal& journal);

}  // namespace arkiv::shrink::journal

namespace arkiv::shrink {

struct InterruptedShrink {
    std::filesystem::path archive;  // the first part as the journal records it
    std::filesystem::path output;
};

// An interrupted shrink-extract beside the archive; none for no journal or a damaged one.
std::optional<InterruptedShrink> pending(const std::filesystem::path& archive);

}  // namespace arkiv::shrink
