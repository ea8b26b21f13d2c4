/*
 * Implements the byte streams over POSIX descriptors and memory. File wraps the system calls,
 * repeats those that a signal interrupts and turns other failures into IoError; FileReader and
 * FileWriter build on it. The free functions loop over the Reader and Writer interfaces, so they
 * work with any stream. Memory and file readers share one seek calculation and each keep their own
 * position.
 */
#include "codecs/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace codecs::io {

namespace {

// Groups errno values into the kinds that callers branch on; the exact number stays available
// through os_error.
IoKind kind_for_errno(int err) {
    switch (err) {
        case ENOENT: case ENOTDIR: return IoKind::NotFound;
        case EACCES: case EPERM: return IoKind::PermissionDenied;
        case EEXIST: return IoKind::AlreadyExists;
        case EINVAL: return IoKind::InvalidInput;
        case EINTR: return IoKind::Interrupted;
        case ENOMEM: return IoKind::OutOfMemory;
        case ENOTSUP: return IoKind::Unsupported;
        default: return IoKind::Other;
    }
}

}  // namespace

IoError IoError::from_errno(int err) {
    IoError e(kind_for_errno(err), std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    e.errno_ = err;
    return e;
}

// The message stays empty, since display takes the text from the payload whenever there is one.
IoError IoError::wrap(std::shared_ptr<const ErrorPayload> payload) {
    IoError e(IoKind::Other, {});
    e.payload_ = std::move(payload);
    return e;
}

IoError IoError::wrap(IoKind kind, std::shared_ptr<const ErrorPayload> payload) {
    IoError e = wrap(std::move(payload));
    e.kind_ = kind;
    return e;
}

std::string IoError::display() const {
    if (payload_) return payload_->display();
    return message_;
}

IoResult<void> Writer::write_zeros(uint64_t n) {
    // Zeros go out in pieces of at most 64 KiB: 200000 bytes take three full writes and one of
    // 3392.
    static constexpr uint8_t ZEROS[65536] = {};
    while (n > 0) {
        const size_t step = size_t(std::min<uint64_t>(n, sizeof ZEROS));
        if (auto r = write({ZEROS, step}); !r) return r;
        n -= step;
    }
    return {};
}

IoResult<void> FileWriter::write_zeros(uint64_t n) {
    auto skipped = file_.skip_as_hole(n);
    if (!skipped) return std::unexpected(skipped.error());
    // False means the descriptor cannot seek and nothing was moved, so the base class can still
    // write all n zeros.
    if (*skipped) return {};
    return Writer::write_zeros(n);
}

IoResult<void> read_exact(Reader& r, std::span<uint8_t> out) {
    auto got = read_full(r, out);
    if (!got) return std::unexpected(got.error());
    if (*got != out.size()) return io_fail(IoKind::UnexpectedEof, "failed to fill whole buffer");
    return {};
}

// One read may give less than asked, so this goes on until out is full or a read gives 0. An
// Interrupted read is repeated; another error drops the count of bytes already placed in out.
IoResult<size_t> read_full(Reader& r, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = r.read(out.subspan(done));
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

// Only reads are repeated after Interrupted. A failed write ends the copy, as it does not tell how
// much was written and a repeat could duplicate bytes.
IoResult<uint64_t> copy_all(Reader& src, Writer& dst) {
    std::vector<uint8_t> buf(1 << 16);
    uint64_t total = 0;
    for (;;) {
        auto n = src.read(buf);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) return total;
        if (auto w = dst.write({buf.data(), *n}); !w) return std::unexpected(w.error());
        total += *n;
    }
}

// Works in unsigned arithmetic with the checks made before each sum or difference, so nothing
// wraps. From position 10, an offset of -4 gives 6 and -11 fails. A result beyond size is allowed.
IoResult<uint64_t> resolve_seek(uint64_t pos, uint64_t size, int64_t offset, Whence whence) {
    uint64_t base = whence == Whence::Start ? 0 : whence == Whence::Current ? pos : size;
    if (whence == Whence::Start && offset < 0)
        return io_fail(IoKind::InvalidInput, "invalid seek to a negative position");
    if (offset < 0) {
        // The lowest int64_t has no positive counterpart, so negating it would overflow; its
        // magnitude 2^63 is given directly.
        uint64_t back = offset == std::numeric_limits<int64_t>::min() ? uint64_t(1) << 63 : uint64_t(-offset);
        if (back > base) return io_fail(IoKind::InvalidInput, "invalid seek to a negative position");
        return base - back;
    }
    if (uint64_t(offset) > std::numeric_limits<uint64_t>::max() - base)
        return io_fail(IoKind::InvalidInput, "invalid seek: position overflows");
    return base + uint64_t(offset);
}

IoResult<size_t> MemoryReader::read(std::span<uint8_t> out) {
    // A seek may have left the position past the end, where the subtraction below would wrap to a
    // huge count.
    if (pos_ >= data_.size()) return size_t(0);
    size_t n = std::min<uint64_t>(out.size(), data_.size() - pos_);
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

IoResult<uint64_t> MemoryReader::seek(int64_t offset, Whence whence) {
    auto p = resolve_seek(pos_, data_.size(), offset, whence);
    // A failed seek leaves the position where it was.
    if (p) pos_ = *p;
    return p;
}

File& File::operator=(File&& other) noexcept {
    // Without this test, self-assignment would close the descriptor the object is meant to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // release sets the source to -1, so its destructor does not close the descriptor now owned
        // here.
        fd_ = other.release();
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult<File> File::open_read(const std::string& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return File(fd);
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
}

IoResult<File> File::create(const std::string& path, unsigned mode) {
    for (;;) {
        // The mode applies only when the file is created, and the umask narrows it; an existing
        // file keeps its permissions and loses its contents.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd >= 0) return File(fd);
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
}

// Advances the descriptor's own offset, unlike pread, and may return fewer bytes than asked; 0 is
// the end of the file.
IoResult<size_t> File::read(std::span<uint8_t> out) {
    for (;;) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return size_t(n);
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
}

IoResult<size_t> File::pread(std::span<uint8_t> out, uint64_t offset) const {
    // No file has data beyond the largest off_t, so such an offset reads as the end instead of
    // turning negative in the cast.
    if (offset > uint64_t(std::numeric_limits<off_t>::max())) return size_t(0);
    for (;;) {
        ssize_t n = ::pread(fd_, out.data(), out.size(), off_t(offset));
        if (n >= 0) return size_t(n);
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
}

IoResult<void> File::pread_exact(std::span<uint8_t> out, uint64_t offset) const {
    size_t done = 0;
    while (done < out.size()) {
        // Each round asks for the rest at the matching offset: after 300 of 1000 bytes from offset
        // 50, the next asks for 700 at 350.
        auto n = pread(out.subspan(done), offset + done);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return io_fail(IoKind::UnexpectedEof, "failed to fill whole buffer");
        done += *n;
    }
    return {};
}

IoResult<void> File::write_all(std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data, so the loop continues from the first byte not
        // yet accepted.
        ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        done += size_t(n);
    }
    return {};
}

IoResult<bool> File::skip_as_hole(uint64_t n) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) {
        if (errno == ESPIPE) return false;
        return std::unexpected(IoError::from_errno(errno));
    }
    // Comparing with the room left keeps at + n from overflowing. No system call has failed here,
    // so EFBIG is supplied by hand.
    if (n > uint64_t(std::numeric_limits<off_t>::max() - at)) return std::unexpected(IoError::from_errno(EFBIG));
    const off_t end = at + off_t(n);
    // Only ever extends: bytes already past the new offset stay.
    auto current = size();
    if (!current) return std::unexpected(current.error());
    // Extending comes before the seek, so a failure here leaves the offset unmoved. At offset 100
    // of a 100-byte file, n = 50 grows the file to 150.
    if (uint64_t(end) > *current && ::ftruncate(fd_, end) != 0) return std::unexpected(IoError::from_errno(errno));
    // ftruncate does not move the file offset, so the next write needs this seek to land after the
    // hole.
    if (::lseek(fd_, end, SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno));
    return true;
}

IoResult<uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    return uint64_t(st.st_size);
}

IoResult<std::unique_ptr<FileReader>> FileReader::open(const std::string& path) {
    auto f = File::open_read(path);
    if (!f) return std::unexpected(f.error());
    // The File is shared, so its descriptor closes when the last holder lets go of it.
    return std::make_unique<FileReader>(std::make_shared<const File>(std::move(*f)));
}

IoResult<size_t> FileReader::read(std::span<uint8_t> out) {
    auto n = file_->pread(out, pos_);
    // The position moves by the bytes actually read and stays put on an error, so the read can be
    // tried again.
    if (n) pos_ += *n;
    return n;
}

IoResult<uint64_t> FileReader::seek(int64_t offset, Whence whence) {
    uint64_t size = 0;
    // Only a seek from the end needs the size; the others ignore it and are spared the system
    // call.
    if (whence == Whence::End) {
        auto s = file_->size();
        if (!s) return std::unexpected(s.error());
        size = *s;
    }
    auto p = resolve_seek(pos_, size, offset, whence);
    if (p) pos_ = *p;
    return p;
}

}  // namespace codecs::io
