// A test-side APFS container writer, independent of the reader. It writes a whole, consistent
// container of one volume: block 0 and the checkpoint (its map, superblock, space manager, reaper
// and free queues), the space manager's bitmaps and internal pool, the container and volume object
// maps, the volume superblock with its counters, and the file-system tree (one leaf node, or an
// index over leaves) with extent references for the file data that follows it. What it writes is
// what apfsck accepts, but for the cases a test asks for on purpose: an older block 0, a zero first
// volume slot, encryption, and file contents apfsck refuses (a gap between extents, fork-compressed
// files). A sealed volume is written as macOS writes one: its extents in a fext tree, its fs tree
// hashed and without object headers, and integrity metadata holding the root node's SHA-256.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"

namespace apfs_builder {

constexpr uint32_t BLOCK = 4096;
constexpr uint64_t XID = 5;
constexpr uint64_t ROOT = 2;
constexpr uint64_t PRIVATE_DIR = 3;

// Ephemeral objects come first in the object id space, then the virtual ones: the volume, its
// fs-tree root, and any leaves under it.
constexpr uint64_t SPACEMAN_OID = 1024;
constexpr uint64_t REAPER_OID = 1025;
constexpr uint64_t VOLUME_OID = 1026;
constexpr uint64_t FS_ROOT_OID = 1027;

// Fixed places of the container's own structures. The descriptor area must be larger than the
// two blocks one checkpoint takes: apfsck counts the valid blocks modulo its size.
constexpr uint64_t DESC_BASE = 1, DESC_BLOCKS = 8;
constexpr uint64_t CHECKPOINT_MAP_BLOCK = 1, CHECKPOINT_SUPERBLOCK = 2;
constexpr uint64_t DATA_BASE = DESC_BASE + DESC_BLOCKS, DATA_BLOCKS = 8;  // spaceman, reaper, 2 free queues
constexpr uint64_t SPACEMAN_BLOCK = DATA_BASE, REAPER_BLOCK = DATA_BASE + 1;
constexpr uint64_t IP_FREE_QUEUE_BLOCK = DATA_BASE + 2, MAIN_FREE_QUEUE_BLOCK = DATA_BASE + 3;
// The internal pool's bitmap is kept in a ring of 16 copies; the pool itself holds three blocks
// for each chunk and chunk-info block (one chunk and one chunk-info block here). Object ids below
// 1024 are reserved, and a physical object's id is its block number: the pool and everything
// after it start there, and the blocks before are free.
constexpr uint64_t IP_BITMAP_BASE = DATA_BASE + DATA_BLOCKS, IP_BITMAP_BLOCKS = 16;
constexpr uint64_t FIRST_OBJECT_BLOCK = 1024;
constexpr uint64_t IP_BASE = FIRST_OBJECT_BLOCK, IP_BLOCKS = 6;
constexpr uint64_t CHUNK_BITMAP_BLOCK = IP_BASE, CHUNK_INFO_BLOCK = IP_BASE + 1;
constexpr uint64_t CONTAINER_OMAP_BLOCK = IP_BASE + IP_BLOCKS, CONTAINER_OMAP_TREE_BLOCK = CONTAINER_OMAP_BLOCK + 1;
constexpr uint64_t VOLUME_BLOCK = CONTAINER_OMAP_TREE_BLOCK + 1;
constexpr uint64_t VOLUME_OMAP_BLOCK = VOLUME_BLOCK + 1, VOLUME_OMAP_TREE_BLOCK = VOLUME_BLOCK + 2;
constexpr uint64_t FS_ROOT_BLOCK = VOLUME_BLOCK + 3;
constexpr uint64_t EXTENT_REF_BLOCK = VOLUME_BLOCK + 4, SNAP_META_BLOCK = VOLUME_BLOCK + 5;
constexpr uint64_t FIRST_FREE_BLOCK = VOLUME_BLOCK + 6;  // a sealed volume's own blocks, then the data
constexpr uint64_t SEALED_INTEGRITY_BLOCK = FIRST_FREE_BLOCK + 1;  // after the fext tree
// A chunk is the span one bitmap block covers; these containers fit in one.
constexpr uint64_t MAX_BLOCKS = 8 * BLOCK;

inline uint64_t checksum(const uint8_t* block) {
    constexpr uint64_t MOD = 0xFFFFFFFF;
    uint64_t a = 0, b = 0;
    for (size_t i = 8; i < BLOCK; i += 4) {
        a = (a + codecs::le32(block + i)) % MOD;
        b = (b + a) % MOD;
    }
    const uint64_t c1 = MOD - ((a + b) % MOD), c2 = MOD - ((a + c1) % MOD);
    return c2 << 32 | c1;
}

// Directory records of case-insensitive volumes are keyed by a 22-bit hash of the name: CRC-32C,
// without its final inversion, of the case-folded name as UTF-32LE (ASCII names only here).
inline uint32_t name_hash(const std::string& name) {
    uint32_t crc = 0xFFFFFFFF;
    for (char ch : name) {
        const uint32_t cp = uint32_t(std::tolower(static_cast<unsigned char>(ch)));
        for (int i = 0; i < 4; ++i) {
            crc ^= (cp >> (8 * i)) & 0xFF;
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0);
        }
    }
    return crc & 0x3FFFFF;
}

struct Record {
    std::vector<uint8_t> key, value;
};

inline std::vector<uint8_t> key_head(uint64_t id, uint8_t type) {
    std::vector<uint8_t> k;
    codecs::put_le64(k, id | uint64_t(type) << 60);
    return k;
}

