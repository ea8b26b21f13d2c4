/*
 * Gives the different disk layouts one seekable stream: this code keeps the position and clips
 * requests to the disk's size, while the derived readers supply single pieces.
 */
#include "relic/vdisk/disk_reader.hpp"

#include <algorithm>
#include <cstring>

#include "relic/disk/image.hpp"

namespace relic::vdisk {

codecs::io::IoResult<size_t> DiskReader::read(std::span<uint8_t> out) {
    if (pos_ >= size_ || out.empty()) return size_t(0);
    // The clipping keeps the promise read_piece relies on: a non-empty range that ends within the
    // disk. The result may still be shorter, so callers must loop.
    const size_t want = size_t(std::min<uint64_t>(out.size(), size_ - pos_));
    auto n = read_piece(pos_, out.first(want));
    if (!n) return std::unexpected(n.error().into_io());
    pos_ += *n;
    return *n;
}

codecs::io::IoResult<uint64_t> DiskReader::seek(int64_t offset, codecs::io::Whence whence) {
    auto target = codecs::io::resolve_seek(pos_, size_, offset, whence);
    // A failed seek leaves the position unchanged.
    if (!target) return codecs::io::io_fail(codecs::io::IoKind::InvalidInput, "bad seek");
    pos_ = *target;
    return pos_;
}

codecs::io::IoResult<DiskReader::Extent> DiskReader::extent_at(uint64_t pos, uint64_t limit) {
    if (pos >= size_) return Extent{};
    // Taking the minimum before adding keeps a huge limit from overflowing.
    const uint64_t end = pos + std::min(limit, size_ - pos);
    // Bounds the work of one call on a disk of millions of small pieces; the copy asks again.
    constexpr int MAX_PIECES = 4096;
    Piece piece = piece_at(pos);
    const bool unallocated = piece.unallocated;
    for (int walked = 1; piece.end < end && walked < MAX_PIECES; ++walked) {
        const Piece next = piece_at(piece.end);
        // A piece that does not advance ends the walk. With 4096-byte blocks, the first two
        // unallocated and the third stored, position 1000 and limit 10000 give an extent of 8192 -
        // 1000 = 7192 bytes.
        if (next.unallocated != unallocated || next.end <= piece.end) break;
        piece = next;
    }
    return Extent{std::min(piece.end, end) - pos, unallocated};
}

Result<void> read_stored(const SharedSource& image, uint64_t pos, std::span<uint8_t> out) {
    auto got = image.read_at(pos, out);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    // A short read means the image ends before data its tables point to, so it is an error and not
    // an end of file.
    if (*got < out.size()) return std::unexpected(Error::corrupt("unexpected end of data"));
    return {};
}

Result<std::unique_ptr<Archive>> open_disk(const char* label, std::unique_ptr<DiskReader> disk, uint64_t physical_size) {
    auto shared = SharedSource::create(std::move(disk));
    if (!shared) return std::unexpected(Error::from_io(shared.error()));
    return disk::open_image(label, std::move(*shared), physical_size);
}

}  // namespace relic::vdisk
