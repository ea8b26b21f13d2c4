/*
 * Opens the first volume of an APFS container and loads its file-system tree into two maps, one
 * from inode id to inode and one from folder id to child records. Opening fills in the tree root,
 * the tree shape and the key layout before the single full scan, because the scan depends on all
 * three. Listing and inode lookup then work from memory alone, while the extents of a stream are
 * looked up in the container on each request. Failures are passed up as Result errors, and a
 * damaged record met during the scan makes the whole open fail.
 */
#include "relic/apfs/volume.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/decmpfs/decmpfs.hpp"

namespace relic::apfs {

namespace {

constexpr uint64_t ROOT_DIRECTORY = 2;
// The low 60 bits of a record key's first word hold the id and the top 4 the record type:
// 0x9000000000000002 is a directory record (9) of folder 2.
constexpr uint64_t ID_MASK = 0x0FFFFFFFFFFFFFFFull;
constexpr uint8_t RECORD_INODE = 3;
constexpr uint8_t RECORD_XATTR = 4;
constexpr uint8_t RECORD_FILE_EXTENT = 8;
constexpr uint8_t RECORD_DIR = 9;
constexpr uint8_t DT_DIR = 4;
constexpr uint8_t DT_LNK = 10;
constexpr uint8_t INODE_FIELD_DSTREAM = 8;
constexpr uint16_t XATTR_DATA_STREAM = 0x1;
constexpr uint64_t FS_UNENCRYPTED = 0x1;
constexpr uint64_t INCOMPAT_CASE_INSENSITIVE = 0x1;
constexpr uint64_t INCOMPAT_NORMALIZATION_INSENSITIVE = 0x8;
constexpr uint64_t INCOMPAT_SEALED = 0x20;
// The low 56 bits of an extent's first value word are its length; the top byte is dropped, so
// 0x0100000000001000 gives 0x1000.
constexpr uint64_t LENGTH_MASK = 0x00FFFFFFFFFFFFFFull;
// Extended fields begin right after this fixed part, so a shorter inode value is refused before
// they are looked at.
constexpr size_t INODE_FIXED = 92;
// More entries than this in one listing is taken for a damaged tree.
constexpr size_t MAX_ITEMS = 10'000'000;

// The size of the hashes a sealed volume's integrity metadata names by their type: SHA-256,
// SHA-512/256, SHA-384, SHA-512; 0 for a type not known.
uint16_t hash_size(uint32_t type) {
    switch (type) {
        case 1:
        case 2: return 32;
        case 3: return 48;
        case 4: return 64;
        default: return 0;
    }
}

// A name from the tree: up to its NUL, with "/" (our separator) and invalid UTF-8 mended.
std::string clean_name(std::span<const uint8_t> bytes) {
    // The cut comes first, so padding behind the NUL, as in the 256-byte volume name field, never
    // reaches the UTF-8 repair. Without a NUL the whole span is the name.
    auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    std::string name = codecs::utf8_lossy(std::span<const uint8_t>(bytes.begin(), end));
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// Says where a key lies relative to the wanted records: negative before, positive after, 0 for a
// match. The id decides first and the type only between equal ids. For id 20 and type 8, a key of
// id 20 and type 3 gives -1, and one of id 20 and type 9 gives 1. A key too short to hold the
// first word counts as before.
int compare_record(std::span<const uint8_t> key, uint64_t id, uint8_t type) {
    if (key.size() < 8) return -1;
    const uint64_t head = codecs::le64(key.data());
    const uint64_t k_id = head & ID_MASK;
    const uint8_t k_type = uint8_t(head >> 60);
    if (k_id != id) return k_id < id ? -1 : 1;
    if (k_type != type) return k_type < type ? -1 : 1;
    return 0;
}

// The data stream's size among an inode's extended fields.
std::optional<uint64_t> dstream_size(std::span<const uint8_t> fields) {
    if (fields.size() < 4) return std::nullopt;
    const size_t count = codecs::le16(fields.data());
    // A 4-byte head and one 4-byte descriptor per field come before the data, so with two fields
    // the data starts at 12.
    size_t data_at = 4 + count * 4;
    if (data_at > fields.size()) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t type = fields[4 + i * 4];
        const size_t size = codecs::le16(fields.data() + 4 + i * 4 + 2);
        // Checked for each field, since the sizes come from the record and the padded step below
        // may already have passed the end.
        if (data_at + size > fields.size()) return std::nullopt;
        if (type == INODE_FIELD_DSTREAM && size >= 8) return codecs::le64(fields.data() + data_at);
        // Field data is padded to 8 bytes: a 13-byte field at offset 12 takes 16, and the next
        // starts at 28. The step is needed for skipped fields too, or later offsets would be off.
        data_at += (size + 7) & ~size_t(7);
    }
    return std::nullopt;
}

}  // namespace

Result<Volume> Volume::open(Container container) {
    uint64_t oid = 0;
    for (uint64_t v : container.volumes())
        if (v != 0) {
            oid = v;
            break;
        }
    if (oid == 0) return std::unexpected(reader_error("container holds no volume"));
    Volume volume(std::move(container));
    // Taken from the member, because the parameter has been moved from by now.
    const Container& c = volume.container_;
    // The volume table holds an object id, not a block number; the container's object map turns it
    // into the block for the current transaction.
    ZK_TRY(block, c.resolve(c.omap_root(), oid, c.xid()));
    ZK_TRY(super, c.read_object(block, TYPE_FS));
    if (std::memcmp(super.data() + 32, "APSB", 4) != 0) return std::unexpected(reader_error("bad volume superblock"));
    // The flag says "unencrypted", so it is the clear bit that marks an encrypted volume.
    if ((codecs::le64(super.data() + 264) & FS_UNENCRYPTED) == 0) return std::unexpected(reader_error("encrypted volume"));
    const uint64_t incompat = codecs::le64(super.data() + 56);
    // Either flag alone selects the directory key layout with a hash; read_tree picks its name
    // offset by this.
    volume.hashed_names_ = incompat & (INCOMPAT_CASE_INSENSITIVE | INCOMPAT_NORMALIZATION_INSENSITIVE);
    volume.name_ = clean_name(std::span<const uint8_t>(super.data() + 704, 256));
    ZK_TRY(omap_root, c.omap_tree(codecs::le64(super.data() + 128)));
    // Uses the volume's own object map, not the container's that located the superblock. extents()
    // scans with this same shape later.
    volume.fs_shape_ = TreeShape{true, omap_root, c.xid(), 0, 0};
    volume.fs_root_ = codecs::le64(super.data() + 136);
    if (incompat & INCOMPAT_SEALED) {
        volume.fext_root_ = codecs::le64(super.data() + 1032);
        // The fs tree's index values carry hashes of the size the integrity metadata names.
        const uint64_t meta_oid = codecs::le64(super.data() + 1024);
        if (meta_oid == 0) return std::unexpected(reader_error("sealed volume without integrity metadata"));
        ZK_TRY(meta_block, c.resolve(omap_root, meta_oid, c.xid()));
        ZK_TRY(meta, c.read_object(meta_block, TYPE_INTEGRITY_META));
        // Must be set before read_tree, which scans with this shape. An unknown type gives 0 and
        // is refused, as the index values could not be measured.
        volume.fs_shape_.sealed_hash = hash_size(codecs::le32(meta.data() + 40));
        if (volume.fs_shape_.sealed_hash == 0) return std::unexpected(reader_error("unknown integrity hash type"));
    }
    // Comes last: the scan reads fs_root_, fs_shape_ and hashed_names_.
    ZK_CHECK(volume.read_tree());
    return volume;
}

Result<void> Volume::read_tree() {
    size_t records = 0;
    // Answers "match" for every key, so the scan visits the whole tree.
    auto everything = [](std::span<const uint8_t>) { return 0; };
    return container_.scan(fs_root_, fs_shape_, everything,
                           [&](std::span<const uint8_t> key, std::span<const uint8_t> value) -> Result<void> {
        if (key.size() < 8) return std::unexpected(reader_error("bad file-system record key"));
        // Counts records of all types, up to 40 million, so that a damaged tree cannot keep the
        // scan running or fill memory without end.
        if (++records > 4 * MAX_ITEMS) return std::unexpected(reader_error("too many file-system records"));
        const uint64_t head = codecs::le64(key.data());
        const uint64_t id = head & ID_MASK;
        switch (uint8_t(head >> 60)) {
            case RECORD_INODE: {
                if (value.size() < INODE_FIXED) return std::unexpected(reader_error("inode record too short"));
                // Only the plain fields are assigned, so attributes already stored under this id
                // stay as they are.
                Inode& inode = inodes_[id];
                inode.private_id = codecs::le64(value.data() + 8);
                inode.mtime = int64_t(codecs::le64(value.data() + 24));
                inode.mode = codecs::le16(value.data() + 80);
                inode.size = dstream_size(value.subspan(INODE_FIXED)).value_or(0);
                return {};
            }
            case RECORD_DIR: {
                size_t name_at = 0, name_len = 0;
                // Hashed keys hold a 32-bit word with the name length in its low 10 bits, and the
                // name at 12; plain keys hold a 16-bit length and the name at 10. A word ending in
                // 0xE406 gives length 6, such as "a.txt" and its NUL.
                if (hashed_names_) {
                    if (key.size() < 12) return std::unexpected(reader_error("bad directory record key"));
                    name_at = 12;
                    name_len = codecs::le32(key.data() + 8) & 0x3FF;
                } else {
                    if (key.size() < 10) return std::unexpected(reader_error("bad directory record key"));
                    name_at = 10;
                    name_len = codecs::le16(key.data() + 8);
                }
                if (name_at + name_len > key.size() || value.size() < 18)
                    return std::unexpected(reader_error("bad directory record"));
                children_[id].push_back({clean_name(key.subspan(name_at, name_len)), codecs::le64(value.data()),
                                         uint8_t(codecs::le16(value.data() + 16) & 0xF)});
                return {};
            }
            case RECORD_XATTR: {
                if (key.size() < 10 || value.size() < 4) return std::unexpected(reader_error("bad attribute record"));
                const size_t name_len = codecs::le16(key.data() + 8);
                if (10 + name_len > key.size()) return std::unexpected(reader_error("bad attribute record"));
                const std::string name = clean_name(key.subspan(10, name_len));
                const uint16_t flags = codecs::le16(value.data());
                const size_t data_len = codecs::le16(value.data() + 2);
                if (4 + data_len > value.size()) return std::unexpected(reader_error("attribute longer than its record"));
                const auto data = value.subspan(4, data_len);
                Attribute attribute;
                // A stream attribute holds only an id and a size here; its bytes lie in extents
                // found by that id. inline_data then stays empty.
                if (flags & XATTR_DATA_STREAM) {
                    if (data.size() < 16) return std::unexpected(reader_error("bad attribute stream"));
                    attribute.stream_id = codecs::le64(data.data());
                    attribute.stream_size = codecs::le64(data.data() + 8);
                } else {
                    attribute.inline_data.assign(data.begin(), data.end());
                }
                // Three names are kept and the rest dropped after the same checks. Indexing
                // creates a default inode if none with this id has been stored.
                if (name == "com.apple.decmpfs") inodes_[id].decmpfs = std::move(attribute);
                else if (name == "com.apple.fs.symlink") inodes_[id].symlink = std::move(attribute);
                else if (name == "com.apple.ResourceFork") inodes_[id].resource_fork = std::move(attribute);
                return {};
            }
            // File extents are among the types passed over; extents() looks them up when needed.
            default: return {};
        }
    });
}

// The pointer leads into the volume's own map, so it must not outlive the volume; an unknown id
// gives null.
const Inode* Volume::inode(uint64_t id) const {
    auto it = inodes_.find(id);
    return it == inodes_.end() ? nullptr : &it->second;
}

Result<std::vector<ListedItem>> Volume::list() const {
    std::vector<ListedItem> items;
    // The root is entered from the start, so a damaged record that points back to it cannot cause
    // an endless walk.
    std::unordered_set<uint64_t> entered{ROOT_DIRECTORY};
    // One open folder of the walk. An explicit stack replaces recursion, so deep trees do not use
    // up the call stack; children points into children_, which stays unchanged here.
    struct Level {
        std::string path;
        const std::vector<Child>* children;
        size_t next = 0;
    };
    std::vector<Level> stack;
    auto enter = [&](std::string path, uint64_t id) {
        // A folder without directory records has no entry in the map and adds no level.
        auto it = children_.find(id);
        if (it != children_.end()) stack.push_back({std::move(path), &it->second});
    };
    // The empty root path makes the first names come out as "/name".
    enter("", ROOT_DIRECTORY);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.children->size()) {
            stack.pop_back();
            continue;
        }
        // The position moves on before a subfolder is entered, so the walk resumes at the next
        // sibling once that subfolder is popped.
        const Child& child = (*level.children)[level.next++];
        if (items.size() >= MAX_ITEMS) return std::unexpected(reader_error("too many entries"));
        ListedItem item;
        item.path = level.path + "/" + child.name;
        item.inode = child.id;
        item.kind = child.type == DT_DIR ? ItemKind::Folder : child.type == DT_LNK ? ItemKind::Symlink : ItemKind::File;
        if (const Inode* inode = this->inode(child.id)) {
            item.mtime = inode->mtime;
            item.size = inode->size;
            // For a compressed file the size comes from the decmpfs header, as the data stream's
            // size is not the unpacked one. If the header does not parse, the inode's size stays.
            if (inode->decmpfs)
                if (auto header = decmpfs::parse_header(inode->decmpfs->inline_data)) item.size = header->size;
        }
        // Copied because item is moved from next, and because entering a folder may reallocate the
        // stack and leave level dangling.
        const std::string path = item.path;
        const bool folder = item.kind == ItemKind::Folder;
        items.push_back(std::move(item));
        if (folder && entered.insert(child.id).second) enter(path, child.id);
    }
    return items;
}

