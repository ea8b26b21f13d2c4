// Making written bytes durable: a full flush to the medium where the system offers one (F_FULLFSYNC),
// else fsync; interrupted calls are repeated. Where the system can flush a whole file system at once
// (Linux's syncfs), one such flush per round stands in for flushing each of its files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "codecs/io.hpp"

namespace arkiv::shrink {

inline codecs::io::IoResult<void> full_flush(int fd) {
    int r;
#ifdef F_FULLFSYNC
    do r = ::fcntl(fd, F_FULLFSYNC);
    while (r != 0 && errno == EINTR);
#else
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
#endif
    if (r != 0) return std::unexpected(codecs::io::IoError::from_errno(errno));
    return {};
}

#ifdef __linux__
inline constexpr bool has_filesystem_flush = true;

// Flushes everything written to the file system that holds the open folder or file fd.
inline codecs::io::IoResult<void> flush_filesystem(int fd) {
    if (::syncfs(fd) != 0) return std::unexpected(codecs::io::IoError::from_errno(errno));
    return {};
}
#else
inline constexpr bool has_filesystem_flush = false;

// Never called where has_filesystem_flush is false; declared so that callers compile everywhere.
inline codecs::io::IoResult<void> flush_filesystem(int) {
    return std::unexpected(codecs::io::IoError::from_errno(ENOTSUP));
}
#endif

}  // namespace arkiv::shrink
