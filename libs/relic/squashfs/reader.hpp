// Our SquashFS 4.0 reader: the superblock, metadata blocks (inodes, directories, the fragment
// table), and file data from data blocks and fragments. Both byte orders; every number in an image
// is read through its order. Failures are relic errors: Unsupported "SquashFS: ..." for a damaged
// image, "SquashFS compression {}" for a compressor we do not decode, and the source's own errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/block_decoder.hpp"
#include "codecs/io.hpp"
#include "codecs/large_vector.hpp"
#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::squashfs {

enum class NodeKind : uint8_t { File, Symlink, Directory, CharDevice, BlockDevice, Fifo, Socket };

// Where a position in a metadata stream lies: the metadata block's byte offset in the image and
// the offset inside its decoded bytes.
struct MetaPosition {
    uint64_t block = 0;
    uint32_t offset = 0;
};

struct Node {
    std::string path;  // "/"-separated, as stored; the root is ""
    NodeKind kind = NodeKind::File;
    uint16_t permissions = 0;
    uint32_t mtime = 0;
    uint64_t size = 0;
    std::string link_target;
    // Files: the first data block, the fragment (all ones for none) and where the list of block
    // sizes starts in the inode table.
    uint64_t blocks_start = 0;
    uint32_t fragment = 0xFFFFFFFF;
    uint32_t fragment_offset = 0;
    MetaPosition block_list;
    // Folders: where their listing starts in the directory table, and its length.
    uint32_t dir_block = 0;
    uint32_t dir_offset = 0;
    uint64_t dir_bytes = 0;
    // Folders whose contents were not listed for damage (one that contains itself): why.
    std::string damage;
};

Error squashfs_error(const std::string& what);

class Reader {
public:
    // Reads the superblock; walks nothing yet.
    static Result<std::unique_ptr<Reader>> open(SharedSource source, bool big_endian);

    // Every node of the tree, each folder before its contents; a folder met again is listed but not
    // entered.
    Result<std::vector<Node>> list();

    // Writes the file's size bytes into out.
    Result<uint64_t> read_file(const Node& node, codecs::io::Writer& out, Progress& progress);

private:
    class MetaStream;

    Reader(SharedSource source, bool big_endian) : source_(std::move(source)), big_endian_(big_endian) {}

    uint16_t u16(const uint8_t* p) const;
    uint32_t u32(const uint8_t* p) const;
    uint64_t u64(const uint8_t* p) const;

    Result<void> read_superblock();
    // The decoded metadata block at the image offset, and where the next one starts.
    Result<std::pair<const std::vector<uint8_t>*, uint64_t>> metadata_block(uint64_t at);
    // Decodes one compressed block into out (metadata or data), giving the bytes produced.
    Result<size_t> decode_block(std::span<const uint8_t> packed, std::span<uint8_t> out);
    Result<Node> read_inode(uint64_t reference, std::string path);
    Result<void> walk(const Node& dir, uint64_t reference, uint32_t depth, std::vector<Node>& out);
    // The bytes of the data block at the image offset whose size word is given, at least expected of
    // them, decoded into room (block_size_ bytes; a stored block stays in the packed buffer); they
    // stay valid until the next call, which reuses the buffers.
    Result<std::span<const uint8_t>> data_block(uint64_t at, uint32_t word, size_t expected, std::span<uint8_t> room);
    Result<void> read_packed(uint64_t at, size_t size);
    // The decoded fragment block, from the small cache of recent ones.
    Result<std::span<const uint8_t>> fragment_block(uint32_t index);
    // The block_size_ bytes of a cache slot.
    std::span<uint8_t> fragment_room(size_t slot);

    SharedSource source_;
    bool big_endian_;
    uint32_t inode_count_ = 0;
    uint32_t block_size_ = 0;
    uint16_t compression_ = 0;
    uint16_t flags_ = 0;
    uint64_t root_ = 0;
    uint64_t inode_table_ = 0, directory_table_ = 0, fragment_table_ = 0;
    uint32_t fragment_count_ = 0;
    std::unordered_map<uint64_t, std::pair<std::vector<uint8_t>, uint64_t>> metadata_cache_;
    size_t metadata_cached_bytes_ = 0;
    // Directory bytes still allowed this open, and the folders already entered.
    uint64_t directory_budget_ = 0;
    std::unordered_map<uint64_t, bool> entered_;
    // The xz and zstd decoder, kept from block to block.
    std::unique_ptr<codecs::BlockDecoder> block_decoder_;
    // The fragment blocks decoded last, kept for the files that share them; the oldest gives way.
    // Slot i's bytes are fragment_room(i), in fragment_arena_.
    struct CachedFragment {
        uint32_t index = 0;
        size_t size = 0;
    };
    std::vector<CachedFragment> fragments_cached_;
    codecs::FillBuffer fragment_arena_;
    size_t fragment_next_slot_ = 0;
    // The packed bytes of one block and a data block decoded from them, reused from block to block.
    std::vector<uint8_t> packed_;
    std::vector<uint8_t> block_;
};

}  // namespace relic::squashfs
