// A test-side APFS container writer, independent of the reader: block 0 and a checkpoint copy of
// the container superblock, the container and volume object maps, one volume superblock and a
// file-system tree of one leaf node, with file data in the blocks after it. It writes what a
// read-only reader looks at (inodes, directory records, extents, extended attributes, a sealed
// volume's fext tree) and none of the space manager.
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

namespace apfs_builder {

constexpr uint32_t BLOCK = 4096;
constexpr uint64_t XID = 5;
constexpr uint64_t VOLUME_OID = 1026;
constexpr uint64_t FS_ROOT_OID = 1027;
constexpr uint64_t ROOT = 2;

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
    std::vector<uint8_t> data;  // whole blocks are used; the length is the data's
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

class Builder {
public:
    std::string label = "Built";
    bool zero_first_slot = false;
    bool encrypted = false;
    bool sealed = false;  // extents go to a fext tree instead of the fs tree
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
        // Layout: 0 superblock, 1 checkpoint map, 2 checkpoint superblock, 3 container omap, 4 its
        // tree, 5 volume superblock, 6 volume omap, 7 its tree, 8 fs tree, 9 fext tree, 10 extent
        // reference tree, 11 snapshot metadata tree, 12.. data.
        uint64_t next_block = 12;
        std::vector<Record> fs, fext;
        std::vector<std::pair<uint64_t, const std::vector<uint8_t>*>> data_blocks;
        auto place = [&](const std::vector<uint8_t>& data) {
            const uint64_t at = next_block;
            data_blocks.push_back({at, &data});
            next_block += (data.size() + BLOCK - 1) / BLOCK;
            return at;
        };
        auto extent_record = [&](uint64_t stream, uint64_t logical, const std::vector<uint8_t>& data, uint64_t hole = 0) {
            const uint64_t at = hole ? 0 : place(data);
            const uint64_t length = hole ? hole : data.size();
            if (sealed) {
                Record r;
                codecs::put_le64(r.key, stream);
                codecs::put_le64(r.key, logical);
                codecs::put_le64(r.value, length);
                codecs::put_le64(r.value, at);
                fext.push_back(r);
            } else {
                Record r{key_head(stream, 8), {}};
                codecs::put_le64(r.key, logical);
                codecs::put_le64(r.value, length);
                codecs::put_le64(r.value, at);
                codecs::put_le64(r.value, 0);
                fs.push_back(r);
            }
        };
        // The root folder and the private folder hang from the parent id 1, as a formatted volume
        // has them.
        fs.push_back({key_head(ROOT, 3), inode_value(1, ROOT, "root", 040755, 0, 0, std::nullopt, children(ROOT))});
        fs.push_back({key_head(3, 3), inode_value(1, 3, "private-dir", 040755, 0, 0, std::nullopt, 0)});
        for (auto [name, id] : {std::pair<std::string, uint64_t>{"root", ROOT}, {"private-dir", 3}}) {
            Record drec{key_head(1, 9), {}};
            codecs::put_le32(drec.key, uint32_t(name.size() + 1) | name_hash(name) << 10);
            drec.key.insert(drec.key.end(), name.begin(), name.end());
            drec.key.push_back(0);
            codecs::put_le64(drec.value, id);
            codecs::put_le64(drec.value, 0);
            codecs::put_le16(drec.value, 4);
            fs.push_back(drec);
        }
        uint64_t stream_id = 100000;
        for (const Node& n : nodes_) {
            Record drec{key_head(n.parent, 9), {}};
            codecs::put_le32(drec.key, uint32_t(n.name.size() + 1) | name_hash(n.name) << 10);
            drec.key.insert(drec.key.end(), n.name.begin(), n.name.end());
            drec.key.push_back(0);
            codecs::put_le64(drec.value, n.link_to.value_or(n.id));
            codecs::put_le64(drec.value, 0);
            codecs::put_le16(drec.value, n.dtype);
            fs.push_back(drec);
            if (n.link_to) continue;
            std::optional<uint64_t> dstream;
            if (n.dtype == 8 && (n.size || !n.extents.empty())) dstream = n.size;
            fs.push_back({key_head(n.id, 3), inode_value(n.parent, n.id, n.name, n.mode, n.mtime, n.bsd_flags, dstream,
                                                       n.dtype == 4 ? children(n.id) : 1, n.uncompressed_size)});
            for (const auto& [name, bytes] : n.xattrs) {
                Record x{key_head(n.id, 4), {}};
                codecs::put_le16(x.key, uint16_t(name.size() + 1));
                x.key.insert(x.key.end(), name.begin(), name.end());
                x.key.push_back(0);
                codecs::put_le16(x.value, 2);
                codecs::put_le16(x.value, uint16_t(bytes.size()));
                x.value.insert(x.value.end(), bytes.begin(), bytes.end());
                fs.push_back(x);
            }
            if (n.resource_fork) {
                const uint64_t sid = stream_id++;
                Record x{key_head(n.id, 4), {}};
                const std::string name = "com.apple.ResourceFork";
                codecs::put_le16(x.key, uint16_t(name.size() + 1));
                x.key.insert(x.key.end(), name.begin(), name.end());
                x.key.push_back(0);
                codecs::put_le16(x.value, 1);
                codecs::put_le16(x.value, 48);
                codecs::put_le64(x.value, sid);
                codecs::put_le64(x.value, n.resource_fork->size());
                codecs::put_le64(x.value, (n.resource_fork->size() + BLOCK - 1) / BLOCK * BLOCK);
                for (int i = 0; i < 3; ++i) codecs::put_le64(x.value, 0);
                fs.push_back(x);
                extent_record(sid, 0, *n.resource_fork);
            }
            for (const auto& e : n.extents) extent_record(n.id, e.logical, e.data, e.hole);
        }
        std::sort(fs.begin(), fs.end(), [](const Record& a, const Record& b) { return fs_less(a.key, b.key); });
        std::sort(fext.begin(), fext.end(), [](const Record& a, const Record& b) { return a.key < b.key; });