struct Extent {
    uint64_t logical;
    std::vector<uint8_t> data;  // stored in whole blocks, the last one padded with zeros
    uint64_t hole = 0;          // without data: a sparse extent of this length (physical block 0)
};

struct Node {
    uint64_t id;
    uint64_t parent;
    std::string name;
    uint16_t mode;
    uint8_t dtype;
    int64_t mtime = 1'600'000'000'000'000'000;
    uint64_t size = 0;
    std::vector<Extent> extents;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> xattrs;  // inline
    std::optional<std::vector<uint8_t>> resource_fork;                // a stream attribute
    uint32_t bsd_flags = 0;
    uint64_t uncompressed_size = 0;  // the inode's own copy of a compressed file's size
    std::optional<uint64_t> link_to;  // a directory record pointing at another inode instead
};

// B-tree info flags, and the object types and subtypes used here.
constexpr uint32_t TREE_GHOSTS = 0x4, TREE_EPHEMERAL = 0x8, TREE_PHYSICAL = 0x10, TREE_UNALIGNED = 0x40,
                   TREE_HASHED = 0x80, TREE_NOHEADER = 0x100;
constexpr uint16_t NODE_HASHED = 0x8, NODE_NOHEADER = 0x10;
constexpr uint32_t OMAP_VAL_NOHEADER = 0x8;
constexpr uint32_t EPHEMERAL = 0x80000000, PHYSICAL = 0x40000000;
constexpr uint32_t T_NX = 0x1, T_TREE = 0x2, T_NODE = 0x3, T_SPACEMAN = 0x5, T_CIB = 0x7, T_OMAP = 0xB,
                   T_CHECKPOINT_MAP = 0xC, T_FS = 0xD, T_FS_TREE = 0xE, T_EXTENT_REF = 0xF, T_SNAP_META = 0x10,
                   T_REAPER = 0x11, T_FREE_QUEUE = 0x9, T_INTEGRITY_META = 0x1E, T_FEXT = 0x1F;

class Builder {
public:
    std::string label = "Built";
    bool zero_first_slot = false;
    bool encrypted = false;
    bool sealed = false;  // extents in a fext tree, the fs tree hashed and header-less
    // Block 0 left at the transaction before the checkpoint's, as after a crash: a reader must
    // take the checkpoint's superblock, whose transaction alone the object maps hold.
    bool stale_block_zero = false;
    // With a count, the fs tree is a root index node over leaves of at most this many records.
    size_t leaf_records = 0;

    uint64_t add(uint64_t parent, const std::string& name, uint16_t mode, uint8_t dtype) {
        nodes_.push_back({next_id_, parent, name, mode, dtype});
        return next_id_++;
    }
    Node& node(uint64_t id) {
        for (auto& n : nodes_)
            if (n.id == id) return n;
        return nodes_.front();
    }
    uint64_t folder(uint64_t parent, const std::string& name) { return add(parent, name, 040755, 4); }
    uint64_t file(uint64_t parent, const std::string& name, const std::vector<uint8_t>& data) {
        const uint64_t id = add(parent, name, 0100644, 8);
        node(id).size = data.size();
        if (!data.empty()) node(id).extents.push_back({0, data});
        return id;
    }
    uint64_t symlink(uint64_t parent, const std::string& name, const std::string& target) {
        const uint64_t id = add(parent, name, 0120777, 10);
        std::vector<uint8_t> t(target.begin(), target.end());
        t.push_back(0);
        node(id).xattrs.push_back({"com.apple.fs.symlink", t});
        return id;
    }
    // A directory record for an inode that already has one elsewhere.
    void back_reference(uint64_t parent, const std::string& name, uint64_t target) {
        nodes_.push_back({next_id_++, parent, name, 040755, 4});
        nodes_.back().link_to = target;
    }

