#include "arkiv/update/raw_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace arkiv::update {
using codecs::io::IoError;

namespace {

constexpr uint64_t SLICE = 16ull << 20;
constexpr size_t FALLBACK_BUFFER = 1 << 20;

// Between file systems (or where the call is missing) the bytes go through a buffer.
bool copy_unavailable(int err) { return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL; }

// The new archive is flushed before it replaces the old one. Starting the disk writes of each slice
// as soon as it is copied lets them run while the next slices are copied, so the final flush waits
// only for the last ones. A hint: where it is refused, the flush does all the work as before.
void start_writeback([[maybe_unused]] const codecs::io::File& to, [[maybe_unused]] off_t at,
                     [[maybe_unused]] uint64_t length) {
#if defined(__linux__)
    if (at >= 0) ::sync_file_range(to.fd(), at, off_t(length), SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace

Result<void> copy_raw(const codecs::io::File& from, uint64_t offset, uint64_t length, codecs::io::File& to,
                      const create::ReadCounting& counting, const OpContext& ctx) {
    bool in_kernel = true;
    std::vector<uint8_t> buffer;
    off_t written_at = ::lseek(to.fd(), 0, SEEK_CUR);  // -1 on a pipe: no hints then
    while (length > 0) {
        const uint64_t want = std::min(length, SLICE);
        uint64_t moved = 0;
        if (in_kernel) {
            loff_t in = loff_t(offset);
            ssize_t n = ::copy_file_range(from.fd(), &in, to.fd(), nullptr, size_t(want), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && copy_unavailable(errno)) {
                in_kernel = false;
                continue;
            }
            if (n < 0) return fail(Error::from_io(ctx, IoError::from_errno(errno)));
            moved = uint64_t(n);
        } else {
            if (buffer.empty()) buffer.resize(FALLBACK_BUFFER);
            auto got = from.pread(std::span(buffer).first(size_t(std::min<uint64_t>(want, buffer.size()))), offset);
            if (!got) return fail(Error::from_io(ctx, got.error()));
            moved = *got;
            if (moved > 0) {
                if (auto w = to.write_all(std::span(buffer).first(*got)); !w)
                    return fail(Error::from_io(ctx, w.error()));
            }
        }
        if (moved == 0) return fail(Error::unexpected_end());
        start_writeback(to, written_at, moved);
        if (written_at >= 0) written_at += off_t(moved);
        offset += moved;
        length -= moved;
        if (auto a = counting.account(moved); !a) return fail(Error::from_io(ctx, a.error()));
    }
    return {};
}

}  // namespace arkiv::update
