// Making written bytes durable: a full flush to the medium where the system offers one (F_FULLFSYNC),
// else fsync; interrupted calls are repeated.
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

}  // namespace arkiv::shrink
