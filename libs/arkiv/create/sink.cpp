/*
 * Supplies the shared parts of a seekable sink: the loop that completes partial writes, the
 * position arithmetic, and a buffer in front of another sink. Buffered bytes go out through drain,
 * which runs before a seek, a length query or a flush, so that the inner sink's position and
 * length count them. Destruction does not write the buffer out, so the last write has to be
 * followed by a flush.
 */
#include "arkiv/create/sink.hpp"

#include <algorithm>
#include <limits>

namespace arkiv::create {
using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::Whence;

IoResult<void> SeekWriter::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        auto n = write_some(data);
        if (!n) return std::unexpected(n.error());
        // Without this a sink that takes nothing would keep the loop running forever.
        if (*n == 0) return codecs::io::io_fail(IoKind::Other, "failed to write whole buffer");
        data = data.subspan(*n);
    }
    return {};
}

IoResult<void> SeekWriter::rewind() {
    auto at = seek(0, Whence::Start);
    if (!at) return std::unexpected(at.error());
    return {};
}

IoResult<uint64_t> seek_target(uint64_t position, uint64_t end, int64_t offset, Whence whence) {
    uint64_t base = whence == Whence::Start ? 0 : whence == Whence::End ? end : position;
    if (offset < 0) {
        uint64_t back = uint64_t(-(offset + 1)) + 1;  // without overflowing at INT64_MIN
        if (back > base) return codecs::io::io_fail(IoKind::InvalidInput, "seek before start");
        return base - back;
    }
    // Comparing against the room left avoids overflowing base + offset, and keeps the result
    // within a signed 64-bit position.
    if (base > uint64_t(std::numeric_limits<int64_t>::max()) - uint64_t(offset))
        return codecs::io::io_fail(IoKind::InvalidInput, "seek past the largest position");
    return base + uint64_t(offset);
}

BufferedSeekWriter::BufferedSeekWriter(SeekWriter& inner, size_t capacity) : inner_(inner), capacity_(capacity) {
    buffer_.reserve(capacity_);
}

IoResult<void> BufferedSeekWriter::drain() {
    if (buffer_.empty()) return {};
    auto written = inner_.write(buffer_);
    // Emptied on failure too, so a later drain does not repeat bytes the inner sink may have taken
    // in part.
    buffer_.clear();
    return written;
}

IoResult<size_t> BufferedSeekWriter::write_some(std::span<const uint8_t> data) {
    if (data.empty()) return size_t(0);
    // Only an empty buffer may be bypassed; otherwise these bytes would overtake those still held.
    if (buffer_.empty() && data.size() >= capacity_) return inner_.write_some(data);
    // With a capacity of 8 and 6 bytes held, a 5-byte write takes 2, drains and returns 2; write
    // then comes back with the other 3.
    size_t n = std::min(data.size(), capacity_ - buffer_.size());
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + ptrdiff_t(n));
    if (buffer_.size() == capacity_)
        if (auto ok = drain(); !ok) return std::unexpected(ok.error());
    return n;
}

IoResult<uint64_t> BufferedSeekWriter::seek(int64_t offset, Whence whence) {
    if (auto ok = drain(); !ok) return std::unexpected(ok.error());
    return inner_.seek(offset, whence);
}

IoResult<uint64_t> BufferedSeekWriter::length() {
    if (auto ok = drain(); !ok) return std::unexpected(ok.error());
    return inner_.length();
}

IoResult<void> BufferedSeekWriter::flush() {
    if (auto ok = drain(); !ok) return ok;
    return inner_.flush();
}

}  // namespace arkiv::create