        // Leaves of a two-level fs tree go after the data, as virtual objects of their own.
        std::vector<std::vector<Record>> leaves;
        if (leaf_records)
            for (size_t at = 0; at < fs.size(); at += leaf_records)
                leaves.emplace_back(fs.begin() + long(at), fs.begin() + long(std::min(fs.size(), at + leaf_records)));
        const uint64_t first_leaf_block = next_block;
        next_block += leaves.size();

        std::vector<uint8_t> image(size_t(next_block + 1) * BLOCK);
        auto blk = [&](uint64_t n) { return image.data() + n * BLOCK; };
        for (const auto& [at, data] : data_blocks) std::memcpy(blk(at), data->data(), data->size());

        // Container superblock: block 0 an older transaction, the checkpoint copy the current one.
        object(blk(1), 1, XID, 0x4000000C, 0);
        codecs::set_le32(blk(1) + 32, 1);  // the last map, holding no ephemeral objects
        for (uint64_t b : {0, 2}) {
            uint8_t* s = blk(b);
            object(s, 1, b == 0 ? XID - 1 : XID, 0x80000001, 0);
            std::memcpy(s + 32, "NXSB", 4);
            codecs::set_le32(s + 36, BLOCK);
            codecs::set_le64(s + 40, next_block + 1);
            codecs::set_le64(s + 64, 2);  // incompatible features: version 2
            codecs::set_le64(s + 96, XID + 1);
            codecs::set_le32(s + 104, 2);  // descriptor blocks
            codecs::set_le32(s + 108, 1);  // data blocks
            codecs::set_le64(s + 112, 1);  // descriptor base
            codecs::set_le64(s + 120, 11); // data base
            codecs::set_le32(s + 140, 2);  // descriptor length
            codecs::set_le64(s + 160, 3);  // omap
            codecs::set_le32(s + 180, 100);
            codecs::set_le64(s + 184 + (zero_first_slot ? 8 : 0), VOLUME_OID);
        }
        omap(blk(3), 3, 4);
        node(blk(4), 4, 0x40000002, 0x0B, {omap_record(VOLUME_OID, XID, 5)}, 16, 16, true);

