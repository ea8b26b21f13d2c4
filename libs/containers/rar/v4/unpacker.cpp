/*
 * Common ground of the decompressors: unpack() settles the window size and the version family,
 * then hands over to that family's decoder. copy_string() repeats earlier bytes inside the
 * circular window, and flush_plain() passes the stretch from wr_ptr_ to unp_ptr_ to UnpackOutput,
 * which cuts it at the declared size and sums its CRC. Window and repeat distances outlive a call,
 * so the files of a solid stream must be unpacked in order on one object.
 */
#include "containers/rar/v4/unpacker.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/checksum.hpp"
#include "containers/rar/v4/filters.hpp"
#include "containers/rar/v4/ppm.hpp"

namespace containers::rar::v4 {

// Bytes beyond the declared size are dropped without an error: with 3 remaining and 10 offered, 3
// are summed and written.
void UnpackOutput::write(const uint8_t* data, size_t size) {
    if (failed_ || remaining_ == 0) return;
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
    remaining_ -= n;
    written_ += n;
    crc_ = codecs::crc32_update(crc_, std::span<const uint8_t>(data, n));
    auto r = writer_.write(std::span<const uint8_t>(data, n));
    if (!r) {
        failed_ = true;
        error_ = r.error();
    }
}

Unpacker::Unpacker() = default;
Unpacker::~Unpacker() = default;

void Unpacker::reset_window() {
    if (window_size_ != next_window_) {
        window_size_ = next_window_;
        // Works as a wrap mask only because unpack() makes the size a power of two: 0x40000 gives
        // 0x3FFFF.
        mask_ = window_size_ - 1;
        window_.assign(window_size_, 0);
    } else {
        std::fill(window_.begin(), window_.end(), 0);
    }
    unp_ptr_ = wr_ptr_ = 0;
    old_dist_ = {};
    old_dist_ptr_ = 0;
    last_dist_ = last_length_ = 0;
}

UnpackResult Unpacker::fail(UnpackStatus status, std::string message) {
    UnpackResult r;
    r.status = status;
    r.message = std::move(message);
    return r;
}

UnpackResult Unpacker::input_failure() {
    if (in_.io_failed()) {
        UnpackResult r;
        r.status = UnpackStatus::Io;
        r.io_error = in_.io_error();
        r.message = r.io_error.display();
        return r;
    }
    return fail(UnpackStatus::Corrupt, "unexpected end of compressed data");
}

UnpackResult Unpacker::unpack(unsigned version, bool solid, codecs::io::Reader& packed, UnpackOutput& out,
                              uint32_t window) {
    // Filters address up to 256 KiB of the window; never go below that or past the largest
    // dictionary, and keep a power of two for the mask.
    uint32_t size = 0x40000;
    while (size < window && size < kMaxWindow) size <<= 1;
    // A request of 0x50000 is rounded up to 0x80000; it takes effect at the next reset_window().
    next_window_ = size;
    unsigned family = version <= 15 ? 15 : version <= 26 ? 20 : 29;
    // A solid run only continues the state of the same algorithm; anything else starts afresh.
    if (window_.empty() || family != last_version_) solid = false;
    last_version_ = family;
    failure_.clear();
    in_.reset(&packed);
    UnpackResult r;
    switch (family) {
        case 15: r = unpack15(solid, out); break;
        case 20: r = unpack20(solid, out); break;
        default: r = unpack29(solid, out); break;
    }
    if (r.ok() && out.failed()) {
        r.status = UnpackStatus::Io;
        r.io_error = out.error();
        r.message = r.io_error.display();
    }
    if (!r.ok()) last_version_ = 0;  // never continue a broken solid stream
    return r;
}

void Unpacker::copy_string(uint32_t length, uint32_t distance) {
    uint32_t src = unp_ptr_ - distance;
    uint8_t* w = window_.data();
    // memcpy needs source and target that neither overlap nor wrap round the window's end.
    if (distance >= length && distance <= unp_ptr_ && length <= window_size_ - unp_ptr_) {
        std::memcpy(w + unp_ptr_, w + src, length);
        unp_ptr_ = (unp_ptr_ + length) & mask_;
        return;
    }
    // Going byte by byte lets a match read its own output: distance 1 and length 5 repeat the last
    // byte five times.
    while (length-- > 0) {
        w[unp_ptr_] = w[src++ & mask_];
        unp_ptr_ = (unp_ptr_ + 1) & mask_;
    }
}

void Unpacker::flush_plain(UnpackOutput& out) {
    // The pending bytes wrap, so the window's tail goes out before its start. Equal pointers mean
    // nothing is pending.
    if (unp_ptr_ < wr_ptr_) {
        out.write(window_.data() + wr_ptr_, window_size_ - wr_ptr_);
        out.write(window_.data(), unp_ptr_);
    } else {
        out.write(window_.data() + wr_ptr_, unp_ptr_ - wr_ptr_);
    }
    wr_ptr_ = unp_ptr_;
}

}  // namespace containers::rar::v4
