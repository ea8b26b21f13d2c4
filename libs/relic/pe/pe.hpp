// PE/COFF executables as read-only archives: one entry per section with raw data, the resource
// tree as folders (icons, cursors and bitmaps rebuilt into stand-alone files, the version resource
// as a text file), the certificate table, the COFF symbol table and the overlay.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "relic/archive.hpp"
#include "relic/listing.hpp"
#include "relic/source.hpp"
#include "relic/unique_name.hpp"

namespace relic::pe {

// Corrupt with the text, as the failure of any Result.
inline std::unexpected<Error> corrupt(const char* text) { return std::unexpected(Error::corrupt(text)); }

// Upper-case hex digits without leading zeros ("1A2B", "0").
std::string hex_upper(uint32_t v);

struct Section {
    uint64_t virtual_address = 0;
    uint64_t virtual_size = 0;
    uint64_t raw_offset = 0;
    uint64_t raw_size = 0;
};

struct DirEntry {
    uint64_t data_offset = 0;  // low 31 bits of OffsetToData, inside the resource bytes
    uint32_t name_word = 0;
    bool is_dir = false;
    std::optional<uint32_t> time;  // the table's TimeDateStamp when nonzero
};

struct ResourceItem {
    std::string path;  // '/'-separated, without the section name
    bool numeric_type = false;
    uint32_t type_id = 0;
    std::optional<uint32_t> time;
    uint64_t offset = 0;  // in the file
    uint64_t size = 0;
};

struct Folder {};
struct Range {
    uint64_t offset = 0;
    uint64_t size = 0;
};
struct Bytes {
    std::vector<uint8_t> data;
};
struct PrefixedRange {
    std::vector<uint8_t> prefix;
    uint64_t offset = 0;
    uint64_t size = 0;
};
using Locator = std::variant<Folder, Range, Bytes, PrefixedRange>;

class PeArchive final : public Archive {
public:
    PeArchive(EntryTable<Locator> table, ArchiveInfo info, SharedSource source)
        : table_(std::move(table)), info_(std::move(info)), source_(std::move(source)) {}
    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;

private:
    EntryTable<Locator> table_;
    ArchiveInfo info_;
    SharedSource source_;
};

Result<std::unique_ptr<Archive>> open(std::unique_ptr<ReadSeek> reader);

// Exactly n bytes at offset, or Corrupt "truncated PE data".
Result<std::vector<uint8_t>> read_range(const SharedSource& source, uint64_t offset, uint64_t n);

// normalize_path, then '/' to '_'; empty gives "_".
std::string clean_component(std::string_view text);
// The name of a numeric resource type, or empty when it has none.
std::string_view resource_type_name(uint32_t id);

// The file offset of an RVA inside a section's raw data covering size bytes (or at least its start).
std::optional<uint64_t> map_rva(std::span<const Section> sections, uint64_t rva, uint64_t size);

// Walks the resource tree held in bytes (read at the resource directory's file offset); any damage
// fails the whole walk.
Result<std::vector<ResourceItem>> walk_resources(std::span<const uint8_t> bytes, std::span<const Section> sections,
                                                 uint64_t file_length, uint32_t coff_time);

enum class IconKind : uint8_t { Icon, Cursor };
// The 22-byte header of a one-image .ico or .cur file for the resource, or none.
std::optional<std::vector<uint8_t>> icon_header(const SharedSource& source, IconKind kind, uint64_t offset,
                                                uint64_t size);
// The 14-byte file header of a .bmp for a BITMAP resource, or none.
std::optional<std::vector<uint8_t>> bitmap_header(const SharedSource& source, uint64_t offset, uint64_t size);

// Version information.
struct VersionNode {
    std::string key;
    std::span<const uint8_t> value;
    uint16_t type = 0;
    uint16_t length = 0;
    std::vector<VersionNode> children;
};
std::optional<VersionNode> parse_version_node(std::span<const uint8_t> bytes, uint32_t depth);
// The resource-script text of a VS_VERSION_INFO root whose value has been checked.
std::string render_version_text(const VersionNode& root);
std::vector<uint8_t> utf16le_bytes(std::string_view text);
// The encoded text when the bytes are a well-formed version resource, else none.
std::optional<std::vector<uint8_t>> version_text(std::span<const uint8_t> bytes);

}  // namespace relic::pe
