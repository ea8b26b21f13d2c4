// UEFI firmware as a read-only archive: a capsule, a bare firmware volume or a flash image with an
// Intel descriptor is read into memory, its volumes, FFS files and sections become items, and the
// items become a folder tree. Decoded section data is kept as further in-memory buffers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relic/archive.hpp"
#include "relic/listing.hpp"
#include "relic/source.hpp"

namespace relic::uefi {

using Guid = std::array<uint8_t, 16>;

// How the reader fails on a damaged firmware structure: Corrupt "bad UEFI structure".
inline std::unexpected<Error> structure() { return std::unexpected(Error::corrupt("bad UEFI structure")); }

// All buffers of one image together, and the items of one image.
inline constexpr uint64_t MAX_STORE_BYTES = 0x20000000;
inline constexpr size_t MAX_ITEMS = 262144;
inline constexpr uint32_t MAX_DEPTH = 64;

enum class Method : uint8_t { None = 0, Lzh = 1, Lzma = 2 };

struct Item {
    std::optional<size_t> parent;
    bool decoded = false;
    Method method = Method::None;
    bool numbered = false;
    uint32_t sibling = 0;
    std::string name;
    uint32_t child_counter = 0;
    size_t blob = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    bool folder = false;
    bool guid_named = false;
    bool has_container_child = false;
    bool name_contributing = true;
};

struct ItemStore {
    std::vector<Item> items;
    std::vector<std::vector<uint8_t>> blobs;
    uint64_t total = 0;
};

// Fails with Unsupported "UEFI image too large" when n more bytes would pass the store's limit;
// called before anything of that size is read or allocated.
Result<void> reserve(const ItemStore& store, uint64_t n);
Result<size_t> add_blob(ItemStore& store, std::vector<uint8_t> buffer);
Result<size_t> push_item(ItemStore& store, Item item);
// Pushes the item as a folder of no bytes and marks its parent as holding a container.
Result<size_t> push_container(ItemStore& store, Item item);

// The walk context the volume and section walkers hand down.
struct Walk {
    std::optional<size_t> parent;
    bool decoded = false;
    Method method = Method::None;
};

std::string format_guid(const Guid& guid, bool full);
void guid_name(Item& item, const Guid& guid, bool full);
Guid guid_at(std::span<const uint8_t> bytes, size_t at);
bool is_ffs_volume(std::span<const uint8_t> bytes);

Result<void> parse_flash_descriptor(ItemStore& store, size_t blob, uint64_t offset, uint64_t length);
Result<void> parse_volume(ItemStore& store, size_t blob, uint64_t offset, uint64_t length, uint64_t maximum,
                          const Walk& walk, uint32_t depth);
// Gives whether the stream was well formed.
Result<bool> walk_sections(ItemStore& store, size_t blob, uint64_t offset, uint64_t length, const Walk& walk,
                           uint32_t depth);

std::optional<std::string> render_depex(std::span<const uint8_t> body);
std::optional<std::string> read_ucs2(std::span<const uint8_t> bytes);
std::optional<std::string> sniff_raw(std::span<const uint8_t> bytes);

struct Locator {
    bool has_data = false;
    size_t blob = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

void build_listing(const ItemStore& store, EntryTable<Locator>& table);

class UefiArchive final : public Archive {
public:
    UefiArchive(std::vector<std::vector<uint8_t>> blobs, EntryTable<Locator> table, ArchiveInfo info)
        : blobs_(std::move(blobs)), table_(std::move(table)), info_(std::move(info)) {}
    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;

private:
    std::vector<std::vector<uint8_t>> blobs_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::uefi
