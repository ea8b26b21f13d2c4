// One APFS volume: its superblock, the records of its file-system tree that a listing and an
// extraction need (inodes, directory records, the decmpfs, symbolic-link and resource-fork
// attributes) and the file extents of a data stream, from the fs tree or, on a sealed volume, from
// its fext tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "relic/apfs/container.hpp"

namespace relic::apfs {

// An extended attribute kept inline or as a data stream of its own.
struct Attribute {
    std::vector<uint8_t> inline_data;
    std::optional<uint64_t> stream_id;
    uint64_t stream_size = 0;
};

struct Inode {
    uint64_t private_id = 0;  // the id its data stream's extents are keyed by
    int64_t mtime = 0;        // nanoseconds since 1970
    uint16_t mode = 0;
    uint64_t size = 0;  // of the data stream; 0 without one
    std::optional<Attribute> decmpfs, symlink, resource_fork;
};

enum class ItemKind : uint8_t { Folder, File, Symlink };

struct ListedItem {
    std::string path;  // "/" and the names from the root joined by "/"
    ItemKind kind = ItemKind::File;
    uint64_t size = 0;
    int64_t mtime = 0;
    uint64_t inode = 0;
};

struct FileExtent {
    uint64_t logical = 0;
    uint64_t length = 0;
    uint64_t physical = 0;  // block number
};

class Volume {
public:
    // The first non-zero entry of the container's volume table. An encrypted volume is refused with
    // "APFS: encrypted volume".
    static Result<Volume> open(Container container);

    const Container& container() const { return container_; }
    const std::string& name() const { return name_; }

    // Every folder, file and link below the root folder, each folder followed by its contents, in
    // the tree's name order. A folder whose inode was met before is listed but not entered.
    Result<std::vector<ListedItem>> list() const;

    const Inode* inode(uint64_t id) const;
    // The extents of one data stream, sorted by logical address.
    Result<std::vector<FileExtent>> extents(uint64_t stream_id) const;

private:
    explicit Volume(Container container) : container_(std::move(container)) {}

    struct Child {
        std::string name;
        uint64_t id = 0;
        uint8_t type = 0;  // the directory record's DT_ type
    };

    Result<void> read_tree();

    Container container_;
    std::string name_;
    TreeShape fs_shape_;
    uint64_t fs_root_ = 0;
    bool hashed_names_ = false;
    std::optional<uint64_t> fext_root_;  // sealed volumes keep their extents there
    std::unordered_map<uint64_t, Inode> inodes_;
    std::unordered_map<uint64_t, std::vector<Child>> children_;
};

}  // namespace relic::apfs
