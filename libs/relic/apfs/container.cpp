#include "relic/apfs/container.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"

namespace relic::apfs {

namespace {

constexpr uint64_t MIN_BLOCK = 4096;
constexpr uint64_t MAX_BLOCK = 65536;
constexpr size_t OBJECT_HEADER = 32;
constexpr size_t NODE_DATA = 56;
constexpr size_t TREE_INFO = 40;
constexpr uint16_t NODE_ROOT = 0x1;
constexpr uint16_t NODE_LEAF = 0x2;
constexpr uint16_t NODE_FIXED = 0x4;
constexpr uint16_t NODE_HASHED = 0x8;
constexpr uint16_t NODE_NOHEADER = 0x10;
constexpr uint32_t TREE_HASHED = 0x80;
constexpr uint32_t TREE_NOHEADER = 0x100;
constexpr size_t CHILD_ID = 8;
constexpr uint32_t MAX_FILE_SYSTEMS = 100;
constexpr uint32_t MAX_CHECKPOINT_BLOCKS = 65536;
constexpr uint16_t MAX_TREE_LEVEL = 32;
constexpr uint32_t OMAP_VAL_DELETED = 0x1;

bool checksum_ok(std::span<const uint8_t> block) {
    return block.size() >= OBJECT_HEADER && codecs::le64(block.data()) == object_checksum(block);
}

bool is_container_superblock(std::span<const uint8_t> block) {
    return checksum_ok(block) && (codecs::le32(block.data() + 24) & 0xFFFF) == TYPE_NX_SUPERBLOCK &&
           std::memcmp(block.data() + 32, "NXSB", 4) == 0;
}

struct NodeEntry {
    std::span<const uint8_t> key;
    std::span<const uint8_t> value;
};

// One B-tree node's table of contents, resolved to key and value spans inside the block. Index
// values of fixed-size nodes are index_value bytes long.
Result<std::vector<NodeEntry>> node_entries(std::span<const uint8_t> node, const TreeShape& shape, bool root,
                                            bool leaf, size_t index_value) {
    const size_t size = node.size();
    const uint16_t flags = codecs::le16(node.data() + 32);
    const uint32_t count = codecs::le32(node.data() + 36);
    const size_t toc_at = NODE_DATA + codecs::le16(node.data() + 40);
    const size_t toc_len = codecs::le16(node.data() + 42);
    const size_t keys_at = toc_at + toc_len;
    const size_t values_end = size - (root ? TREE_INFO : 0);
    const bool fixed = flags & NODE_FIXED;
    const size_t entry_size = fixed ? 4 : 8;
    if (keys_at > values_end || uint64_t(count) * entry_size > toc_len) return std::unexpected(reader_error("bad B-tree node"));
    if (fixed && shape.fixed_key == 0) return std::unexpected(reader_error("unexpected fixed-size B-tree node"));
    std::vector<NodeEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* t = node.data() + toc_at + i * entry_size;
        size_t key_off, key_len, value_off, value_len;
        if (fixed) {
            key_off = codecs::le16(t);
            key_len = shape.fixed_key;
            value_off = codecs::le16(t + 2);
            value_len = leaf ? shape.fixed_value : index_value;
        } else {
            key_off = codecs::le16(t);
            key_len = codecs::le16(t + 2);
            value_off = codecs::le16(t + 4);
            value_len = codecs::le16(t + 6);
        }
        if (keys_at + key_off + key_len > values_end || value_off > values_end - keys_at || value_len > value_off)
            return std::unexpected(reader_error("B-tree entry outside its node"));
        entries.push_back({node.subspan(keys_at + key_off, key_len), node.subspan(values_end - value_off, value_len)});
    }
    return entries;
}

// The object header's checksum, and its type: either B-tree type for a node.
Result<void> check_header(std::span<const uint8_t> bytes, uint64_t block, uint32_t type) {
    if (!checksum_ok(bytes)) return std::unexpected(reader_error("bad object checksum at block " + std::to_string(block)));
    const uint32_t found = codecs::le32(bytes.data() + 24) & 0xFFFF;
    const bool node = type == TYPE_BTREE || type == TYPE_BTREE_NODE;
    if (node ? (found != TYPE_BTREE && found != TYPE_BTREE_NODE) : found != type)
        return std::unexpected(reader_error("unexpected object type at block " + std::to_string(block)));
    return {};
}

}  // namespace

Error reader_error(const std::string& text) { return Error::unsupported("APFS: " + text); }

