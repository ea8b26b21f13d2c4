/*
 * Decodes a SquashFS 4.0 image: its superblock, inodes, directories and file data. Opening reads
 * the superblock first, since every later step needs its table offsets, block size and compressor.
 * Listing then walks from the root inode, and the nodes it yields are what read_file takes later.
 * Inodes, directories and fragment entries are read through MetaStream, which sits on a cache of
 * decoded metadata blocks; file contents go through data_block, and file tails through
 * fragment_block and its own cache. The methods change these caches and scratch buffers without
 * locking, so a Reader handles one call at a time.
 */
#include "relic/squashfs/reader.hpp"

#include <algorithm>

#include "codecs/bytes.hpp"
#include "codecs/large_vector.hpp"
#include "codecs/try.hpp"
#include "relic/codec/blocks.hpp"

namespace relic::squashfs {

namespace {

constexpr size_t SUPERBLOCK_BYTES = 96;
constexpr size_t METADATA_BLOCK = 8192;
// Top bit of a metadata block's size word: 0x8064 means 100 bytes stored as they are.
constexpr uint16_t METADATA_UNCOMPRESSED = 0x8000;
// The same kind of flag in the 32-bit size word of a data or fragment block: 0x01000200 means 512
// bytes stored as they are.
constexpr uint32_t DATA_UNCOMPRESSED = 1u << 24;
constexpr uint32_t DATA_SIZE_MASK = DATA_UNCOMPRESSED - 1;
// Marks a file without a fragment, and also a cache slot that holds nothing valid.
constexpr uint32_t NO_FRAGMENT = 0xFFFFFFFF;
constexpr size_t FRAGMENT_ENTRY = 16;
constexpr size_t FRAGMENTS_PER_BLOCK = METADATA_BLOCK / FRAGMENT_ENTRY;
// Fragment blocks kept decoded at once. Files sharing a fragment mostly follow one another, but the
// image's maker packs fragments in its own order, which our walk meets a dozen or so fragments out
// of step, and duplicates point back at older ones: too few kept, and each is decoded again and
// again (half again as much decoding on a tree of small sources). As many as fit in 16 MiB, within
// 8..64.
constexpr size_t FRAGMENT_CACHE_BYTES = 16u << 20;
// Blocks of 1 MiB give 16 slots; blocks of 128 KiB would give 128 and are held to 64.
constexpr size_t MIN_FRAGMENTS_CACHED = 8, MAX_FRAGMENTS_CACHED = 64;
// Block size words read from the inode table at a time.
constexpr size_t BLOCK_SIZES_PER_READ = 1024;
constexpr uint32_t MAX_LINK_TARGET = 65536;
constexpr uint32_t MAX_DEPTH = 1024;
constexpr size_t MAX_NODES = 10'000'000;
// Nodes reserved from the superblock's inode count before the walk, at most: the count is only the
// image's word, and past this the list grows as it goes.
constexpr size_t MAX_NODES_RESERVED = 1u << 18;
// Decoded metadata kept at once; past this the cache starts again empty.
constexpr size_t METADATA_CACHE_BYTES = 64u << 20;
// Serves twice: as the most read from one folder, and as the fixed part of the budget for a whole
// listing.
constexpr uint64_t MAX_DIRECTORY_BYTES = 64u << 20;

enum Compressor : uint16_t { Gzip = 1, Lzma = 2, Lzo = 3, Xz = 4, Lz4 = 5, Zstd = 6 };

// Only Codec errors are reworded; the others pass through with their own tag.
Error from_codec(const Error& e) {
    if (e.tag() == Error::Tag::Codec) return squashfs_error("bad compressed block (" + e.text() + ")");
    return e;
}

}  // namespace

Error squashfs_error(const std::string& what) { return Error::corrupt("SquashFS: " + what); }

uint16_t Reader::u16(const uint8_t* p) const { return big_endian_ ? codecs::be16(p) : codecs::le16(p); }
uint32_t Reader::u32(const uint8_t* p) const { return big_endian_ ? codecs::be32(p) : codecs::le32(p); }
uint64_t Reader::u64(const uint8_t* p) const { return big_endian_ ? codecs::be64(p) : codecs::le64(p); }

// A position in a metadata stream that reads on across block boundaries. It keeps no pointer into
// the cache between calls, so the cache may be emptied under it.
class Reader::MetaStream {
public:
    MetaStream(Reader& reader, MetaPosition at) : reader_(reader), at_(at) {}

