/*
 * Reads the structures of an HFS+ volume and turns them into a flat listing and into fork bytes.
 * Opening parses the header, then the extents-overflow tree, then the attributes tree; that order
 * matters, because a fork may continue in overflow records that must already be loaded. BTree
 * reads its nodes through a ForkReader, which maps fork positions to places in the window along a
 * list of extents. list() gathers the catalog's records by parent id and walks them from the root
 * folder. File contents are copied or read later, from the fork records that the listing handed
 * out.
 */
#include "relic/hfs/volume.hpp"

#include <algorithm>
#include <set>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/util/copy.hpp"

namespace relic::hfs {

namespace {

// Read both for the volume header and for the start of a B-tree file. The last header field used
// is the 80-byte fork at 352, which ends at 432.
constexpr size_t HEADER_SIZE = 512;
constexpr uint32_t ROOT_FOLDER = 2;
// This id and the next two go into the overflow lookup when the volume's own files need more
// extents than the header holds.
constexpr uint32_t EXTENTS_FILE = 3;
constexpr uint32_t CATALOG_FILE = 4;
constexpr uint32_t ATTRIBUTES_FILE = 8;
constexpr int16_t FOLDER_RECORD = 1;
constexpr int16_t FILE_RECORD = 2;
// The resource fork starts at 168 and takes 80 bytes, so a file record must reach 248.
constexpr size_t FILE_RECORD_SIZE = 248;
constexpr size_t FOLDER_RECORD_SIZE = 88;
constexpr uint32_t INLINE_ATTRIBUTE = 0x10;
// More entries than this in one listing is taken for a damaged catalog.
constexpr size_t MAX_ITEMS = 10'000'000;

// Reads 80 bytes at p, which the caller must have checked: the size, eight bytes that are skipped,
// then eight pairs of start block and block count.
ForkData parse_fork(const uint8_t* p) {
    ForkData f;
    f.logical_size = codecs::be64(p);
    for (size_t i = 0; i < 8; ++i) f.extents[i] = {codecs::be32(p + 16 + i * 8), codecs::be32(p + 20 + i * 8)};
    return f;
}

// Reads 64 bytes at p: the same eight pairs as in a fork, without the size in front.
std::array<Extent, 8> parse_extents(const uint8_t* p) {
    std::array<Extent, 8> e{};
    for (size_t i = 0; i < 8; ++i) e[i] = {codecs::be32(p + i * 8), codecs::be32(p + 4 + i * 8)};
    return e;
}

// A catalog name as UTF-8. "/" separates our paths, so a "/" inside a name (which HFS+ allows) and
// a NUL (which no path can carry) become "_".
std::string decode_name(std::span<const uint8_t> utf16be) {
    // The converter takes little-endian units, so each pair is swapped: 00 41 becomes 41 00.
    std::vector<uint8_t> le(utf16be.size());
    for (size_t i = 0; i + 1 < utf16be.size(); i += 2) {
        le[i] = utf16be[i + 1];
        le[i + 1] = utf16be[i];
    }
    std::string name = codecs::utf16le_to_utf8(le);
    // Working on UTF-8 bytes is sound here, since neither 0x2F nor 0x00 occurs inside a multi-byte
    // sequence.
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    return name;
}

// The leaf records of one B-tree file, read along the chain of leaf nodes.
class BTree {
public:
    static Result<BTree> open(ForkReader fork) {
        uint8_t head[HEADER_SIZE];
        if (fork.size() < sizeof head) return std::unexpected(volume_error("B-tree file too short"));
        ZK_CHECK(fork.read(0, head));
        BTree tree(std::move(fork));
        // The header record follows the 14-byte node descriptor, so its fields at 10, 18 and 22
        // are found at 24, 32 and 36.
        tree.first_leaf_ = codecs::be32(head + 24);
        tree.node_size_ = codecs::be16(head + 32);
        tree.total_nodes_ = codecs::be32(head + 36);
        const uint32_t n = tree.node_size_;
        if (n < 512 || n > 32768 || (n & (n - 1)) != 0) return std::unexpected(volume_error("bad B-tree node size"));
        // This bound lets for_each() read any node below total_nodes_ without leaving the fork,
        // and limits the size of its seen table to what the file can hold.
        if (tree.total_nodes_ > tree.fork_.size() / n) return std::unexpected(volume_error("B-tree larger than its file"));
        return tree;
    }

