#include "relic/ntfs/index.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"

namespace relic::ntfs {

namespace {

constexpr size_t ROOT_HEADER = 0x10;
constexpr size_t NODE_HEADER = 0x10;
constexpr size_t BLOCK_NODE_AT = 0x18;
constexpr size_t ENTRY_HEADER = 0x10;
constexpr uint16_t ENTRY_HAS_CHILD = 0x01;
constexpr uint16_t ENTRY_LAST = 0x02;
constexpr size_t KEY_NAME_AT = 0x42;
constexpr uint32_t MIN_BLOCK = 512;
constexpr uint32_t MAX_BLOCK = 65536;
// A B+ tree of this depth would index more names than any volume holds.
constexpr uint32_t MAX_DEPTH = 32;
const std::u16string I30 = u"$I30";

class IndexWalk {
public:
    IndexWalk(Volume& volume, std::vector<FileNameKey>& out) : volume_(volume), out_(out) {}

    Result<void> run(const FileRecord& folder) {
        std::vector<Attribute> roots;
        ZK_CHECK(volume_.attributes(folder, attr::INDEX_ROOT, roots));
        auto root = std::find_if(roots.begin(), roots.end(), [](const Attribute& a) { return a.name == I30; });
        if (root == roots.end() || !root->resident || root->value.size() < ROOT_HEADER + NODE_HEADER)
            return fail("no directory index");
        block_size_ = codecs::le32(&root->value[0x08]);
        if (block_size_ < MIN_BLOCK || block_size_ > MAX_BLOCK || (block_size_ & (block_size_ - 1)) != 0)
            return fail("bad index block size");
        // Blocks smaller than a cluster are numbered in 512-byte units, others in clusters.
        vcn_unit_ = block_size_ >= volume_.cluster_size() ? volume_.cluster_size() : MIN_BLOCK;

        std::vector<Attribute> allocations;
        ZK_CHECK(volume_.attributes(folder, attr::INDEX_ALLOCATION, allocations));
        auto allocation = std::find_if(allocations.begin(), allocations.end(),
                                       [](const Attribute& a) { return a.name == I30; });
        if (allocation != allocations.end()) allocation_ = &*allocation;
        return node(std::span<const uint8_t>(root->value).subspan(ROOT_HEADER), 0);
    }

private:
    // The entries of one node: its header, then entries up to the used length.
    Result<void> node(std::span<const uint8_t> header_on, uint32_t depth) {
        const uint32_t first = codecs::le32(&header_on[0]);
        const uint32_t used = codecs::le32(&header_on[4]);
        if (first < NODE_HEADER || used > header_on.size() || first > used) return fail("bad index node");
        const auto entries = header_on.subspan(first, used - first);
        for (size_t at = 0; at < entries.size();) {
            if (entries.size() - at < ENTRY_HEADER) return fail("bad index entry");
            const uint8_t* e = &entries[at];
            const uint16_t length = codecs::le16(e + 8);
            const uint16_t key_length = codecs::le16(e + 10);
            const uint16_t flags = codecs::le16(e + 12);
            const size_t child_bytes = (flags & ENTRY_HAS_CHILD) ? 8 : 0;
            if (length < ENTRY_HEADER + child_bytes || length % 8 != 0 || length > entries.size() - at)
                return fail("bad index entry");
            // Keys below an entry sort before it.
            if (flags & ENTRY_HAS_CHILD) ZK_CHECK(child(codecs::le64(e + length - 8), depth + 1));
            if (flags & ENTRY_LAST) return {};
            if (key_length != 0) {
                if (key_length > length - ENTRY_HEADER - child_bytes) return fail("index key longer than its entry");
                ZK_CHECK(key(codecs::le64(e), {e + ENTRY_HEADER, key_length}));
            }
            at += length;
        }
        return fail("index node without a last entry");
    }

    Result<void> key(uint64_t reference, std::span<const uint8_t> k) {
        if (k.size() < KEY_NAME_AT) return fail("bad file name key");
        const uint8_t units = k[0x40];
        if (KEY_NAME_AT + 2u * units > k.size()) return fail("bad file name key");
        FileNameKey name;
        name.record = reference & RECORD_NUMBER_MASK;
        name.modified = codecs::le64(&k[0x10]);
        name.flags = codecs::le32(&k[0x38]);
        name.name_space = k[0x41];
        // No namespace beyond DOS-and-Win32 exists; such a key names nothing we could list.
        if (name.name_space > 3) return {};
        name.name.resize(units);
        for (size_t i = 0; i < units; ++i) name.name[i] = char16_t(codecs::le16(&k[KEY_NAME_AT + 2 * i]));
        out_.push_back(std::move(name));
        return {};
    }

    Result<void> child(uint64_t vcn, uint32_t depth) {
        if (depth > MAX_DEPTH) return fail("directory index too deep");
        if (!allocation_) return fail("index node without index blocks");
        if (!visited_.insert(vcn).second) return fail("index node met twice");
        if (vcn > allocation_->data_size / vcn_unit_) return fail("index node outside its blocks");
        ZK_TRY(block, volume_.read_value(*allocation_, vcn * vcn_unit_, block_size_));
        if (std::memcmp(block.data(), "INDX", 4) != 0) return fail("bad index block");
        ZK_CHECK(volume_.apply_fixups(block, "index block"));
        if (codecs::le64(&block[0x10]) != vcn) return fail("index block out of place");
        return node(std::span<const uint8_t>(block).subspan(BLOCK_NODE_AT), depth);
    }

    Volume& volume_;
    std::vector<FileNameKey>& out_;
    const Attribute* allocation_ = nullptr;
    uint32_t block_size_ = 0;
    uint64_t vcn_unit_ = 0;
    std::unordered_set<uint64_t> visited_;
};

}  // namespace

Result<void> read_directory(Volume& volume, const FileRecord& folder, std::vector<FileNameKey>& out) {
    return IndexWalk(volume, out).run(folder);
}

}  // namespace relic::ntfs