        uint8_t* v = blk(5);
        object(v, VOLUME_OID, XID, 0x0000000D, 0);
        std::memcpy(v + 32, "APSB", 4);
        codecs::set_le64(v + 56, 0x1 | (sealed ? 0x20 : 0));  // incompatible: case-insensitive, sealed
        codecs::set_le32(v + 116, 0x00000002);         // root tree: virtual
        codecs::set_le32(v + 120, 0x40000002);         // extent reference tree: physical
        codecs::set_le32(v + 124, 0x40000002);         // snapshot metadata tree: physical
        codecs::set_le64(v + 128, 6);                  // volume omap
        codecs::set_le64(v + 136, FS_ROOT_OID);
        codecs::set_le64(v + 144, 10);
        codecs::set_le64(v + 152, 11);
        codecs::set_le64(v + 176, next_id_);
        codecs::set_le64(v + 264, encrypted ? 0 : 1);  // unencrypted
        std::memcpy(v + 704, label.data(), std::min<size_t>(label.size(), 255));
        if (sealed) {
            codecs::set_le64(v + 1032, 9);
            codecs::set_le32(v + 1040, 0x40000002);
        }
        omap(blk(6), 6, 7);
        std::vector<Record> volume_map = {omap_record(FS_ROOT_OID, XID, 8)};
        if (leaves.empty()) {
            node(blk(8), FS_ROOT_OID, 0x00000002, 0x0E, fs, 0, 0, false);
        } else {
            std::vector<Record> index;
            for (size_t i = 0; i < leaves.size(); ++i) {
                const uint64_t oid = FS_ROOT_OID + 1 + i, at = first_leaf_block + i;
                node(blk(at), oid, 0x00000003, 0x0E, leaves[i], 0, 0, false, false);
                seal(blk(at));
                volume_map.push_back(omap_record(oid, XID, at));
                Record r{leaves[i].front().key, {}};
                codecs::put_le64(r.value, oid);
                index.push_back(r);
            }
            node(blk(8), FS_ROOT_OID, 0x00000002, 0x0E, index, 0, 0, false, true, 1);
        }
        node(blk(7), 7, 0x40000002, 0x0B, volume_map, 16, 16, true);
        node(blk(9), 9, 0x40000002, 0x1F, fext, 16, 16, true);
        node(blk(10), 10, 0x40000002, 0x0F, {}, 0, 0, false);
        node(blk(11), 11, 0x40000002, 0x10, {}, 0, 0, false);
        for (uint64_t b = 0; b < 12; ++b) seal(blk(b));
        return image;
    }

    // Recomputes the checksum of block n of an image after a test has patched it.
    static void seal(uint8_t* block) { codecs::set_le64(block, checksum(block)); }

private:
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