Result<std::vector<FileExtent>> Volume::extents(uint64_t stream_id) const {
    std::vector<FileExtent> out;
    if (fext_root_) {
        // Fext records have fixed 16-byte keys and values.
        const TreeShape shape{false, 0, 0, 16, 16};
        ZK_CHECK(container_.scan(
            *fext_root_, shape,
            [&](std::span<const uint8_t> key) {
                // The whole first word is the stream id; these keys carry no type bits, so nothing
                // is masked.
                const uint64_t id = codecs::le64(key.data());
                return id < stream_id ? -1 : id > stream_id ? 1 : 0;
            },
            [&](std::span<const uint8_t> key, std::span<const uint8_t> value) -> Result<void> {
                out.push_back({codecs::le64(key.data() + 8), codecs::le64(value.data()) & LENGTH_MASK,
                               codecs::le64(value.data() + 8)});
                return {};
            }));
    } else {
        ZK_CHECK(container_.scan(
            fs_root_, fs_shape_, [&](std::span<const uint8_t> key) { return compare_record(key, stream_id, RECORD_FILE_EXTENT); },
            [&](std::span<const uint8_t> key, std::span<const uint8_t> value) -> Result<void> {
                if (key.size() < 16 || value.size() < 16) return std::unexpected(reader_error("bad file extent record"));
                out.push_back({codecs::le64(key.data() + 8), codecs::le64(value.data()) & LENGTH_MASK,
                               codecs::le64(value.data() + 8)});
                return {};
            }));
    }
    std::sort(out.begin(), out.end(), [](const FileExtent& a, const FileExtent& b) { return a.logical < b.logical; });
    return out;
}

}  // namespace relic::apfs