    std::vector<uint8_t> build() const {
        Volume vol = volume_records();
        std::sort(vol.fs.begin(), vol.fs.end(), [](const Record& a, const Record& b) { return fs_less(a.key, b.key); });
        std::sort(vol.fext.begin(), vol.fext.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
        std::sort(vol.refs.begin(), vol.refs.end(), [](const Record& a, const Record& b) {
            return codecs::le64(a.key.data()) < codecs::le64(b.key.data());
        });

        // Leaves of a two-level fs tree go after the data, as virtual objects of their own. Records
        // too many for the root alone fill leaves as far as they go.
        std::vector<std::vector<Record>> leaves;
        auto node_bytes = [](size_t records, size_t payload) { return 56 + std::max<size_t>(records, 1) * 8 + payload; };
        size_t all_payload = 0;
        for (const auto& r : vol.fs) all_payload += r.key.size() + r.value.size();
        if (leaf_records) {
            for (size_t at = 0; at < vol.fs.size(); at += leaf_records)
                leaves.emplace_back(vol.fs.begin() + long(at), vol.fs.begin() + long(std::min(vol.fs.size(), at + leaf_records)));
        } else if (node_bytes(vol.fs.size(), all_payload) > BLOCK - 40) {
            size_t payload = 0;
            leaves.emplace_back();
            for (const auto& r : vol.fs) {
                const size_t size = r.key.size() + r.value.size();
                if (!leaves.back().empty() && node_bytes(leaves.back().size() + 1, payload + size) > BLOCK) {
                    leaves.emplace_back();
                    payload = 0;
                }
                leaves.back().push_back(r);
                payload += size;
            }
        }
        const uint64_t first_leaf_block = vol.next_block;
        const uint64_t blocks = vol.next_block + leaves.size();
        // The fixtures are small: a container past one chunk is a fault of the test itself.
        if (blocks > MAX_BLOCKS) std::abort();
        // Virtual ids: the leaves follow the root, as a hashed tree's index values count them from
        // it; then a sealed volume's integrity metadata, then the free queues.
        const uint64_t integrity_oid = FS_ROOT_OID + 1 + leaves.size();
        const uint64_t ip_free_queue_oid = integrity_oid + (sealed ? 1 : 0), main_free_queue_oid = ip_free_queue_oid + 1;

        std::vector<uint8_t> image(size_t(blocks) * BLOCK);
        auto blk = [&](uint64_t n) { return image.data() + n * BLOCK; };
        for (const auto& [at, data] : vol.data_blocks) std::memcpy(blk(at), data->data(), data->size());

        // The file-system tree, its object map, and the volume's other trees.
        // A sealed volume's fs-tree nodes have no object header, which their mappings say too.
        const uint32_t fs_map_flags = sealed ? OMAP_VAL_NOHEADER : 0;
        std::vector<Record> volume_map = {omap_record(FS_ROOT_OID, FS_ROOT_BLOCK, fs_map_flags)};
        const TreeInfo fs_info =
            tree_info(TREE_UNALIGNED | (sealed ? TREE_HASHED | TREE_NOHEADER : 0), 0, 0, vol.fs, 1 + leaves.size());
        if (leaves.empty()) {
            node(blk(FS_ROOT_BLOCK), FS_ROOT_OID, T_TREE, T_FS_TREE, vol.fs, false, 0, &fs_info, sealed);
        } else {
            std::vector<Record> index;
            for (size_t i = 0; i < leaves.size(); ++i) {
                const uint64_t oid = FS_ROOT_OID + 1 + i, at = first_leaf_block + i;
                node(blk(at), oid, T_NODE, T_FS_TREE, leaves[i], false, 0, nullptr, sealed);
                volume_map.push_back(omap_record(oid, at, fs_map_flags));
                Record r{leaves[i].front().key, {}};
                if (sealed) {
                    // The child's id counted from the root's, and the SHA-256 of the whole child node.
                    codecs::put_le64(r.value, oid - FS_ROOT_OID);
                    const auto hash = codecs::sha256(std::span<const uint8_t>(blk(at), BLOCK));
                    r.value.insert(r.value.end(), hash.begin(), hash.end());
                } else {
                    codecs::put_le64(r.value, oid);
                }
                index.push_back(r);
            }
            node(blk(FS_ROOT_BLOCK), FS_ROOT_OID, T_TREE, T_FS_TREE, index, false, 1, &fs_info, sealed);
        }
        if (sealed) {
            integrity_meta(blk(SEALED_INTEGRITY_BLOCK), integrity_oid, blk(FS_ROOT_BLOCK));
            volume_map.push_back(omap_record(integrity_oid, SEALED_INTEGRITY_BLOCK));
        }
        omap(blk(VOLUME_OMAP_BLOCK), VOLUME_OMAP_BLOCK, VOLUME_OMAP_TREE_BLOCK, 0);
        const TreeInfo omap_info = tree_info(TREE_PHYSICAL, 16, 16, volume_map, 1);
        node(blk(VOLUME_OMAP_TREE_BLOCK), VOLUME_OMAP_TREE_BLOCK, PHYSICAL | T_TREE, T_OMAP, volume_map, true, 0, &omap_info);
        const TreeInfo ref_info = tree_info(TREE_PHYSICAL | TREE_UNALIGNED, 0, 0, vol.refs, 1);
        node(blk(EXTENT_REF_BLOCK), EXTENT_REF_BLOCK, PHYSICAL | T_TREE, T_EXTENT_REF, vol.refs, false, 0, &ref_info);
        const TreeInfo snap_info = tree_info(TREE_PHYSICAL | TREE_UNALIGNED, 0, 0, {}, 1);
        node(blk(SNAP_META_BLOCK), SNAP_META_BLOCK, PHYSICAL | T_TREE, T_SNAP_META, {}, false, 0, &snap_info);
        if (sealed) {
            const TreeInfo fext_info = tree_info(TREE_PHYSICAL, 16, 16, vol.fext, 1);
            node(blk(vol.fext_block), vol.fext_block, PHYSICAL | T_TREE, T_FEXT, vol.fext, true, 0, &fext_info);
        }
        // The volume owns its object map, its trees and its file data.
        const uint64_t volume_blocks = 2 + (1 + leaves.size()) + 2 + (sealed ? 2 : 0) + vol.data_block_count;
        volume_superblock(blk(VOLUME_BLOCK), vol, volume_blocks, vol.next_object_id, integrity_oid);

        const std::vector<Record> container_map = {omap_record(VOLUME_OID, VOLUME_BLOCK)};
        omap(blk(CONTAINER_OMAP_BLOCK), CONTAINER_OMAP_BLOCK, CONTAINER_OMAP_TREE_BLOCK, 1);
        const TreeInfo container_omap_info = tree_info(TREE_PHYSICAL, 16, 16, container_map, 1);
        node(blk(CONTAINER_OMAP_TREE_BLOCK), CONTAINER_OMAP_TREE_BLOCK, PHYSICAL | T_TREE, T_OMAP, container_map, true, 0,
             &container_omap_info);

        space_manager(image, blocks, ip_free_queue_oid, main_free_queue_oid);
        checkpoint(image, blocks, ip_free_queue_oid, main_free_queue_oid + 1);
        return image;
    }

    // Recomputes the checksum of block n of an image after a test has patched it.
    static void seal(uint8_t* block) { codecs::set_le64(block, checksum(block)); }

private:
    // The volume's records and the place of its file data, before the containing blocks exist.
    struct Volume {
        std::vector<Record> fs, fext, refs;
        std::vector<std::pair<uint64_t, const std::vector<uint8_t>*>> data_blocks;
        uint64_t next_block = FIRST_FREE_BLOCK, fext_block = 0, data_block_count = 0, next_object_id = 0;
        uint64_t files = 0, folders = 0, symlinks = 0, others = 0;
    };

    struct TreeInfo {
        uint32_t flags, fixed_key, fixed_value;
        uint64_t nodes = 1, keys = 0;
        size_t longest_key = 0, longest_value = 0;
    };
    // The root's account of the whole tree, from every record in its leaves.
    static TreeInfo tree_info(uint32_t flags, uint32_t fixed_key, uint32_t fixed_value, const std::vector<Record>& records,
                              uint64_t nodes = 1) {
        TreeInfo info{flags, fixed_key, fixed_value, nodes, records.size()};
        if (fixed_key) {
            info.longest_key = fixed_key;
            info.longest_value = fixed_value;
        }
        for (const auto& r : records) {
            info.longest_key = std::max(info.longest_key, r.key.size());
            info.longest_value = std::max(info.longest_value, r.value.size());
        }
        return info;
    }

    Volume volume_records() const {
        Volume vol;
        if (sealed) {
            vol.fext_block = vol.next_block++;
            vol.next_block = SEALED_INTEGRITY_BLOCK + 1;
        }
        // Stream identifiers of resource forks follow the inode numbers.
        uint64_t stream_id = next_id_;
        auto extent_record = [&](uint64_t stream, uint64_t logical, const std::vector<uint8_t>& data, uint64_t hole) {
            uint64_t at = 0, length = hole;
            if (!hole) {
                at = vol.next_block;
                const uint64_t count = (data.size() + BLOCK - 1) / BLOCK;
                length = count * BLOCK;
                vol.next_block += count;
                vol.data_block_count += count;
                vol.data_blocks.push_back({at, &data});
                Record ref{key_head(at, 2), {}};
                codecs::put_le64(ref.value, count | uint64_t(1) << 60);  // a new extent, not an update
                codecs::put_le64(ref.value, stream);
                codecs::put_le32(ref.value, 1);
                vol.refs.push_back(ref);
            }
            Record r;
            if (sealed) {
                codecs::put_le64(r.key, stream);
                codecs::put_le64(r.key, logical);
                codecs::put_le64(r.value, length);
                codecs::put_le64(r.value, at);
                vol.fext.push_back(r);
            } else {
                r.key = key_head(stream, 8);
                codecs::put_le64(r.key, logical);
                codecs::put_le64(r.value, length);
                codecs::put_le64(r.value, at);
                codecs::put_le64(r.value, 0);
                vol.fs.push_back(r);
            }
        };
        auto dir_record = [&](uint64_t parent, const std::string& name, uint64_t target, uint8_t dtype) {
            Record drec{key_head(parent, 9), {}};
            codecs::put_le32(drec.key, uint32_t(name.size() + 1) | name_hash(name) << 10);
            drec.key.insert(drec.key.end(), name.begin(), name.end());
            drec.key.push_back(0);
            codecs::put_le64(drec.value, target);
            codecs::put_le64(drec.value, 0);
            codecs::put_le16(drec.value, dtype);
            vol.fs.push_back(drec);
        };
        auto xattr_record = [&](uint64_t id, const std::string& name, uint16_t flags, const std::vector<uint8_t>& bytes) {
            Record x{key_head(id, 4), {}};
            codecs::put_le16(x.key, uint16_t(name.size() + 1));
            x.key.insert(x.key.end(), name.begin(), name.end());
            x.key.push_back(0);
            codecs::put_le16(x.value, flags);
            codecs::put_le16(x.value, uint16_t(bytes.size()));
            x.value.insert(x.value.end(), bytes.begin(), bytes.end());
            vol.fs.push_back(x);
        };
        // A file's data stream carries its reference count, one here: nothing is cloned.
        auto stream_id_record = [&](uint64_t stream) {
            Record r{key_head(stream, 6), {}};
            codecs::put_le32(r.value, 1);
            vol.fs.push_back(r);
        };
        // The root folder and the private folder hang from the parent id 1, as a formatted volume
        // has them.
        for (const Node& n : {Node{ROOT, 1, "root", 040755, 4, 0}, Node{PRIVATE_DIR, 1, "private-dir", 040755, 4, 0}})
            vol.fs.push_back({key_head(n.id, 3), inode_value(n, children(n.id), {})});
        dir_record(1, "root", ROOT, 4);
        dir_record(1, "private-dir", PRIVATE_DIR, 4);
        for (const Node& n : nodes_) {
            dir_record(n.parent, n.name, n.link_to.value_or(n.id), n.dtype);
            if (n.link_to) continue;
            switch (n.dtype) {
                case 4: ++vol.folders; break;
                case 8: ++vol.files; break;
                case 10: ++vol.symlinks; break;
                default: ++vol.others; break;
            }
            InodeExtras extras;
            if (n.dtype == 8 && (n.size || !n.extents.empty())) {
                extras.dstream = n.size;
                stream_id_record(n.id);
            }
            for (const auto& e : n.extents) extras.sparse_bytes += e.data.empty() ? e.hole : 0;
            extras.resource_fork = n.resource_fork.has_value();
            vol.fs.push_back({key_head(n.id, 3), inode_value(n, n.dtype == 4 ? children(n.id) : 1, extras)});
            // A symbolic link's target is the file system's own, embedded attribute.
            for (const auto& [name, bytes] : n.xattrs)
                xattr_record(n.id, name, name == "com.apple.fs.symlink" ? 0x6 : 0x2, bytes);
            if (n.resource_fork) {
                const uint64_t sid = stream_id++;
                std::vector<uint8_t> value;
                codecs::put_le64(value, sid);
                codecs::put_le64(value, n.resource_fork->size());
                codecs::put_le64(value, (n.resource_fork->size() + BLOCK - 1) / BLOCK * BLOCK);
                for (int i = 0; i < 3; ++i) codecs::put_le64(value, 0);
                // An attribute's stream is never shared, so it has no reference count of its own.
                xattr_record(n.id, "com.apple.ResourceFork", 1, value);
                extent_record(sid, 0, *n.resource_fork, 0);
            }
            for (const auto& e : n.extents) extent_record(n.id, e.logical, e.data, e.hole);
        }
        vol.next_object_id = stream_id;
        return vol;
    }

    uint32_t children(uint64_t id) const {
        return uint32_t(std::count_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.parent == id; }));
    }

    static bool fs_less(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        const uint64_t ha = codecs::le64(a.data()), hb = codecs::le64(b.data());
        const uint64_t ia = ha & 0x0FFFFFFFFFFFFFFFull, ib = hb & 0x0FFFFFFFFFFFFFFFull;
        if (ia != ib) return ia < ib;
        if ((ha >> 60) != (hb >> 60)) return (ha >> 60) < (hb >> 60);
        if ((ha >> 60) == 8) return codecs::le64(a.data() + 8) < codecs::le64(b.data() + 8);
        if ((ha >> 60) == 9) {
            const uint32_t hash_a = codecs::le32(a.data() + 8) >> 10, hash_b = codecs::le32(b.data() + 8) >> 10;
            if (hash_a != hash_b) return hash_a < hash_b;
            return std::lexicographical_compare(a.begin() + 12, a.end(), b.begin() + 12, b.end());
        }
        return std::lexicographical_compare(a.begin() + 10, a.end(), b.begin() + 10, b.end());
    }

    // What an inode record says beyond its node: the data stream's size and holes, and flags.
    struct InodeExtras {
        std::optional<uint64_t> dstream;  // the size, for a file with a data stream
        uint64_t sparse_bytes = 0;
        bool resource_fork = false;
    };

    static std::vector<uint8_t> inode_value(const Node& n, uint32_t links, const InodeExtras& x) {
        constexpr uint64_t IS_SPARSE = 0x200, HAS_RESOURCE_FORK = 0x4000, HAS_UNCOMPRESSED_SIZE = 0x40000;
        std::vector<uint8_t> v(92);
        codecs::set_le64(v.data(), n.parent);
        codecs::set_le64(v.data() + 8, n.id);  // the data stream's id: its own
        for (size_t at : {16, 24, 32, 40}) codecs::set_le64(v.data() + at, uint64_t(n.mtime));
        codecs::set_le64(v.data() + 48, (x.sparse_bytes ? IS_SPARSE : 0) | (x.resource_fork ? HAS_RESOURCE_FORK : 0) |
                                            (n.uncompressed_size ? HAS_UNCOMPRESSED_SIZE : 0));
        codecs::set_le32(v.data() + 56, links);  // children of a folder, links of a file
        codecs::set_le32(v.data() + 68, n.bsd_flags);
        codecs::set_le16(v.data() + 80, n.mode);
        codecs::set_le64(v.data() + 84, n.uncompressed_size);
        // Extended fields in the order of their types: the name, the data stream, the count of
        // sparse bytes; each value padded to 8 bytes.
        struct Field {
            uint8_t type, flags;
            std::vector<uint8_t> value;
        };
        std::vector<Field> fields;
        std::vector<uint8_t> name(n.name.begin(), n.name.end());
        name.push_back(0);
        fields.push_back({4, 0x02, name});  // do not copy
        if (x.dstream) {
            std::vector<uint8_t> d;
            codecs::put_le64(d, *x.dstream);
            codecs::put_le64(d, (*x.dstream + BLOCK - 1) / BLOCK * BLOCK);
            for (int i = 0; i < 3; ++i) codecs::put_le64(d, 0);
            fields.push_back({8, 0x20, d});  // system field
        }
        if (x.sparse_bytes) {
            std::vector<uint8_t> d;
            codecs::put_le64(d, x.sparse_bytes);
            fields.push_back({13, 0x28, d});  // system field, inherited by children
        }
        size_t used = 0;
        for (const auto& f : fields) used += (f.value.size() + 7) & ~size_t(7);
        codecs::put_le16(v, uint16_t(fields.size()));
        codecs::put_le16(v, uint16_t(used));
        for (const auto& f : fields) {
            v.push_back(f.type);
            v.push_back(f.flags);
            codecs::put_le16(v, uint16_t(f.value.size()));
        }
        for (const auto& f : fields) {
            v.insert(v.end(), f.value.begin(), f.value.end());
            v.resize(v.size() + (8 - f.value.size() % 8) % 8);
        }
        return v;
    }

    static Record omap_record(uint64_t oid, uint64_t block, uint32_t flags = 0) {
        Record r;
        codecs::put_le64(r.key, oid);
        codecs::put_le64(r.key, XID);
        codecs::put_le32(r.value, flags);
        codecs::put_le32(r.value, BLOCK);
        codecs::put_le64(r.value, block);
        return r;
    }

    static void object(uint8_t* b, uint64_t oid, uint32_t type, uint32_t subtype) {
        codecs::set_le64(b + 8, oid);
        codecs::set_le64(b + 16, XID);
        codecs::set_le32(b + 24, type);
        codecs::set_le32(b + 28, subtype);
    }

    static void omap(uint8_t* b, uint64_t self, uint64_t tree, uint32_t flags) {
        object(b, self, PHYSICAL | T_OMAP, 0);
        codecs::set_le32(b + 32, flags);
        codecs::set_le32(b + 40, PHYSICAL | T_TREE);
        codecs::set_le32(b + 44, PHYSICAL | T_TREE);
        codecs::set_le64(b + 48, tree);
        seal(b);
    }

    // Version 1, the seal whole, SHA-256, and the root node's hash right after the structure.
    static void integrity_meta(uint8_t* b, uint64_t oid, const uint8_t* fs_root) {
        constexpr uint32_t HASH_AT = 128;
        object(b, oid, T_INTEGRITY_META, 0);
        codecs::set_le32(b + 32, 1);
        codecs::set_le32(b + 40, 1);
        codecs::set_le32(b + 44, HASH_AT);
        const auto hash = codecs::sha256(std::span<const uint8_t>(fs_root, BLOCK));
        std::memcpy(b + HASH_AT, hash.data(), hash.size());
        seal(b);
    }

    void volume_superblock(uint8_t* v, const Volume& vol, uint64_t volume_blocks, uint64_t next_object_id,
                           uint64_t integrity_oid) const {
        object(v, VOLUME_OID, T_FS, 0);
        std::memcpy(v + 32, "APSB", 4);
        codecs::set_le32(v + 36, zero_first_slot ? 1 : 0);  // its slot in the container's volume table
        codecs::set_le64(v + 40, 0x2);                      // optional: sibling-map records
        codecs::set_le64(v + 56, 0x1 | (sealed ? 0x20 : 0));  // incompatible: case-insensitive, sealed
        codecs::set_le64(v + 88, volume_blocks);
        // Metadata crypto state of an unencrypted volume: version 5, protection class F, key revision 1.
        codecs::set_le16(v + 96, 5);
        codecs::set_le32(v + 104, 6);
        codecs::set_le16(v + 112, 1);
        codecs::set_le32(v + 116, T_TREE);           // root tree: virtual
        codecs::set_le32(v + 120, PHYSICAL | T_TREE);  // extent reference tree: physical
        codecs::set_le32(v + 124, PHYSICAL | T_TREE);  // snapshot metadata tree: physical
        codecs::set_le64(v + 128, VOLUME_OMAP_BLOCK);
        codecs::set_le64(v + 136, FS_ROOT_OID);
        codecs::set_le64(v + 144, EXTENT_REF_BLOCK);
        codecs::set_le64(v + 152, SNAP_META_BLOCK);
        codecs::set_le64(v + 176, next_object_id);
        codecs::set_le64(v + 184, vol.files);
        codecs::set_le64(v + 192, vol.folders);
        codecs::set_le64(v + 200, vol.symlinks);
        codecs::set_le64(v + 208, vol.others);
        codecs::set_le64(v + 224, volume_blocks);  // blocks ever allocated
        for (int i = 0; i < 16; ++i) v[240 + i] = uint8_t(0xA0 + i);
        codecs::set_le64(v + 264, encrypted ? 0 : 1);  // unencrypted
        const std::string by = "zarnik apfs_builder";
        std::memcpy(v + 272, by.data(), by.size());
        codecs::set_le64(v + 304, 1'600'000'000'000'000'000);
        codecs::set_le64(v + 312, XID);
        std::memcpy(v + 704, label.data(), std::min<size_t>(label.size(), 255));
        codecs::set_le32(v + 960, 3);  // next document id
        if (sealed) {
            codecs::set_le64(v + 1024, integrity_oid);
            codecs::set_le64(v + 1032, vol.fext_block);
            codecs::set_le32(v + 1040, PHYSICAL | T_TREE);
        }
        seal(v);
    }

    // The space manager's account: every block in use but the gap below the first object.
    static void space_manager(std::vector<uint8_t>& image, uint64_t blocks, uint64_t ip_fq_oid, uint64_t main_fq_oid) {
        auto blk = [&](uint64_t n) { return image.data() + n * BLOCK; };
        uint8_t* bitmap = blk(CHUNK_BITMAP_BLOCK);
        uint64_t free_blocks = 0;
        for (uint64_t b = 0; b < blocks; ++b) {
            if (b >= IP_BITMAP_BASE + IP_BITMAP_BLOCKS && b < FIRST_OBJECT_BLOCK)
                ++free_blocks;
            else
                bitmap[b / 8] |= uint8_t(1 << (b % 8));
        }

        uint8_t* cib = blk(CHUNK_INFO_BLOCK);
        object(cib, CHUNK_INFO_BLOCK, PHYSICAL | T_CIB, 0);
        codecs::set_le32(cib + 32, 0);  // index
        codecs::set_le32(cib + 36, 1);  // chunks
        codecs::set_le64(cib + 40, XID);
        codecs::set_le64(cib + 48, 0);  // first block of the chunk
        codecs::set_le32(cib + 56, uint32_t(blocks));
        codecs::set_le32(cib + 60, uint32_t(free_blocks));
        codecs::set_le64(cib + 64, CHUNK_BITMAP_BLOCK);
        seal(cib);

        // The pool's current bitmap: its first two blocks (chunk bitmap, chunk-info block) in use.
        blk(IP_BITMAP_BASE)[0] = 0x03;

        // Offsets past the fixed part of the (unversioned) structure, where its arrays live.
        constexpr uint32_t XID_AT = 0x150, BITMAP_AT = 0x158, FREE_NEXT_AT = 0x160, CIB_AT = 0x180;
        uint8_t* s = blk(SPACEMAN_BLOCK);
        object(s, SPACEMAN_OID, EPHEMERAL | T_SPACEMAN, 0);
        codecs::set_le32(s + 32, BLOCK);
        codecs::set_le32(s + 36, uint32_t(MAX_BLOCKS));  // blocks per chunk
        codecs::set_le32(s + 40, (BLOCK - 40) / 32);   // chunks per chunk-info block
        codecs::set_le32(s + 44, (BLOCK - 40) / 8);    // chunk-info blocks per address block
        codecs::set_le64(s + 48, blocks);
        codecs::set_le64(s + 56, 1);  // chunks
        codecs::set_le32(s + 64, 1);  // chunk-info blocks
        codecs::set_le64(s + 72, free_blocks);
        codecs::set_le32(s + 80, CIB_AT);
        codecs::set_le32(s + 96 + 32, CIB_AT + 8);  // the empty second tier
        codecs::set_le32(s + 148, 16);               // internal pool transaction multiplier
        codecs::set_le64(s + 152, IP_BLOCKS);
        codecs::set_le32(s + 160, 1);  // bitmap blocks in each copy
        codecs::set_le32(s + 164, uint32_t(IP_BITMAP_BLOCKS));
        codecs::set_le64(s + 168, IP_BITMAP_BASE);
        codecs::set_le64(s + 176, IP_BASE);
        codecs::set_le64(s + 208, ip_fq_oid);
        codecs::set_le16(s + 224, free_queue_node_limit(3 * (1 + 751) / 1127 - 1));
        codecs::set_le64(s + 248, main_fq_oid);
        codecs::set_le16(s + 264, free_queue_node_limit(1 + (blocks - 1) / 4544));
        // The bitmap copies in the ring: copy 0 current, copies 1 to 14 free, the last one kept.
        codecs::set_le16(s + 320, 1);
        codecs::set_le16(s + 322, uint16_t(IP_BITMAP_BLOCKS - 1));
        codecs::set_le32(s + 324, XID_AT);
        codecs::set_le32(s + 328, BITMAP_AT);
        codecs::set_le32(s + 332, FREE_NEXT_AT);
        codecs::set_le64(s + XID_AT, XID);
        codecs::set_le16(s + BITMAP_AT, 0);
        for (uint64_t i = 0; i < IP_BITMAP_BLOCKS; ++i) {
            const bool free_copy = i >= 1 && i < IP_BITMAP_BLOCKS - 1;
            codecs::set_le16(s + FREE_NEXT_AT + 2 * i, free_copy ? uint16_t((i + 1) % IP_BITMAP_BLOCKS) : 0xFFFF);
        }
        codecs::set_le64(s + CIB_AT, CHUNK_INFO_BLOCK);
        seal(s);

        for (auto [at, oid] : {std::pair{IP_FREE_QUEUE_BLOCK, ip_fq_oid}, std::pair{MAIN_FREE_QUEUE_BLOCK, main_fq_oid}}) {
            const TreeInfo info = tree_info(TREE_GHOSTS | TREE_EPHEMERAL, 16, 8, {}, 1);
            node(blk(at), oid, EPHEMERAL | T_TREE, T_FREE_QUEUE, {}, true, 0, &info);
        }
    }

    // Two would leave a full tree no room for a new root.
    static uint16_t free_queue_node_limit(uint64_t n) { return uint16_t(n == 2 ? 3 : n); }

    void checkpoint(std::vector<uint8_t>& image, uint64_t blocks, uint64_t ip_fq_oid, uint64_t next_oid) const {
        auto blk = [&](uint64_t n) { return image.data() + n * BLOCK; };
        uint8_t* r = blk(REAPER_BLOCK);
        object(r, REAPER_OID, EPHEMERAL | T_REAPER, 0);
        codecs::set_le64(r + 32, 1);  // next reap id
        codecs::set_le32(r + 64, 1);  // flags: the always-set one
        codecs::set_le32(r + 108, BLOCK - 112);
        seal(r);

        uint8_t* m = blk(CHECKPOINT_MAP_BLOCK);
        object(m, CHECKPOINT_MAP_BLOCK, PHYSICAL | T_CHECKPOINT_MAP, 0);
        codecs::set_le32(m + 32, 1);  // the last map
        const struct {
            uint32_t type, subtype;
            uint64_t oid, block;
        } mapped[] = {{EPHEMERAL | T_REAPER, 0, REAPER_OID, REAPER_BLOCK},
                      {EPHEMERAL | T_SPACEMAN, 0, SPACEMAN_OID, SPACEMAN_BLOCK},
                      {EPHEMERAL | T_TREE, T_FREE_QUEUE, ip_fq_oid, IP_FREE_QUEUE_BLOCK},
                      {EPHEMERAL | T_TREE, T_FREE_QUEUE, ip_fq_oid + 1, MAIN_FREE_QUEUE_BLOCK}};
        codecs::set_le32(m + 36, uint32_t(std::size(mapped)));
        for (size_t i = 0; i < std::size(mapped); ++i) {
            uint8_t* e = m + 40 + i * 40;
            codecs::set_le32(e, mapped[i].type);
            codecs::set_le32(e + 4, mapped[i].subtype);
            codecs::set_le32(e + 8, BLOCK);
            codecs::set_le64(e + 24, mapped[i].oid);
            codecs::set_le64(e + 32, mapped[i].block);
        }
        seal(m);

        uint8_t* s = blk(CHECKPOINT_SUPERBLOCK);
        object(s, 1, EPHEMERAL | T_NX, 0);
        std::memcpy(s + 32, "NXSB", 4);
        codecs::set_le32(s + 36, BLOCK);
        codecs::set_le64(s + 40, blocks);
        codecs::set_le64(s + 64, 2);  // incompatible features: version 2
        for (int i = 0; i < 16; ++i) s[72 + i] = uint8_t(0x50 + i);
        codecs::set_le64(s + 88, next_oid);
        codecs::set_le64(s + 96, XID + 1);
        codecs::set_le32(s + 104, uint32_t(DESC_BLOCKS));
        codecs::set_le32(s + 108, uint32_t(DATA_BLOCKS));
        codecs::set_le64(s + 112, DESC_BASE);
        codecs::set_le64(s + 120, DATA_BASE);
        codecs::set_le32(s + 128, 2);  // next descriptor block
        codecs::set_le32(s + 132, 4);  // next data block
        codecs::set_le32(s + 136, 0);  // first descriptor block
        codecs::set_le32(s + 140, 2);  // descriptor blocks of this checkpoint
        codecs::set_le32(s + 144, 0);  // first data block
        codecs::set_le32(s + 148, 4);  // data blocks of this checkpoint
        codecs::set_le64(s + 152, SPACEMAN_OID);
        codecs::set_le64(s + 160, CONTAINER_OMAP_BLOCK);
        codecs::set_le64(s + 168, REAPER_OID);
        // Volumes per 512 MiB started; a table with a zero first slot needs room for a second.
        codecs::set_le32(s + 180, zero_first_slot ? 2 : 1);
        codecs::set_le64(s + 184 + (zero_first_slot ? 8 : 0), VOLUME_OID);
        codecs::set_le64(s + 1312, uint64_t(8) << 32 | 4 << 16 | 1);  // ephemeral info: minimum blocks, structures, version
        seal(s);

        std::memcpy(blk(0), s, BLOCK);
        if (stale_block_zero) {
            codecs::set_le64(blk(0) + 16, XID - 1);
            seal(blk(0));
        }
    }

    // One node holding the records; a root keeps the tree info at its end. A hashed node is written
    // without an object header: those bytes stay zero, with no checksum.
    static void node(uint8_t* b, uint64_t oid, uint32_t type, uint32_t subtype, const std::vector<Record>& records,
                     bool fixed, uint16_t level, const TreeInfo* info, bool hashed = false) {
        const bool root = info != nullptr;
        if (!hashed) object(b, oid, type, subtype);
        const size_t entry = fixed ? 4 : 8;
        // Fixed-size trees keep a table for as many records as the node could hold; the others
        // one just long enough, with room for a first record even when empty.
        const size_t fixed_record = fixed ? 16 + (level > 0 ? 8 : info && info->fixed_value ? info->fixed_value : 16) : 0;
        const size_t toc = fixed ? (BLOCK - 56) / (fixed_record + entry) * entry : std::max<size_t>(records.size(), 1) * entry;
        codecs::set_le16(b + 32, uint16_t((root ? 0x1 : 0) | (level == 0 ? 0x2 : 0) | (fixed ? 0x4 : 0) |
                                          (hashed ? NODE_HASHED | NODE_NOHEADER : 0)));
        codecs::set_le16(b + 34, level);
        codecs::set_le32(b + 36, uint32_t(records.size()));
        codecs::set_le16(b + 40, 0);
        codecs::set_le16(b + 42, uint16_t(toc));
        size_t key_at = 0, value_at = 0;
        const size_t keys = 56 + toc, values_end = BLOCK - (root ? 40 : 0);
        for (size_t i = 0; i < records.size(); ++i) {
            const auto& r = records[i];
            std::memcpy(b + keys + key_at, r.key.data(), r.key.size());
            value_at += r.value.size();
            std::memcpy(b + values_end - value_at, r.value.data(), r.value.size());
            uint8_t* t = b + 56 + i * entry;
            if (fixed) {
                codecs::set_le16(t, uint16_t(key_at));
                codecs::set_le16(t + 2, uint16_t(value_at));
            } else {
                codecs::set_le16(t, uint16_t(key_at));
                codecs::set_le16(t + 2, uint16_t(r.key.size()));
                codecs::set_le16(t + 4, uint16_t(value_at));
                codecs::set_le16(t + 6, uint16_t(r.value.size()));
            }
            key_at += r.key.size();
            // The fixtures are small: a node that overflows is a fault of the test itself.
            if (keys + key_at > values_end - value_at) std::abort();
        }
        codecs::set_le16(b + 44, uint16_t(key_at));
        codecs::set_le16(b + 46, uint16_t(values_end - value_at - keys - key_at));
        codecs::set_le16(b + 48, 0xFFFF);
        codecs::set_le16(b + 52, 0xFFFF);
        if (root) {
            uint8_t* t = b + values_end;
            codecs::set_le32(t, info->flags);
            codecs::set_le32(t + 4, BLOCK);
            codecs::set_le32(t + 8, info->fixed_key);
            codecs::set_le32(t + 12, info->fixed_value);
            codecs::set_le32(t + 16, uint32_t(info->longest_key));
            codecs::set_le32(t + 20, uint32_t(info->longest_value));
            codecs::set_le64(t + 24, info->keys);
            codecs::set_le64(t + 32, info->nodes);
        }
        if (!hashed) seal(b);
    }

    std::vector<Node> nodes_;
    uint64_t next_id_ = 16;
};

}  // namespace apfs_builder
