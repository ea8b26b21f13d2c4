/*
 * Reads a bounded range of bytes from a disk file or an archive entry into a vector. A disk file
 * is read at absolute offsets, so a start offset costs nothing, while an entry is a forward stream
 * whose leading bytes must be decoded and dropped. Both ways look at the cancel flag before each
 * chunk, and the entry's way also hands the flag's control to the archive backend.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "arkiv/error.hpp"
#include "vitrine/thumbs/item_source.hpp"

namespace vitrine::thumbs {

namespace {

using codecs::io::IoError;
using codecs::io::IoKind;
using Bytes = std::expected<std::vector<uint8_t>, IoError>;

std::unexpected<IoError> cancelled() { return std::unexpected(IoError(IoKind::Interrupted, "cancelled")); }

Bytes read_disk(const std::filesystem::path& path, uint64_t start, uint64_t limit, const CancelFlag& cancel) {
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one; regular files ignore it.
    int fd;
    // A signal can interrupt the open before it finishes; that is no failure of the file, so the
    // open is tried again.
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    codecs::io::File file(fd);
    struct stat status {};
    // The status comes from the open descriptor, not the path, so the type checked is that of the
    // very file read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(IoError(IoKind::InvalidInput, "not a regular file"));

    std::vector<uint8_t> bytes;
    uint64_t size = uint64_t(status.st_size);
    // This also keeps size - start below from wrapping around. The size only guides the
    // reservation: the loop stops at limit or at a read of zero bytes, so a file that grows or
    // shrinks meanwhile is read as it then is.
    if (start >= size) return bytes;
    bytes.reserve(size_t(std::min(limit, size - start)));
    uint64_t at = start;
    while (bytes.size() < limit) {
        if (cancel.is_set()) return cancelled();
        size_t have = bytes.size();
        // The vector grows by a whole chunk and is cut back to what arrived. With a limit of
        // 100000 and full reads the chunks are 65536 and 34464 bytes.
        bytes.resize(have + size_t(std::min<uint64_t>(READ_CHUNK, limit - have)));
        auto got = file.pread(std::span(bytes).subspan(have), at);
        if (!got) return std::unexpected(got.error());
        bytes.resize(have + *got);
        if (*got == 0) break;
        at += *got;
    }
    return bytes;
}

// Reads chunks from the entry until limit bytes or its end; with keep false the bytes are dropped
// (skipping to the start offset). Gives whether the entry ended first.
std::expected<bool, IoError> pump(codecs::io::Reader& reader, uint64_t limit, bool keep, std::vector<uint8_t>& bytes,
                                  const CancelFlag& cancel) {
    std::vector<uint8_t> discard(keep ? 0 : READ_CHUNK);
    uint64_t done = 0;
    while (done < limit) {
        if (cancel.is_set()) return cancelled();
        size_t want = size_t(std::min<uint64_t>(READ_CHUNK, limit - done));
        std::span<uint8_t> out;
        if (keep) {
            bytes.resize(bytes.size() + want);
            out = std::span(bytes).last(want);
        } else {
            out = std::span(discard).first(want);
        }
        auto got = reader.read(out);
        if (!got) return std::unexpected(got.error());
        // Takes back the unused tail of a short read: with 65536 wanted and 1000 read, the vector
        // ends up 1000 bytes longer than before.
        if (keep) bytes.resize(bytes.size() - want + *got);
        if (*got == 0) return true;
        done += *got;
    }
    // Also reached when the entry ends exactly at limit, since only a read of zero bytes shows the
    // end. After such a skip the next pump finds the end and adds nothing.
    return false;
}

Bytes read_entry(const EntrySource& entry, uint64_t start, uint64_t limit, const CancelFlag& cancel) {
    if (!entry.archive || !entry.archive->archive.backend)
        return std::unexpected(IoError(IoKind::InvalidInput, "the archive is not open"));
    arkiv::OpContext context = arkiv::OpContext::create();
    // Sharing the control lets CancelFlag::set reach an operation inside the backend, where the
    // checks between chunks cannot run.
    context.control = cancel.control();
    if (entry.password) context.prompter = std::make_shared<arkiv::PresetPassword>(*entry.password);

    std::vector<uint8_t> bytes;
    // Held for the opening and for every read of the stream. The stream is declared later, so it
    // is destroyed before the mutex is released.
    std::lock_guard lock(entry.archive->mutex);
    // Waiting for the mutex can take long, so a cancel set in the meantime is noticed before the
    // entry is opened.
    if (cancel.is_set()) return cancelled();
    auto stream = entry.archive->archive.backend->open_entry(entry.index, context);
    if (!stream) return std::unexpected(stream.error().into_io());
    if (start > 0) {
        auto ended = pump(**stream, start, false, bytes, cancel);
        if (!ended) return std::unexpected(ended.error());
        if (*ended) return bytes;
    }
    if (auto ended = pump(**stream, limit, true, bytes, cancel); !ended) return std::unexpected(ended.error());
    return bytes;
}

}  // namespace

Bytes read_region(const ItemSource& source, uint64_t start, uint64_t limit, const CancelFlag& cancel) {
    if (const auto* disk = std::get_if<DiskSource>(&source)) return read_disk(disk->path, start, limit, cancel);
    return read_entry(std::get<EntrySource>(source), start, limit, cancel);
}

}  // namespace vitrine::thumbs