    // Calls visit(key, data) for every leaf record in key order; key excludes its length field.
    template <class Visit>
    Result<void> for_each(Visit visit) const {
        // One flag per node. A chain that returns to an earlier leaf would otherwise be walked
        // forever.
        std::vector<bool> seen(total_nodes_);
        std::vector<uint8_t> node(node_size_);
        // Node 0 is the header node, so a link of 0 ends the chain, and a tree whose first leaf is
        // 0 gives no records.
        for (uint32_t index = first_leaf_; index != 0;) {
            if (index >= total_nodes_) return std::unexpected(volume_error("B-tree node out of range"));
            if (seen[index]) return std::unexpected(volume_error("B-tree leaf chain loops"));
            seen[index] = true;
            ZK_CHECK(fork_.read(uint64_t(index) * node_size_, node));
            if (int8_t(node[8]) != -1) return std::unexpected(volume_error("B-tree leaf chain reaches a non-leaf node"));
            const uint16_t records = codecs::be16(node.data() + 10);
            // A node holds a 14-byte descriptor, its records, and a table of records + 1 offsets
            // at its very end. In a 4096-byte node with 3 records the table takes 8 bytes and
            // starts at 4088.
            if (14 + 2 * (size_t(records) + 1) > node_size_) return std::unexpected(volume_error("bad B-tree node"));
            // The table runs backwards: offset 0 is in the node's last two bytes. The entry after
            // the last record marks where free space begins, so offset(i + 1) serves as the end of
            // each record.
            auto offset = [&](size_t i) { return codecs::be16(node.data() + node_size_ - 2 * (i + 1)); };
            const size_t table_at = node_size_ - 2 * (size_t(records) + 1);
            for (size_t i = 0; i < records; ++i) {
                const size_t begin = offset(i), end = offset(i + 1);
                if (begin < 14 || end < begin || end > table_at) return std::unexpected(volume_error("bad B-tree record offset"));
                std::span<const uint8_t> record(node.data() + begin, end - begin);
                if (record.size() < 2) return std::unexpected(volume_error("bad B-tree record"));
                const size_t key_length = codecs::be16(record.data());
                size_t data_at = 2 + key_length;
                // Record data starts on an even offset: a key of 7 bytes ends at 9, so its data
                // begins at 10.
                data_at += data_at & 1;
                if (data_at > record.size()) return std::unexpected(volume_error("B-tree key longer than its record"));
                // Both spans point into the node buffer, which the next leaf overwrites, so a
                // visitor must copy what it keeps. An error from the visitor ends the walk.
                ZK_CHECK(visit(record.subspan(2, key_length), record.subspan(data_at)));
            }
            index = codecs::be32(node.data());
        }
        return {};
    }

private:
    explicit BTree(ForkReader fork) : fork_(std::move(fork)) {}
    ForkReader fork_;
    uint32_t first_leaf_ = 0;
    uint32_t node_size_ = 0;
    uint32_t total_nodes_ = 0;
};

std::vector<Extent> fork_extents(const ForkData& fork,
                                 const std::map<std::tuple<uint32_t, uint8_t, uint32_t>, std::array<Extent, 8>>& overflow,
                                 uint32_t id, uint8_t fork_type, uint32_t block_size) {
    std::vector<Extent> out;
    uint64_t blocks = 0;
    // The size rounded up to whole blocks: 10000 bytes in blocks of 4096 need 2 + 1 = 3. The
    // remainder test avoids an addition that could overflow with a huge size.
    const uint64_t needed = fork.logical_size / block_size + (fork.logical_size % block_size != 0);
    // A group is consumed up to its first empty descriptor; gives whether it held any.
    auto take = [&](const std::array<Extent, 8>& group) {
        const size_t before = out.size();
        for (const Extent& e : group) {
            // Stopping at the needed count leaves out extents allocated beyond the logical size.
            if (e.count == 0 || blocks >= needed) break;
            out.push_back(e);
            blocks += e.count;
        }
        return out.size() != before;
    };
    take(fork.extents);
    // Overflow records are keyed by the block they continue from; the walk ends where none is.
    while (blocks < needed && blocks <= UINT32_MAX) {
        // If the record's own extents cover 100 blocks, the next group is stored under block 100.
        // The loop condition keeps blocks within 32 bits for this cast, and every group taken adds
        // at least one block, so the walk ends.
        auto it = overflow.find({id, fork_type, uint32_t(blocks)});
        if (it == overflow.end() || !take(it->second)) break;
    }
    return out;
}

// A catalog record as list() holds it under its parent's id, before its path is known. Folders
// leave both forks empty.
struct CatalogChild {
    std::string name;
    ItemKind kind = ItemKind::File;
    uint32_t id = 0;
    uint16_t mode = 0;
    uint32_t date = 0;
    ForkData data, resource;
};

}  // namespace

Error volume_error(const std::string& text) { return Error::unsupported("HFS+: " + text); }

// The reader keeps a reference to window, not a copy, so the source must outlive it.
ForkReader::ForkReader(const SharedSource& window, uint32_t block_size, std::vector<Extent> extents, uint64_t size)
    : window_(window), block_size_(block_size), extents_(std::move(extents)), size_(0) {
    // A fork is no longer than what its extents hold inside the volume, whatever its record claims.
    uint64_t held = 0;
    for (const Extent& e : extents_) {
        const uint64_t at = uint64_t(e.start) * block_size_;
        // An extent that starts past the end of the window adds nothing, and one that crosses the
        // end adds the part inside. A fork claiming 10000 bytes with two whole blocks of 4096 gets
        // size 8192.
        if (at < window_.len()) held += std::min(uint64_t(e.count) * block_size_, window_.len() - at);
    }
    size_ = std::min(size, held);
}

Result<void> ForkReader::read(uint64_t pos, std::span<uint8_t> out) const {
    // Comparing against size_ - pos rather than adding pos to the length keeps a large pos from
    // overflowing.
    if (pos > size_ || out.size() > size_ - pos) return std::unexpected(volume_error("read past the end of a fork"));
    uint64_t extent_at = 0;
    size_t done = 0;
    for (const Extent& e : extents_) {
        const uint64_t length = uint64_t(e.count) * block_size_;
        const uint64_t want = pos + done;
        // With 4096-byte blocks and extents {10, 1} and {50, 2}, reading 200 bytes at 4000 takes
        // 96 bytes at 44960, then 104 at 204800. Extents wholly before pos are passed over, merely
        // advancing extent_at.
        if (done < out.size() && want < extent_at + length) {
            const uint64_t inside = want - extent_at;
            const size_t n = size_t(std::min<uint64_t>(out.size() - done, length - inside));
            auto got = window_.read_at(uint64_t(e.start) * block_size_ + inside, out.subspan(done, n));
            if (!got) return std::unexpected(Error::from_io(got.error()));
            if (*got != n) return std::unexpected(Error::corrupt("unexpected end of data"));
            done += n;
        }
        if (done == out.size()) return {};
        extent_at += length;
    }
    return std::unexpected(volume_error("fork extends past its extents"));
}

Result<Volume> Volume::open(SharedSource window) {
    ZK_TRY(header, window.read_exact_vec(HEADER_AT, HEADER_SIZE));
    const uint8_t* h = header.data();
    const uint16_t signature = codecs::be16(h), version = codecs::be16(h + 2);
    if ((signature != 0x482B && signature != 0x4858) || (version != 4 && version != 5))
        return std::unexpected(volume_error("bad volume header"));
    Volume v(std::move(window));
    v.hfsx_ = signature == 0x4858;
    v.block_size_ = codecs::be32(h + 40);
    if (v.block_size_ < 512 || (v.block_size_ & (v.block_size_ - 1)) != 0)
        return std::unexpected(volume_error("bad allocation block size"));
    const ForkData extents_file = parse_fork(h + 192);
    v.catalog_ = parse_fork(h + 272);
    const ForkData attributes_file = parse_fork(h + 352);

    // The extents-overflow file's own extents all sit in the header.
    if (extents_file.logical_size != 0) {
        // The overflow map passed here is empty, because this is the tree that fills it.
        ZK_TRY(tree, BTree::open(ForkReader(v.window_, v.block_size_,
                                            fork_extents(extents_file, {}, EXTENTS_FILE, DATA_FORK, v.block_size_),
                                            extents_file.logical_size)));
        ZK_CHECK(tree.for_each([&](std::span<const uint8_t> key, std::span<const uint8_t> data) -> Result<void> {
            if (key.size() < 10 || data.size() < 64) return std::unexpected(volume_error("bad extents-overflow record"));
            // The key holds the fork type at 0, the file id at 2 and the first block of the group
            // at 6; fork_extents() looks groups up by these three.
            v.overflow_[{codecs::be32(key.data() + 2), key[0], codecs::be32(key.data() + 6)}] = parse_extents(data.data());
            return {};
        }));
    }
    if (attributes_file.logical_size != 0) {
        // From here on v.extents() can be used, since overflow_ is filled.
        ZK_TRY(tree, BTree::open(ForkReader(v.window_, v.block_size_,
                                            v.extents(ATTRIBUTES_FILE, DATA_FORK, attributes_file),
                                            attributes_file.logical_size)));
        static const std::string DECMPFS = "com.apple.decmpfs";
        ZK_CHECK(tree.for_each([&](std::span<const uint8_t> key, std::span<const uint8_t> data) -> Result<void> {
            if (key.size() < 12) return std::unexpected(volume_error("bad attribute key"));
            const size_t name_units = codecs::be16(key.data() + 10);
            if (12 + name_units * 2 > key.size()) return std::unexpected(volume_error("bad attribute key"));
            // Other attributes are skipped, not refused. The name has 17 units, so a matching key
            // is at least 12 + 34 = 46 bytes long.
            if (name_units != DECMPFS.size()) return {};
            for (size_t i = 0; i < name_units; ++i)
                if (codecs::be16(key.data() + 12 + i * 2) != uint8_t(DECMPFS[i])) return {};
            // An attribute stored in another form is passed over, and its file is then treated as
            // uncompressed.
            if (data.size() < 16 || codecs::be32(data.data()) != INLINE_ATTRIBUTE) return {};
            const uint32_t size = codecs::be32(data.data() + 12);
            // The test above ensures at least 16 bytes, so the subtraction cannot wrap.
            if (size > data.size() - 16) return std::unexpected(volume_error("attribute longer than its record"));
            v.decmpfs_[codecs::be32(key.data() + 2)].assign(data.begin() + 16, data.begin() + 16 + size);
            return {};
        }));
    }
    return v;
}

std::vector<Extent> Volume::extents(uint32_t id, uint8_t fork_type, const ForkData& fork) const {
    return fork_extents(fork, overflow_, id, fork_type, block_size_);
}

// Null means the file is not compressed. The pointer leads into decmpfs_, so it must not outlive
// the volume.
const std::vector<uint8_t>* Volume::decmpfs_attribute(uint32_t id) const {
    auto it = decmpfs_.find(id);
    return it == decmpfs_.end() ? nullptr : &it->second;
}

Result<uint64_t> Volume::copy_fork(uint32_t id, uint8_t fork_type, const ForkData& fork, codecs::io::Writer& out,
                                   Progress& progress) const {
    uint64_t count = 0;
    for (const Extent& e : extents(id, fork_type, fork)) {
        if (count >= fork.logical_size) break;
        // The last extent is cut to the logical size: 5000 bytes in one extent of two 4096-byte
        // blocks copies 5000, not 8192.
        const uint64_t n = std::min(fork.logical_size - count, uint64_t(e.count) * block_size_);
        ZK_TRY(copied, util::copy_range(window_, uint64_t(e.start) * block_size_, n, out, progress));
        count += copied;
    }
    return count;
}

Result<std::vector<uint8_t>> Volume::read_small_fork(uint32_t id, uint8_t fork_type, const ForkData& fork,
                                                     uint64_t limit) const {
    // Tested before the buffer is allocated, so a false size in the record cannot ask for more
    // than limit.
    if (fork.logical_size > limit) return std::unexpected(volume_error("fork too long"));
    // The reader shrinks its size to what the extents hold, so the full-length read below fails if
    // they fall short.
    ForkReader reader(window_, block_size_, extents(id, fork_type, fork), fork.logical_size);
    std::vector<uint8_t> bytes(size_t(fork.logical_size));
    ZK_CHECK(reader.read(0, bytes));
    return bytes;
}

// Works in two passes: the first groups records by parent id, the second walks down from the root
// folder. Records whose parents do not lead back to the root are therefore left out.
Result<std::vector<Item>> Volume::list() const {
    std::unordered_map<uint32_t, std::vector<CatalogChild>> children;
    size_t records = 0;
    if (catalog_.logical_size == 0) return std::unexpected(volume_error("no catalog file"));
    ZK_TRY(tree, BTree::open(ForkReader(window_, block_size_, extents(CATALOG_FILE, DATA_FORK, catalog_),
                                        catalog_.logical_size)));
    ZK_CHECK(tree.for_each([&](std::span<const uint8_t> key, std::span<const uint8_t> data) -> Result<void> {
        if (key.size() < 6 || data.size() < 2) return std::unexpected(volume_error("bad catalog record"));
        const auto type = int16_t(codecs::be16(data.data()));
        // Thread records, which lead from an id back to its name, are not needed since paths are
        // built from the top.
        if (type != FOLDER_RECORD && type != FILE_RECORD) return {};
        const size_t name_units = codecs::be16(key.data() + 4);
        if (6 + name_units * 2 > key.size()) return std::unexpected(volume_error("bad catalog key"));
        if (data.size() < (type == FILE_RECORD ? FILE_RECORD_SIZE : FOLDER_RECORD_SIZE))
            return std::unexpected(volume_error("catalog record too short"));
        if (++records > MAX_ITEMS) return std::unexpected(volume_error("too many catalog records"));
        CatalogChild c;
        c.name = decode_name(key.subspan(6, name_units * 2));
        c.id = codecs::be32(data.data() + 8);
        c.date = codecs::be32(data.data() + 16);
        c.mode = codecs::be16(data.data() + 42);
        if (type == FOLDER_RECORD) {
            c.kind = ItemKind::Folder;
        } else {
            // The top four mode bits give the file type: 0xA1FF masks to 0xA000, a link, while
            // 0x81A4 masks to 0x8000 and is listed as a file.
            c.kind = (c.mode & 0xF000) == 0xA000 ? ItemKind::Symlink : ItemKind::File;
            c.data = parse_fork(data.data() + 88);
            c.resource = parse_fork(data.data() + 168);
        }
        children[codecs::be32(key.data())].push_back(std::move(c));
        return {};
    }));

    std::vector<Item> items;
    // The root is in the set from the start, so a folder record that carries its id cannot enter
    // it again.
    std::set<uint32_t> entered{ROOT_FOLDER};
    // One open folder on the way down, with the index of its next child. An explicit stack keeps
    // deep nesting off the call stack.
    struct Level {
        std::string path;
        // Points into the children map, which is no longer changed once the walk starts.
        const std::vector<CatalogChild>* children;
        size_t next = 0;
    };
    std::vector<Level> stack;
    auto enter = [&](std::string path, uint32_t id) {
        auto it = children.find(id);
        if (it != children.end()) stack.push_back({std::move(path), &it->second});
    };
    enter("", ROOT_FOLDER);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.children->size()) {
            stack.pop_back();
            continue;
        }
        const CatalogChild& c = (*level.children)[level.next++];
        if (items.size() >= MAX_ITEMS) return std::unexpected(volume_error("too many catalog entries"));
        Item item;
        // The root's path is empty, so its children become "/name".
        item.path = level.path + "/" + c.name;
        item.kind = c.kind;
        item.date = c.date;
        item.file = {c.id, c.data, c.resource};
        if (c.kind == ItemKind::File) {
            const auto* attribute = decmpfs_attribute(c.id);
            const auto header = attribute ? decmpfs::parse_header(*attribute) : std::nullopt;
            // A decmpfs header that cannot be parsed leaves the size at the data fork's length.
            // Links keep size 0.
            item.size = header ? header->size : c.data.logical_size;
        }
        const std::string path = item.path;
        items.push_back(std::move(item));
        // enter() may reallocate the stack and leave level dangling, so it comes last; c stays
        // valid because it lives in the children map.
        if (c.kind == ItemKind::Folder && entered.insert(c.id).second) enter(path, c.id);
    }
    return items;
}

}  // namespace relic::hfs
