// The on-disk side of an HFS+ volume: the volume header, forks and their extents (with the
// extents-overflow file), the leaf records of the B-trees, the catalog listing and the decmpfs
// attributes. Errors of the volume's own structures are Unsupported "HFS+: {}".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "relic/archive.hpp"
#include "relic/decmpfs/decmpfs.hpp"
#include "relic/source.hpp"

namespace relic::hfs {

// Where the volume header lies in the volume.
inline constexpr uint64_t HEADER_AT = 1024;

struct Extent {
    uint32_t start = 0;
    uint32_t count = 0;
};

struct ForkData {
    uint64_t logical_size = 0;
    std::array<Extent, 8> extents{};
};

inline constexpr uint8_t DATA_FORK = 0x00;
inline constexpr uint8_t RESOURCE_FORK = 0xFF;

enum class ItemKind : uint8_t { Folder, File, Symlink };

// What extraction needs of a file record, kept from the listing so that a file is found again by its
// catalog node id rather than by a name that may not be unique.
struct FileRecord {
    uint32_t id = 0;
    ForkData data;
    ForkData resource;
};

struct Item {
    std::string path;  // "/" and the names from the root joined by "/"
    ItemKind kind = ItemKind::File;
    uint64_t size = 0;   // data fork, or the decmpfs size of a compressed file
    uint32_t date = 0;   // content modification, seconds since 1904; 0 when not set
    FileRecord file;     // files and links
};

Error volume_error(const std::string& text);

// The volume over its window. Opening reads the header, the extents-overflow file and the decmpfs
// attributes; the catalog is read by list().
class Volume {
public:
    static Result<Volume> open(SharedSource window);

    bool hfsx() const { return hfsx_; }
    uint32_t block_size() const { return block_size_; }
    const SharedSource& window() const { return window_; }

    // Every folder, file and link below the root folder, each folder followed by its contents. A
    // folder whose node id was met before is listed again but not entered, so back-references cannot
    // multiply the listing.
    Result<std::vector<Item>> list() const;

    // The fork's extents: the eight of its record, then the extents-overflow records that continue
    // them, as far as they go.
    std::vector<Extent> extents(uint32_t id, uint8_t fork_type, const ForkData& fork) const;

    // The file's "com.apple.decmpfs" attribute, if it has one.
    const std::vector<uint8_t>* decmpfs_attribute(uint32_t id) const;

    // Writes the fork's logical bytes along its extents; gives the count, short when the extents end
    // first.
    Result<uint64_t> copy_fork(uint32_t id, uint8_t fork_type, const ForkData& fork, codecs::io::Writer& out,
                               Progress& progress) const;

    // The bytes of a small fork, or none when it is longer than limit or its extents end early.
    Result<std::vector<uint8_t>> read_small_fork(uint32_t id, uint8_t fork_type, const ForkData& fork,
                                                 uint64_t limit) const;

private:
    explicit Volume(SharedSource window) : window_(std::move(window)) {}

    SharedSource window_;
    bool hfsx_ = false;
    uint32_t block_size_ = 0;
    ForkData catalog_;
    std::map<std::tuple<uint32_t, uint8_t, uint32_t>, std::array<Extent, 8>> overflow_;
    std::unordered_map<uint32_t, std::vector<uint8_t>> decmpfs_;
};

// A fork read by position along its extents (B-tree files, resource forks).
class ForkReader final : public decmpfs::Fork {
public:
    ForkReader(const SharedSource& window, uint32_t block_size, std::vector<Extent> extents, uint64_t size);
    uint64_t size() const override { return size_; }
    Result<void> read(uint64_t pos, std::span<uint8_t> out) const override;

private:
    const SharedSource& window_;
    uint32_t block_size_;
    std::vector<Extent> extents_;
    uint64_t size_;
};

}  // namespace relic::hfs