uint64_t object_checksum(std::span<const uint8_t> block) {
    constexpr uint64_t MOD = 0xFFFFFFFF;
    uint64_t sum1 = 0, sum2 = 0;
    for (size_t i = 8; i + 4 <= block.size(); i += 4) {
        sum1 = (sum1 + codecs::le32(block.data() + i)) % MOD;
        sum2 = (sum2 + sum1) % MOD;
    }
    const uint64_t c1 = MOD - ((sum1 + sum2) % MOD);
    const uint64_t c2 = MOD - ((sum1 + c1) % MOD);
    return c2 << 32 | c1;
}

Result<Container> Container::mount(SharedSource source) {
    Container c(std::move(source));
    ZK_TRY(first, c.source_.read_exact_vec(0, MIN_BLOCK));
    const uint32_t block_size = codecs::le32(first.data() + 36);
    if (block_size < MIN_BLOCK || block_size > MAX_BLOCK || (block_size & (block_size - 1)) != 0)
        return std::unexpected(reader_error("bad container block size"));
    c.block_size_ = block_size;
    if (block_size != MIN_BLOCK) {
        ZK_TRY(again, c.source_.read_exact_vec(0, block_size));
        first = std::move(again);
    }
    if (!is_container_superblock(first)) return std::unexpected(reader_error("bad container superblock checksum"));

    // The checkpoint descriptor area holds the superblocks of later transactions; the newest valid
    // one wins. An area kept as a tree (high bit of the count) is left alone.
    std::vector<uint8_t> best = std::move(first);
    const uint32_t desc_blocks = codecs::le32(best.data() + 104);
    const uint64_t desc_base = codecs::le64(best.data() + 112);
    if ((desc_blocks & 0x80000000u) == 0) {
        const uint64_t blocks = c.source_.len() / block_size;
        for (uint64_t i = 0; i < std::min(desc_blocks, MAX_CHECKPOINT_BLOCKS); ++i) {
            if (desc_base >= blocks || i >= blocks - desc_base) break;
            auto block = c.source_.read_exact_vec((desc_base + i) * block_size, block_size);
            if (!block) return std::unexpected(block.error());
            if (is_container_superblock(*block) && codecs::le32(block->data() + 36) == block_size &&
                codecs::le64(block->data() + 16) > codecs::le64(best.data() + 16))
                best = std::move(*block);
        }
    }
    c.xid_ = codecs::le64(best.data() + 16);
    const uint32_t file_systems = std::min(codecs::le32(best.data() + 180), MAX_FILE_SYSTEMS);
    if (184 + size_t(file_systems) * 8 > best.size()) return std::unexpected(reader_error("bad container superblock"));
    for (uint32_t i = 0; i < file_systems; ++i) c.volumes_.push_back(codecs::le64(best.data() + 184 + i * 8));
    ZK_TRY(root, c.omap_tree(codecs::le64(best.data() + 160)));
    c.omap_root_ = root;
    return c;
}

Result<std::vector<uint8_t>> Container::read_block(uint64_t block) const {
    if (block == 0 || block >= source_.len() / block_size_) return std::unexpected(reader_error("object address out of range"));
    return source_.read_exact_vec(block * block_size_, block_size_);
}

Result<std::vector<uint8_t>> Container::read_object(uint64_t block, uint32_t type) const {
    ZK_TRY(bytes, read_block(block));
    ZK_CHECK(check_header(bytes, block, type));
    return bytes;
}

Result<uint64_t> Container::omap_tree(uint64_t omap_block) const {
    ZK_TRY(omap, read_object(omap_block, TYPE_OMAP));
    return codecs::le64(omap.data() + 48);
}

Result<uint64_t> Container::resolve(uint64_t omap_root, uint64_t oid, uint64_t xid) const {
    std::optional<std::pair<uint64_t, uint64_t>> best;  // (xid, block)
    const TreeShape shape{false, 0, 0, 16, 16};
    ZK_CHECK(scan(
        omap_root, shape,
        [&](std::span<const uint8_t> key) {
            const uint64_t k = codecs::le64(key.data());
            return k < oid ? -1 : k > oid ? 1 : 0;
        },
        [&](std::span<const uint8_t> key, std::span<const uint8_t> value) -> Result<void> {
            const uint64_t at = codecs::le64(key.data() + 8);
            if (at <= xid && (codecs::le32(value.data()) & OMAP_VAL_DELETED) == 0 && (!best || at > best->first))
                best = {at, codecs::le64(value.data() + 8)};
            return {};
        }));
    if (!best) return std::unexpected(reader_error("object " + std::to_string(oid) + " not in the object map"));
    return best->second;
}

