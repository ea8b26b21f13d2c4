/*
 * Buffers written bytes for later reading at any offset, and encrypts a stream in front of another
 * writer. Spool appends to a vector until a write would pass the memory limit, then moves
 * everything to a file without a name and appends there; fd_ tells which of the two holds the
 * data. CbcWriter gathers bytes into whole AES blocks and passes them on in large pieces, so
 * finish() must follow the last write or the tail never reaches the inner writer.
 */
#include "containers/rar/rar5_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace containers::rar {

using codecs::io::IoError;
using codecs::io::IoResult;

namespace {

// An unnamed file in the folder: O_TMPFILE where the file system has it, else a private name
// created exclusively and unlinked at once.
IoResult<int> unnamed_file(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = folder + "/.rarspool-XXXXXX";
    // mkostemp fills in the X characters in place, so the unlink below removes the real name. The
    // file itself lives on until its descriptor is closed.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

Spool::~Spool() {
    // The file has no name, so closing the descriptor also frees its space.
    if (fd_ >= 0) ::close(fd_);
}

IoResult<void> Spool::spill() {
    auto fd = unnamed_file(folder_);
    if (!fd) return std::unexpected(fd.error());
    fd_ = *fd;
    std::span<const uint8_t> data(memory_);
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(IoError::from_errno(errno));
        data = data.subspan(size_t(n));
    }
    // Swapping with an empty vector releases the storage; clear() would keep the capacity, which
    // memory() reports.
    std::vector<uint8_t>().swap(memory_);
    return {};
}

IoResult<void> Spool::write(std::span<const uint8_t> data) {
    // Kept aside because the loop below shrinks data as it writes.
    const size_t count = data.size();
    // With a limit of 100 and 80 bytes held, a write of 30 first moves the 80 to the file and then
    // goes there itself. Reaching exactly 100 stays in memory.
    if (fd_ < 0 && memory_.size() + data.size() > memory_limit_)
        if (auto r = spill(); !r) return r;
    if (fd_ < 0) {
        memory_.insert(memory_.end(), data.begin(), data.end());
    } else {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(IoError::from_errno(errno));
            data = data.subspan(size_t(n));
        }
    }
    size_ += count;
    return {};
}

IoResult<void> Spool::read_at(uint64_t offset, std::span<uint8_t> out) const {
    // Compared in two steps so that offset plus length cannot overflow. An empty read right at the
    // end is allowed.
    if (offset > size_ || out.size() > size_ - offset)
        return std::unexpected(IoError(codecs::io::IoKind::UnexpectedEof, "spool read past its end"));
    if (fd_ < 0) {
        std::memcpy(out.data(), memory_.data() + offset, out.size());
        return {};
    }
    while (!out.empty()) {
        // pread leaves the file position alone, so later writes still append at the end.
        ssize_t n = ::pread(fd_, out.data(), out.size(), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(IoError::from_errno(errno));
        if (n == 0) return std::unexpected(IoError(codecs::io::IoKind::UnexpectedEof, "spool file cut short"));
        out = out.subspan(size_t(n));
        offset += uint64_t(n);
    }
    return {};
}

CbcWriter::CbcWriter(codecs::io::Writer& inner, std::span<const uint8_t> key, std::array<uint8_t, 16> iv)
    : inner_(inner), aes_(codecs::Aes::create(key)), iv_(iv) {}

IoResult<void> CbcWriter::write(std::span<const uint8_t> data) {
    pending_.insert(pending_.end(), data.begin(), data.end());
    // Whole blocks are held back until they make up 64 KiB. With 65,540 bytes pending, 65,536 go
    // out and 4 stay for the next call.
    const size_t whole = pending_.size() & ~size_t(15);
    if (whole < (size_t(1) << 16)) return {};
    // The same iv_ goes into every call, so the pieces form one CBC chain.
    aes_->cbc_encrypt(iv_, std::span(pending_.data(), whole));
    if (auto r = inner_.write(std::span<const uint8_t>(pending_.data(), whole)); !r) return r;
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(whole));
    return {};
}

IoResult<void> CbcWriter::finish() {
    // 20 pending bytes are padded to 32, while 32 stay 32. With nothing pending, nothing is
    // written.
    pending_.resize((pending_.size() + 15) & ~size_t(15), 0);
    if (pending_.empty()) return {};
    aes_->cbc_encrypt(iv_, pending_);
    auto r = inner_.write(pending_);
    pending_.clear();
    return r;
}

}  // namespace containers::rar