    // Returns exactly n bytes or an error. With 8192-byte blocks, 12 bytes at offset 8190 are 2
    // from this block and 10 from the next.
    Result<std::vector<uint8_t>> read(size_t n) {
        std::vector<uint8_t> out;
        out.reserve(std::min(n, METADATA_BLOCK));
        while (out.size() < n) {
            ZK_TRY(block, reader_.metadata_block(at_.block));
            const auto& bytes = *block.first;
            // An offset equal to the size is allowed: nothing is taken and the stream moves to the
            // next block. The loop still advances, because metadata_block refuses empty blocks.
            if (at_.offset > bytes.size()) return std::unexpected(squashfs_error("bad metadata offset"));
            const size_t take = std::min(n - out.size(), bytes.size() - at_.offset);
            // Copied out at once, since the next metadata_block call may clear the cache that owns
            // these bytes.
            out.insert(out.end(), bytes.begin() + at_.offset, bytes.begin() + at_.offset + ptrdiff_t(take));
            at_.offset += uint32_t(take);
            // Moves on only when more bytes are wanted, so a read ending on the last byte of the
            // last block does not need another block after it.
            if (at_.offset == bytes.size() && out.size() < n) at_ = {block.second, 0};
        }
        return out;
    }

    // The position of the next byte, moved past a block's end onto the next block.
    Result<MetaPosition> position() {
        ZK_TRY(block, reader_.metadata_block(at_.block));
        if (at_.offset == block.first->size()) return MetaPosition{block.second, 0};
        return at_;
    }

private:
    Reader& reader_;
    MetaPosition at_;
};

Result<std::unique_ptr<Reader>> Reader::open(SharedSource source, bool big_endian) {
    std::unique_ptr<Reader> reader(new Reader(std::move(source), big_endian));
    ZK_CHECK(reader->read_superblock());
    // Each listing reads at most a few times the image in directory bytes, however the folders
    // point at one another.
    reader->directory_budget_ = 4 * reader->source_.len() + MAX_DIRECTORY_BYTES;
    return reader;
}

Result<void> Reader::read_superblock() {
    ZK_TRY(sb, source_.read_exact_vec(0, SUPERBLOCK_BYTES));
    inode_count_ = u32(&sb[4]);
    block_size_ = u32(&sb[12]);
    fragment_count_ = u32(&sb[16]);
    compression_ = u16(&sb[20]);
    const uint16_t block_log = u16(&sb[22]);
    flags_ = u16(&sb[24]);
    const uint16_t major = u16(&sb[28]), minor = u16(&sb[30]);
    root_ = u64(&sb[32]);
    inode_table_ = u64(&sb[64]);
    directory_table_ = u64(&sb[72]);
    fragment_table_ = u64(&sb[80]);
    // Checked before the block size, so an image of another version is reported as unsupported and
    // not as corrupt.
    if (major != 4 || minor != 0)
        return std::unexpected(
            Error::unsupported("SquashFS: version " + std::to_string(major) + "." + std::to_string(minor)));
    // The size must be a power of two from 4 KiB to 1 MiB and agree with its stored logarithm, as
    // 131072 does with 17. block_log is bounded before the shift, which would be undefined from 32
    // up.
    if (block_size_ < 4096 || block_size_ > (1u << 20) || (block_size_ & (block_size_ - 1)) != 0 || block_log > 20 ||
        (1u << block_log) != block_size_)
        return std::unexpected(squashfs_error("bad block size"));
    // Refused at opening, before any block has to be decoded.
    switch (compression_) {
        case Gzip: case Lzma: case Xz: case Lz4: case Zstd: break;
        case Lzo: return std::unexpected(Error::unsupported("SquashFS compression lzo"));
        default: return std::unexpected(Error::unsupported("SquashFS compression " + std::to_string(compression_)));
    }
    return {};
}

// Returns how many bytes were produced, which may be fewer than out holds; judging whether that is
// enough is left to the caller.
Result<size_t> Reader::decode_block(std::span<const uint8_t> packed, std::span<uint8_t> out) {
    Result<size_t> produced = 0;
    switch (compression_) {
        case Gzip: produced = codec::inflate_zlib(packed, out); break;
        case Lz4: produced = codec::lz4_block(packed, out); break;
        case Xz:
        case Zstd: {
            // Made at the first block and kept for the later ones; compression_ does not change
            // after opening, so one decoder is enough.
            if (!block_decoder_) {
                auto made = codecs::BlockDecoder::create(compression_ == Xz ? codecs::Method::Xz : codecs::Method::Zstd, {});
                if (!made) return std::unexpected(squashfs_error("bad compressed block (" + made.error().display() + ")"));
                block_decoder_ = std::move(*made);
            }
            auto got = block_decoder_->decode(packed, out);
            if (!got) return std::unexpected(squashfs_error("bad compressed block (" + got.error().display() + ")"));
            return *got;
        }
        case Lzma: {
            // The .lzma header: the 5 property bytes and the 64-bit unpacked size.
            if (packed.size() < 13) return std::unexpected(squashfs_error("bad compressed block"));
            // Little-endian whatever the image's byte order, as this header belongs to the .lzma
            // format.
            const uint64_t size = codecs::le64(&packed[5]);
            if (size > out.size()) return std::unexpected(squashfs_error("bad compressed block"));
            codecs::DecoderOptions options;
            options.properties.assign(packed.begin(), packed.begin() + 5);
            options.unpacked_size = size;
            produced = codec::decode_stream(codecs::Method::Lzma, options, packed.subspan(13), out);
            break;
        }
        default: return std::unexpected(Error::unsupported("SquashFS: compressor"));
    }
    if (!produced) return std::unexpected(from_codec(produced.error()));
    return *produced;
}

// Gives the decoded block stored at file offset at, and the file offset of the block after it. The
// pointer leads into the cache and may dangle after the next call, which can clear it.
Result<std::pair<const std::vector<uint8_t>*, uint64_t>> Reader::metadata_block(uint64_t at) {
    if (auto hit = metadata_cache_.find(at); hit != metadata_cache_.end())
        return std::make_pair(&hit->second.first, hit->second.second);
    ZK_TRY(header, source_.read_exact_vec(at, 2));
    const uint16_t word = u16(header.data());
    const size_t size = word & ~METADATA_UNCOMPRESSED;
    if (size == 0 || size > METADATA_BLOCK) return std::unexpected(squashfs_error("bad metadata block"));
    ZK_TRY(packed, source_.read_exact_vec(at + 2, size));
    std::vector<uint8_t> bytes;
    if (word & METADATA_UNCOMPRESSED) {
        bytes = std::move(packed);
    } else {
        // Room for the largest decoded block, cut afterwards to what was produced.
        bytes.resize(METADATA_BLOCK);
        ZK_TRY(produced, decode_block(packed, bytes));
        bytes.resize(produced);
    }
    if (bytes.empty()) return std::unexpected(squashfs_error("bad metadata block"));
    // Emptied before the new block goes in, so the pointer returned below stays good even when the
    // limit is hit.
    if (metadata_cached_bytes_ + bytes.size() > METADATA_CACHE_BYTES) {
        metadata_cache_.clear();
        metadata_cached_bytes_ = 0;
    }
    metadata_cached_bytes_ += bytes.size();
    auto& slot = metadata_cache_[at];
    // The next block follows the packed bytes, not the decoded ones: a block at 1000 with 500
    // packed bytes is followed by one at 1502.
    slot = {std::move(bytes), at + 2 + size};
    return std::make_pair(&slot.first, slot.second);
}

// The reference holds a block's offset from the inode table above its low 16 bits, and in those
// the offset inside the decoded block: 0x600020 is byte 0x20 of the block at 0x60. The 16 bytes
// read first are common to all inode types; the type then decides what follows.
Result<Node> Reader::read_inode(uint64_t reference, std::string path) {
    MetaStream in(*this, {inode_table_ + (reference >> 16), uint32_t(reference & 0xFFFF)});
    ZK_TRY(h, in.read(16));
    Node node;
    node.path = std::move(path);
    node.permissions = u16(&h[2]);
    node.mtime = u32(&h[8]);
    switch (u16(&h[0])) {
        case 1: {
            ZK_TRY(d, in.read(16));
            node.kind = NodeKind::Directory;
            node.dir_block = u32(&d[0]);
            const uint16_t size = u16(&d[8]);
            node.dir_offset = u16(&d[10]);
            // A stored size of 30 means 27 bytes of entries; 3 or less means an empty folder, and
            // the test keeps the subtraction from wrapping.
            node.dir_bytes = size > 3 ? size - 3 : 0;  // the stored size counts three bytes more
            break;
        }
        case 8: {
            ZK_TRY(d, in.read(24));
            node.kind = NodeKind::Directory;
            const uint32_t size = u32(&d[4]);
            node.dir_block = u32(&d[8]);
            node.dir_offset = u16(&d[18]);
            node.dir_bytes = size > 3 ? size - 3 : 0;
            break;
        }
        case 2: {
            ZK_TRY(f, in.read(16));
            node.kind = NodeKind::File;
            node.blocks_start = u32(&f[0]);
            node.fragment = u32(&f[4]);
            node.fragment_offset = u32(&f[8]);
            node.size = u32(&f[12]);
            // The block size words follow these fields directly. Only their position is kept, so
            // listing does not read them and read_file can stream them later.
            ZK_TRY(list, in.position());
            node.block_list = list;
            break;
        }
        // The extended form of a file, with 64-bit start and size in place of 32-bit ones.
        case 9: {
            ZK_TRY(f, in.read(40));
            node.kind = NodeKind::File;
            node.blocks_start = u64(&f[0]);
            node.size = u64(&f[8]);
            node.fragment = u32(&f[28]);
            node.fragment_offset = u32(&f[32]);
            ZK_TRY(list, in.position());
            node.block_list = list;
            break;
        }
        case 3:
        case 10: {
            ZK_TRY(l, in.read(8));
            const uint32_t length = u32(&l[4]);
            // Checked before the target is read, so the image cannot ask for an arbitrary amount.
            if (length > MAX_LINK_TARGET) return std::unexpected(squashfs_error("symbolic link too long"));
            ZK_TRY(target, in.read(length));
            node.kind = NodeKind::Symlink;
            node.link_target.assign(target.begin(), target.end());
            break;
        }
        // Basic and extended forms share a kind. Their remaining fields are not read, as the node
        // keeps nothing from them.
        case 4: case 11: node.kind = NodeKind::BlockDevice; break;
        case 5: case 12: node.kind = NodeKind::CharDevice; break;
        case 6: case 13: node.kind = NodeKind::Fifo; break;
        case 7: case 14: node.kind = NodeKind::Socket; break;
        default: return std::unexpected(squashfs_error("bad inode type"));
    }
    return node;
}

Result<std::vector<Node>> Reader::list() {
    ZK_TRY(root, read_inode(root_, ""));
    if (root.kind != NodeKind::Directory) return std::unexpected(squashfs_error("root is not a directory"));
    std::vector<Node> nodes;
    // Grown one doubling at a time, the list of a large tree would touch twice its size in fresh pages.
    codecs::reserve_large(nodes, std::min<size_t>(inode_count_, MAX_NODES_RESERVED));
    // A copy goes into the list, so the walk's reference to root is not affected when nodes grows.
    nodes.push_back(root);
    ZK_CHECK(walk(root, root_, 0, nodes));
    return nodes;
}

// Appends the contents of dir depth first: a child folder is walked right after it is added, so a
// parent comes before its contents in out.
Result<void> Reader::walk(const Node& dir, uint64_t reference, uint32_t depth, std::vector<Node>& out) {
    if (dir.dir_bytes > directory_budget_) return {};
    // Set before the entries are read, so a descendant that points back here is recognised.
    entered_[reference] = true;
    // Charged in full from the size the inode states, whatever is then read.
    directory_budget_ -= dir.dir_bytes;
    MetaStream in(*this, {directory_table_ + dir.dir_block, dir.dir_offset});
    uint64_t left = std::min(dir.dir_bytes, MAX_DIRECTORY_BYTES);
    // A folder is a series of runs, each a 12-byte header and then its entries; left counts down
    // the bytes of both.
    while (left >= 12 && out.size() < MAX_NODES) {
        ZK_TRY(h, in.read(12));
        left -= 12;
        // The stored count is one less than the real one. It is widened first, so 0xFFFFFFFF does
        // not wrap to zero.
        const uint64_t count = uint64_t(u32(&h[0])) + 1;
        const uint32_t start = u32(&h[4]);
        for (uint64_t i = 0; i < count && left >= 8 && out.size() < MAX_NODES; ++i) {
            ZK_TRY(e, in.read(8));
            left -= 8;
            const uint16_t offset = u16(&e[0]);
            // Also stored less one: 4 stands for a name of 5 bytes.
            const uint32_t name_length = uint32_t(u16(&e[6])) + 1;
            if (name_length > left) return std::unexpected(squashfs_error("bad directory entry"));
            ZK_TRY(name, in.read(name_length));
            left -= name_length;
            // Builds the reference that read_inode takes apart: start 0x60 and offset 0x20 give
            // 0x600020. The run's entries share start, and the widening keeps its upper bits
            // through the shift.
            const uint64_t child = uint64_t(start) << 16 | offset;
            ZK_TRY(node, read_inode(child, dir.path + "/" + std::string(name.begin(), name.end())));
            out.push_back(std::move(node));
            // A folder already entered (one pointing at an ancestor, say) stays listed but empty,
            // and fails.
            Node& added = out.back();
            if (added.kind != NodeKind::Directory) continue;
            // Catches a second meeting by any route, not only through an ancestor: two entries
            // naming one folder leave the later one damaged.
            if (entered_[child]) added.damage = "folder met twice";
            else if (depth + 1 > MAX_DEPTH) added.damage = "folders nested too deep";
            // A copy: out grows under the walk below.
            else ZK_CHECK(walk(Node(added), child, depth + 1, out));
        }
    }
    return {};
}

// Fills packed_, which is reused from block to block, so a span into it holds only until the next
// call.
Result<void> Reader::read_packed(uint64_t at, size_t size) {
    packed_.resize(size);
    auto got = source_.read_at(at, packed_);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    if (*got < size) return std::unexpected(Error::corrupt("unexpected end of data"));
    return {};
}

// Turns one size word into bytes. The result lies in room when decoded or a hole, and in packed_
// when stored uncompressed, so it must be used or copied before the next block is read. It may be
// longer than expected; the caller cuts it.
Result<std::span<const uint8_t>> Reader::data_block(uint64_t at, uint32_t word, size_t expected,
                                                    std::span<uint8_t> room) {
    const uint32_t size = word & DATA_SIZE_MASK;
    // Bounds the buffer that read_packed is about to size.
    if (size > block_size_) return std::unexpected(squashfs_error("bad data block size"));
    // Nothing is stored for a hole, so the zeros are made here without reading the image.
    if (size == 0) {
        std::fill_n(room.begin(), expected, uint8_t(0));  // a hole
        return room.first(expected);
    }
    ZK_CHECK(read_packed(at, size));
    std::span<const uint8_t> bytes(packed_);
    if (!(word & DATA_UNCOMPRESSED)) {
        ZK_TRY(produced, decode_block(packed_, room));
        bytes = room.first(produced);
    }
    if (bytes.size() < expected) return std::unexpected(squashfs_error("data block shorter than its file"));
    return bytes;
}

// Finds a fragment in the cached slots, or looks up its entry and decodes it into the next slot.
// The span returned points into that slot and holds until the slot is reused.
Result<std::span<const uint8_t>> Reader::fragment_block(uint32_t index) {
    for (size_t i = 0; i < fragments_cached_.size(); ++i)
        if (fragments_cached_[i].index == index) return fragment_room(i).first(fragments_cached_[i].size);
    // The fragment table is a list of 8-byte pointers to metadata blocks of 512 entries each.
    // Index 1000 uses the second pointer, at byte 8, and then the entry at byte 488 * 16 = 7808 of
    // that block.
    ZK_TRY(pointer, source_.read_exact_vec(fragment_table_ + uint64_t(index / FRAGMENTS_PER_BLOCK) * 8, 8));
    MetaStream table(*this, {u64(pointer.data()), uint32_t(index % FRAGMENTS_PER_BLOCK * FRAGMENT_ENTRY)});
    ZK_TRY(entry, table.read(FRAGMENT_ENTRY));
    const uint32_t word = u32(&entry[8]);
    // Refused here because data_block would take a zero size for a hole.
    if ((word & DATA_SIZE_MASK) == 0) return std::unexpected(squashfs_error("bad fragment"));
    const size_t kept = std::clamp<size_t>(FRAGMENT_CACHE_BYTES / block_size_, MIN_FRAGMENTS_CACHED, MAX_FRAGMENTS_CACHED);
    // One run of memory for all the slots, marked for huge pages: filled slot by slot, 64 blocks of
    // 128 KiB would otherwise cost two thousand page faults.
    if (fragment_arena_.capacity() == 0) fragment_arena_.reserve(kept * block_size_);
    // True only while the slots are still being filled. After a failed decode the next slot does
    // not advance, so the same one is tried again.
    if (fragment_next_slot_ == fragments_cached_.size()) {
        fragments_cached_.emplace_back();
        fragment_arena_.resize(fragments_cached_.size() * block_size_);
    }
    CachedFragment& slot = fragments_cached_[fragment_next_slot_];
    const std::span<uint8_t> room = fragment_room(fragment_next_slot_);
    // Decoded straight into the slot, which holds nothing until the block is whole and checked.
    slot.index = NO_FRAGMENT;
    // Expected is 0 because the fragment's length is not known beforehand; read_file checks that
    // its tail fits.
    ZK_TRY(bytes, data_block(u64(entry.data()), word, 0, room));
    // The bytes are in packed_, which the next read overwrites. They fit the slot, as data_block
    // has held the size to block_size_.
    if (bytes.data() != room.data()) std::copy(bytes.begin(), bytes.end(), room.begin());  // stored uncompressed
    slot.index = index;
    slot.size = bytes.size();
    // Slots are replaced in turn, the longest held first; with 64 kept, slot 63 is followed by
    // slot 0.
    fragment_next_slot_ = (fragment_next_slot_ + 1) % kept;
    return room.first(slot.size);
}

std::span<uint8_t> Reader::fragment_room(size_t slot) {
    return std::span<uint8_t>(fragment_arena_).subspan(slot * block_size_, block_size_);
}

Result<uint64_t> Reader::read_file(const Node& node, codecs::io::Writer& out, Progress& progress) {
    const bool has_fragment = node.fragment != NO_FRAGMENT;
    if (has_fragment && node.fragment >= fragment_count_)
        return std::unexpected(squashfs_error("fragment index out of range"));
    // With a fragment only whole blocks count and the tail lies in the fragment; without one the
    // last block may be short. At a block size of 131072, 300000 bytes are 2 blocks and a tail of
    // 37856, or 3 blocks.
    const uint64_t blocks = has_fragment ? node.size / block_size_ : (node.size + block_size_ - 1) / block_size_;
    MetaStream list(*this, node.block_list);
    // Data blocks decode here and not in the fragment arena, so reading them leaves cached
    // fragments intact.
    block_.resize(block_size_);
    uint64_t position = node.blocks_start, remaining = node.size, written = 0;
    // Keeps written and remaining in step; remaining sets the size of the last block and of the
    // tail.
    auto emit = [&](std::span<const uint8_t> bytes) -> Result<void> {
        if (auto w = out.write(bytes); !w) return std::unexpected(Error::from_io(w.error()));
        written += bytes.size();
        remaining -= bytes.size();
        return {};
    };
    // The block sizes are read from the inode table a run at a time, not one word per block.
    std::vector<uint8_t> words;
    size_t word_at = 0;
    for (uint64_t i = 0; i < blocks; ++i) {
        if (!progress.keep_going()) return std::unexpected(Error::cancelled());
        if (word_at == words.size()) {
            // At most 1024 words, or 4096 bytes, at a time, so memory does not grow with the block
            // count an inode claims.
            ZK_TRY(run, list.read(size_t(std::min<uint64_t>(blocks - i, BLOCK_SIZES_PER_READ)) * 4));
            words = std::move(run);
            word_at = 0;
        }
        const uint32_t word = u32(&words[word_at]);
        word_at += 4;
        const size_t expected = size_t(std::min<uint64_t>(block_size_, remaining));
        ZK_TRY(bytes, data_block(position, word, expected, block_));
        // Cut to what the file still needs, as a block may decode to more than that.
        ZK_CHECK(emit(bytes.first(expected)));
        // Packed blocks lie back to back. The mask drops the uncompressed flag, and a hole adds
        // nothing.
        position += word & DATA_SIZE_MASK;
    }
    // A size that is an exact multiple of the block size ends here, without its fragment being
    // decoded.
    if (remaining == 0) return written;
    if (!has_fragment) return std::unexpected(squashfs_error("file data ends early"));

    ZK_TRY(fragment, fragment_block(node.fragment));
    // The offset is tested first, so the subtraction after it cannot wrap.
    if (node.fragment_offset > fragment.size() || remaining > fragment.size() - node.fragment_offset)
        return std::unexpected(squashfs_error("fragment shorter than its file"));
    ZK_CHECK(emit(fragment.subspan(node.fragment_offset, size_t(remaining))));
    return written;
}

}  // namespace relic::squashfs