// What one scan keeps from node to node: the tree's root id and the flags its root's tree info
// gives, and every node met so far.
struct Container::Walk {
    uint64_t root_id = 0;
    uint32_t tree_flags = 0;
    std::unordered_set<uint64_t> seen;
};

Result<void> Container::scan(uint64_t root, const TreeShape& shape, const KeyRange& range, const Visit& visit) const {
    uint64_t block = root;
    if (shape.virtual_children) {
        ZK_TRY(resolved, resolve(shape.omap_root, root, shape.xid));
        block = resolved;
    }
    Walk walk;
    walk.root_id = root;
    return scan_node(block, shape, range, visit, -1, walk);
}

Result<void> Container::scan_node(uint64_t block, const TreeShape& shape, const KeyRange& range, const Visit& visit,
                                  int expected_level, Walk& walk) const {
    // A node met twice means the tree's pointers cross; every node of a sound tree has one parent.
    if (!walk.seen.insert(block).second) return std::unexpected(reader_error("B-tree node reached twice"));
    ZK_TRY(node, read_block(block));
    const uint16_t flags = codecs::le16(node.data() + 32);
    const bool headerless = flags & NODE_NOHEADER;
    if (headerless) {
        // A sealed volume keeps its file-system tree's nodes without an object header: those 32
        // bytes hold no checksum or type to check, and the rest of the node is checked as any other.
        if (shape.sealed_hash == 0)
            return std::unexpected(reader_error("unexpected header-less B-tree node at block " + std::to_string(block)));
    } else {
        ZK_CHECK(check_header(node, block, TYPE_BTREE_NODE));
    }
    const uint16_t level = codecs::le16(node.data() + 34);
    const bool root = expected_level < 0;
    if ((root && level > MAX_TREE_LEVEL) || (!root && level != expected_level) || ((flags & NODE_LEAF) != 0) != (level == 0) ||
        ((flags & NODE_ROOT) != 0) != root)
        return std::unexpected(reader_error("bad B-tree node level"));
    if (root) {
        walk.tree_flags = codecs::le32(node.data() + node.size() - TREE_INFO);
        if ((walk.tree_flags & (TREE_HASHED | TREE_NOHEADER)) && shape.sealed_hash == 0)
            return std::unexpected(reader_error("unexpected hashed B-tree"));
    }
    // Every node of a tree is hashed and header-less as its root's tree info says the tree is: a
    // node that says otherwise would have its index values read at the wrong width.
    const bool hashed = walk.tree_flags & TREE_HASHED;
    if (headerless != ((walk.tree_flags & TREE_NOHEADER) != 0) || ((flags & NODE_HASHED) != 0) != hashed)
        return std::unexpected(reader_error("bad B-tree node flags"));
    const size_t index_value = CHILD_ID + (hashed ? shape.sealed_hash : 0);
    ZK_TRY(entries, node_entries(node, shape, root, level == 0, index_value));
    if (level == 0) {
        for (const auto& e : entries) {
            const int where = range(e.key);
            if (where > 0) break;
            if (where == 0) ZK_CHECK(visit(e.key, e.value));
        }
        return {};
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (range(entries[i].key) > 0) break;
        // Child i holds keys from its own up to the next child's: all before the range when that
        // next key still is.
        if (i + 1 < entries.size() && range(entries[i + 1].key) < 0) continue;
        // A hashed tree's index value is the child's id and the hash of the child node. We do not
        // verify the hash: reading needs no proof that the seal holds, and the child is checked as
        // any other node.
        const size_t value_size = entries[i].value.size();
        if (hashed ? value_size != index_value : value_size < CHILD_ID)
            return std::unexpected(reader_error("bad B-tree index entry"));
        uint64_t child = codecs::le64(entries[i].value.data());
        // Sealed volumes store the child's id as an offset from the root's, though Apple's reference
        // calls the field the child's id; apfsck and the other readers of sealed volumes agree.
        if (hashed) child += walk.root_id;
        if (shape.virtual_children) {
            ZK_TRY(resolved, resolve(shape.omap_root, child, shape.xid));
            child = resolved;
        }
        ZK_CHECK(scan_node(child, shape, range, visit, level - 1, walk));
    }
    return {};
}

}  // namespace relic::apfs
