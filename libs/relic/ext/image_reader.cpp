/*
 * Lets libext2fs read an ext image from a byte source as if it were a device. The name made by
 * channel_name() carries the reader's address; channel_open parses it back and keeps the pointer
 * in the channel. Block reads are turned into byte ranges and end in ImageReader::read, which
 * fills the buffer from the source and then copies replayed blocks over it. A failed read leaves
 * its code and text in the reader, so that describe() can give the source's own words once the
 * library hands the code back. The reader has to outlive each channel opened on it.
 */
#include "relic/ext/image_reader.hpp"

#include <ext2fs/ext2_err.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "codecs/io.hpp"

namespace relic::ext {

namespace {

constexpr const char* NAME_PREFIX = "relic-ext:";

ImageReader* reader_of(io_channel channel) { return static_cast<ImageReader*>(channel->private_data); }

// count > 0 is a number of blocks, count < 0 a number of bytes.
uint64_t byte_count(io_channel channel, int count) {
    // A count of -100 gives 100 bytes, and 3 with 4096-byte blocks gives 12288. Widening to 64
    // bits before negating keeps the smallest int from overflowing.
    return count < 0 ? uint64_t(-int64_t(count)) : uint64_t(count) * uint64_t(channel->block_size);
}

errcode_t channel_open(const char* name, int flags, io_channel* out) {
    if ((flags & IO_FLAG_RW) != 0) return EXT2_ET_RO_FILSYS;
    void* reader = nullptr;
    // The pointer printed with %p is only good within this process and while that ImageReader
    // lives at the same address.
    if (std::strncmp(name, NAME_PREFIX, std::strlen(NAME_PREFIX)) != 0 ||
        std::sscanf(name + std::strlen(NAME_PREFIX), "%p", &reader) != 1 || reader == nullptr)
        return EXT2_ET_BAD_DEVICE_NAME;
    io_channel channel = nullptr;
    // Zeroed memory leaves the channel fields that are not set below at null or 0.
    if (errcode_t e = ext2fs_get_memzero(sizeof(*channel), &channel)) return e;
    if (errcode_t e = ext2fs_get_mem(std::strlen(name) + 1, &channel->name)) {
        ext2fs_free_mem(&channel);
        return e;
    }
    std::strcpy(channel->name, name);
    channel->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    channel->manager = ImageReader::manager();
    // A starting value only: libext2fs picks its own size through channel_set_blksize, and later
    // block numbers are counted in that.
    channel->block_size = 1024;
    channel->refcount = 1;
    // Borrowed, not owned: channel_close frees the name and the channel but leaves the reader
    // alone.
    channel->private_data = reader;
    *out = channel;
    return 0;
}

errcode_t channel_close(io_channel channel) {
    // A channel can be shared, so only the close that drops the last reference frees it.
    if (--channel->refcount > 0) return 0;
    ext2fs_free_mem(&channel->name);
    ext2fs_free_mem(&channel);
    return 0;
}

errcode_t channel_set_blksize(io_channel channel, int blksize) {
    channel->block_size = blksize;
    return 0;
}

// With 4096-byte blocks, block 5 starts at byte 20480. The caller's buffer must hold byte_count()
// bytes.
errcode_t channel_read_blk64(io_channel channel, unsigned long long block, int count, void* data) {
    const uint64_t n = byte_count(channel, count);
    return reader_of(channel)->read(uint64_t(block) * uint64_t(channel->block_size),
                                    std::span<uint8_t>(static_cast<uint8_t*>(data), size_t(n)));
}

errcode_t channel_read_blk(io_channel channel, unsigned long block, int count, void* data) {
    return channel_read_blk64(channel, block, count, data);
}

// The image is never written: libext2fs opens it read-only and is refused should it try.
errcode_t channel_write_blk64(io_channel, unsigned long long, int, const void*) { return EXT2_ET_RO_FILSYS; }
errcode_t channel_write_blk(io_channel, unsigned long, int, const void*) { return EXT2_ET_RO_FILSYS; }
errcode_t channel_write_byte(io_channel, unsigned long, int, const void*) { return EXT2_ET_RO_FILSYS; }
errcode_t channel_flush(io_channel) { return 0; }
errcode_t channel_set_option(io_channel, const char*, const char*) { return EXT2_ET_INVALID_ARGUMENT; }
errcode_t channel_discard(io_channel, unsigned long long, unsigned long long) { return EXT2_ET_RO_FILSYS; }
errcode_t channel_zeroout(io_channel, unsigned long long, unsigned long long) { return EXT2_ET_RO_FILSYS; }
// Readahead is only a hint, so doing nothing counts as success.
errcode_t channel_readahead(io_channel, unsigned long long, unsigned long long) { return 0; }

struct_io_manager make_manager() {
    struct_io_manager m{};
    m.magic = EXT2_ET_MAGIC_IO_MANAGER;
    m.name = "relic ext image";
    m.open = channel_open;
    m.close = channel_close;
    m.set_blksize = channel_set_blksize;
    m.read_blk = channel_read_blk;
    m.write_blk = channel_write_blk;
    m.flush = channel_flush;
    m.write_byte = channel_write_byte;
    m.set_option = channel_set_option;
    m.read_blk64 = channel_read_blk64;
    m.write_blk64 = channel_write_blk64;
    m.discard = channel_discard;
    m.cache_readahead = channel_readahead;
    m.zeroout = channel_zeroout;
    return m;
}

}  // namespace

io_manager ImageReader::manager() {
    // Static because channels keep a pointer to the manager; it is built once, on the first call.
    static struct_io_manager m = make_manager();
    return &m;
}

std::string ImageReader::channel_name() const {
    char name[64];
    std::snprintf(name, sizeof name, "%s%p", NAME_PREFIX, static_cast<const void*>(this));
    return name;
}

errcode_t ImageReader::read(uint64_t position, std::span<uint8_t> out) {
    size_t done = 0;
    // The source may return fewer bytes than asked for, so the loop goes on until the buffer is
    // full or a read gives 0.
    while (done < out.size()) {
        auto n = source_.read_at(position + done, out.subspan(done));
        if (!n) {
            last_code_ = EIO;
            last_text_ = n.error().display();
            return last_code_;
        }
        if (*n == 0) {
            last_code_ = EXT2_ET_SHORT_READ;
            last_text_ = "read past end of ext image";
            return last_code_;
        }
        done += *n;
    }
    // The overlay comes second, so the source must hold the whole range even where replayed blocks
    // cover it. Without an overlay this returns before dividing by overlay_block_, which is then
    // still 0.
    if (overlay_.empty()) return 0;
    const uint64_t end = position + out.size();
    // With 4096-byte blocks, reading 4000 bytes at 6000 touches blocks 1 and 2. Block 1 gives 2192
    // bytes from its offset 1904, and block 2 gives 1808 bytes from its start, placed at offset
    // 2192 of the buffer.
    for (uint64_t block = position / overlay_block_; block * overlay_block_ < end; ++block) {
        auto it = overlay_.find(block);
        if (it == overlay_.end()) continue;
        const uint64_t from = std::max(position, block * overlay_block_);
        const uint64_t to = std::min(end, (block + 1) * overlay_block_);
        std::memcpy(out.data() + (from - position), it->second.data() + (from - block * overlay_block_), size_t(to - from));
    }
    return 0;
}

void ImageReader::set_overlay(BlockOverlay overlay, uint32_t block_size) {
    overlay_ = std::move(overlay);
    overlay_block_ = block_size;
}

Error ImageReader::error(errcode_t code) const {
    switch (code) {
        case EXT2_ET_UNSUPP_FEATURE:
        case EXT2_ET_RO_UNSUPP_FEATURE:
        case EXT2_ET_UNIMPLEMENTED:
        case EXT2_ET_OP_NOT_SUPPORTED:
        case EXT2_ET_REV_TOO_HIGH:
        case EXT2_ET_UNKNOWN_CSUM: break;
        default: return Error::corrupt("ext: " + describe(code));
    }
    return Error::unsupported("ext: " + describe(code));
}

std::string ImageReader::describe(errcode_t code) const {
    if (code == last_code_ && !last_text_.empty()) return last_text_;
    // The table must be registered before error_message() can turn ext2 codes into text; once is
    // enough for the process.
    static std::once_flag tables;
    std::call_once(tables, [] { initialize_ext2_error_table(); });
    return error_message(code);
}

}  // namespace relic::ext
