// The object layer of an APFS container: checksummed blocks, the newest checkpoint's superblock,
// object maps and B-tree nodes, and a range scan over a B-tree whose children are physical blocks or
// virtual objects resolved through an object map; a sealed volume's file-system tree may be hashed,
// its nodes without object headers. Damage is Unsupported "APFS: {}".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "relic/source.hpp"

namespace relic::apfs {

Error reader_error(const std::string& text);

// The Fletcher-64 checksum APFS stores in the first 8 bytes of an object, over the rest of it.
uint64_t object_checksum(std::span<const uint8_t> block);

inline constexpr uint32_t TYPE_NX_SUPERBLOCK = 0x01;
inline constexpr uint32_t TYPE_BTREE = 0x02;
inline constexpr uint32_t TYPE_BTREE_NODE = 0x03;
inline constexpr uint32_t TYPE_OMAP = 0x0B;
inline constexpr uint32_t TYPE_FS = 0x0D;
inline constexpr uint32_t TYPE_INTEGRITY_META = 0x1E;

// How a scan walks one tree: children in index nodes are physical block numbers, or virtual object
// ids mapped by the object map whose tree root is omap_root, at transaction xid. Fixed-size trees
// name their key and value sizes (the leaf value; index values are 8-byte child ids).
struct TreeShape {
    bool virtual_children = false;
    uint64_t omap_root = 0;
    uint64_t xid = 0;
    uint16_t fixed_key = 0;
    uint16_t fixed_value = 0;
    // Set for the file-system tree of a sealed volume alone: the size of the hashes its integrity
    // metadata names. Such a tree may be hashed, its index values a child id and a hash of this
    // size, and its nodes may go without object headers; every other tree refuses both.
    uint16_t sealed_hash = 0;
};

// Orders a key against the range a scan looks for: negative when the key lies before it, positive
// past it, 0 inside.
using KeyRange = std::function<int(std::span<const uint8_t> key)>;
using Visit = std::function<Result<void>(std::span<const uint8_t> key, std::span<const uint8_t> value)>;

class Container {
public:
    // Reads block 0, then the checkpoint area's newest valid superblock.
    static Result<Container> mount(SharedSource source);

    uint32_t block_size() const { return block_size_; }
    uint64_t xid() const { return xid_; }
    const std::vector<uint64_t>& volumes() const { return volumes_; }
    const SharedSource& source() const { return source_; }

    // The object at a physical block, its checksum and type checked.
    Result<std::vector<uint8_t>> read_object(uint64_t block, uint32_t type) const;
    // The root node's block of the tree an object map object (at a physical block) keeps.
    Result<uint64_t> omap_tree(uint64_t omap_block) const;
    // The block of a virtual object: the newest mapping not after xid.
    Result<uint64_t> resolve(uint64_t omap_root, uint64_t oid, uint64_t xid) const;
    // The container's own object map tree.
    uint64_t omap_root() const { return omap_root_; }

    // Visits, in key order, every leaf record of the tree rooted at root (a physical block, or a
    // virtual id for trees with virtual children) whose key the range places inside it.
    Result<void> scan(uint64_t root, const TreeShape& shape, const KeyRange& range, const Visit& visit) const;

private:
    struct Walk;
    explicit Container(SharedSource source) : source_(std::move(source)) {}
    // The bytes of a physical block, nothing checked but its place.
    Result<std::vector<uint8_t>> read_block(uint64_t block) const;
    Result<void> scan_node(uint64_t block, const TreeShape& shape, const KeyRange& range, const Visit& visit,
                           int expected_level, Walk& walk) const;

    SharedSource source_;
    uint32_t block_size_ = 0;
    uint64_t xid_ = 0;
    uint64_t omap_root_ = 0;
    std::vector<uint64_t> volumes_;
};

}  // namespace relic::apfs
