// The byte stream every virtual-disk reader presents: a read gives at most the rest of the current
// block, grain, cluster or run; holes read as zeros; reads at or past the end give 0; a seek outside
// the u64 range fails with "bad seek". Errors travel as relic::Error inside the I/O error.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::vdisk {

class DiskReader : public ReadSeek {
public:
    explicit DiskReader(uint64_t size) : size_(size) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) final;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) final;
    codecs::io::IoResult<uint64_t> size() final { return size_; }
    // Joins the pieces from pos on while they stay of one kind (stored or unallocated), so that a
    // copy of the disk leaves its unallocated areas as holes.
    codecs::io::IoResult<Extent> extent_at(uint64_t pos, uint64_t limit) final;
    uint64_t disk_size() const { return size_; }

protected:
    struct Piece {
        uint64_t end = 0;  // where the piece that holds the position ends, at most the disk's size
        bool unallocated = false;
    };
    // The piece that holds pos (below the disk's size) and whether the image stores it. A table that
    // cannot be read counts as stored, so that reading it reports the error. The default: one
    // stored piece.
    virtual Piece piece_at(uint64_t /*pos*/) { return {size_, false}; }
    // The piece of blocks of block_bytes holding pos.
    Piece block_piece(uint64_t pos, uint64_t block_bytes, bool unallocated) const {
        return {pos + std::min<uint64_t>(block_bytes - pos % block_bytes, size_ - pos), unallocated};
    }

    // Fills a prefix of out (never empty, never past the disk's end) with the bytes at pos, stopping
    // at the end of the piece that holds pos; gives the count.
    virtual Result<size_t> read_piece(uint64_t pos, std::span<uint8_t> out) = 0;

private:
    uint64_t size_;
    uint64_t pos_ = 0;
};

// The piece of a read at pos inside blocks of block_bytes: the request cut at the block's end.
inline size_t piece_in_block(uint64_t pos, uint64_t block_bytes, size_t request) {
    const uint64_t left = block_bytes - pos % block_bytes;
    return size_t(std::min<uint64_t>(left, request));
}

// Reads exactly out.size() bytes of the image at pos; fewer is Corrupt "unexpected end of data".
Result<void> read_stored(const SharedSource& image, uint64_t pos, std::span<uint8_t> out);

// Wraps the disk into its own shared source and lists it through the disk hub.
Result<std::unique_ptr<Archive>> open_disk(const char* label, std::unique_ptr<DiskReader> disk, uint64_t physical_size);

}  // namespace relic::vdisk