    static std::vector<uint8_t> inode_value(uint64_t parent, uint64_t id, const std::string& name, uint16_t mode,
                                            int64_t mtime, uint32_t bsd_flags, std::optional<uint64_t> dstream,
                                            uint32_t links = 1, uint64_t uncompressed_size = 0) {
        std::vector<uint8_t> v(92);
        codecs::set_le64(v.data(), parent);
        codecs::set_le64(v.data() + 8, id);
        for (size_t at : {16, 24, 32, 40}) codecs::set_le64(v.data() + at, uint64_t(mtime));
        codecs::set_le32(v.data() + 56, links);  // children of a folder, links of a file
        codecs::set_le32(v.data() + 68, bsd_flags);
        codecs::set_le16(v.data() + 80, mode);
        codecs::set_le64(v.data() + 84, uncompressed_size);
        if (uncompressed_size) codecs::set_le64(v.data() + 48, 0x40000);  // has an uncompressed size
        // Extended fields: the name, then the data stream when there is one, each padded to 8 bytes.
        const size_t name_size = name.size() + 1, name_padded = (name_size + 7) & ~size_t(7);
        codecs::put_le16(v, dstream ? 2 : 1);
        codecs::put_le16(v, uint16_t(name_padded + (dstream ? 40 : 0)));
        v.push_back(4);
        v.push_back(0x02);
        codecs::put_le16(v, uint16_t(name_size));
        if (dstream) {
            v.push_back(8);
            v.push_back(0x20);
            codecs::put_le16(v, 40);
        }
        v.insert(v.end(), name.begin(), name.end());
        v.resize(v.size() + name_padded - name.size());
        if (dstream) {
            codecs::put_le64(v, *dstream);
            codecs::put_le64(v, (*dstream + BLOCK - 1) / BLOCK * BLOCK);
            for (int i = 0; i < 3; ++i) codecs::put_le64(v, 0);
        }
        return v;
    }

    static Record omap_record(uint64_t oid, uint64_t xid, uint64_t block) {
        Record r;
        codecs::put_le64(r.key, oid);
        codecs::put_le64(r.key, xid);
        codecs::put_le32(r.value, 0);
        codecs::put_le32(r.value, BLOCK);
        codecs::put_le64(r.value, block);
        return r;
    }

    static void object(uint8_t* b, uint64_t oid, uint64_t xid, uint32_t type, uint32_t subtype) {
        codecs::set_le64(b + 8, oid);
        codecs::set_le64(b + 16, xid);
        codecs::set_le32(b + 24, type);
        codecs::set_le32(b + 28, subtype);
    }

    static void omap(uint8_t* b, uint64_t self, uint64_t tree) {
        object(b, self, XID, 0x4000000B, 0);
        codecs::set_le32(b + 40, 0x40000002);
        codecs::set_le32(b + 44, 0x40000002);
        codecs::set_le64(b + 48, tree);
    }

    // One node holding the records; a root keeps the tree info at its end.
    static void node(uint8_t* b, uint64_t oid, uint32_t type, uint32_t subtype, const std::vector<Record>& records,
                     uint16_t fixed_key, uint16_t fixed_value, bool fixed, bool root = true, uint16_t level = 0) {
        object(b, oid, XID, type, subtype);
        const size_t entry = fixed ? 4 : 8;
        const size_t toc = records.size() * entry;
        codecs::set_le16(b + 32, uint16_t((root ? 0x1 : 0) | (level == 0 ? 0x2 : 0) | (fixed ? 0x4 : 0)));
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
        codecs::set_le16(b + 44, uint16_t(keys + key_at - 56 - toc));
        codecs::set_le16(b + 46, uint16_t(values_end - value_at - keys - key_at));
        codecs::set_le16(b + 48, 0xFFFF);
        codecs::set_le16(b + 52, 0xFFFF);
        if (!root) return;
        uint8_t* info = b + values_end;
        size_t longest_key = 0, longest_value = 0;
        for (const auto& r : records) {
            longest_key = std::max(longest_key, r.key.size());
            longest_value = std::max(longest_value, r.value.size());
        }
        codecs::set_le32(info, fixed ? 0x10 : 0x40);  // physical, or keys and values unaligned
        codecs::set_le32(info + 4, BLOCK);
        codecs::set_le32(info + 8, fixed_key);
        codecs::set_le32(info + 12, fixed_value);
        codecs::set_le32(info + 16, uint32_t(fixed ? fixed_key : longest_key));
        codecs::set_le32(info + 20, uint32_t(fixed ? fixed_value : longest_value));
        codecs::set_le64(info + 24, records.size());
        codecs::set_le64(info + 32, 1);
    }

    std::vector<Node> nodes_;
    uint64_t next_id_ = 16;
};

}  // namespace apfs_builder
