/*
 * Two independent views meet only in the part files on disk. Storage keeps tables with one entry
 * per part under the same index, plus one closing offset in starts_; open fills them, truncate
 * walks them backwards, and an fds_ entry of -1 takes a part out of further cutting. StorageReader
 * has its own descriptors and finds the part for a position by binary search over the handle's
 * start offsets. A cut therefore reaches a reader as a missing or short file, which it fills with
 * zeros, so the logical length stays the same throughout.
 */
#include "arkiv/shrink/storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "arkiv/shrink/fault.hpp"

namespace arkiv::shrink::storage {
using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

std::vector<uint64_t> part_starts(const std::vector<uint64_t>& lengths) {
    std::vector<uint64_t> starts{0};
    for (uint64_t len : lengths) starts.push_back(starts.back() + len);
    return starts;
}

Storage::Storage(Storage&& o) noexcept
    : paths_(std::move(o.paths_)), starts_(std::move(o.starts_)), fds_(std::move(o.fds_)),
      identities_(std::move(o.identities_)) {
    // The destructor closes whatever fds_ still lists, so the moved-from object must list nothing,
    // or both objects would close the same descriptors.
    o.fds_.clear();
}

Storage& Storage::operator=(Storage&& o) noexcept {
    if (this != &o) {
        // The descriptors held so far must be closed before their numbers are overwritten, or they
        // and their locks would leak. The self check above keeps an object from closing its own
        // files here.
        close_all();
        paths_ = std::move(o.paths_);
        starts_ = std::move(o.starts_);
        fds_ = std::move(o.fds_);
        identities_ = std::move(o.identities_);
        o.fds_.clear();
    }
    return *this;
}

Storage::~Storage() { close_all(); }

void Storage::close_all() {
    // Each slot is set to -1 as it is closed, so calling close() and then running the destructor
    // closes nothing twice.
    for (int& fd : fds_)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

IoResult<Storage> Storage::open(const std::vector<std::filesystem::path>& paths, const std::vector<uint64_t>& lengths) {
    Storage s;
    s.paths_ = paths;
    s.starts_ = part_starts(lengths);
    // truncate and holds_below read starts_[i + 1], so there must be one offset more than there
    // are paths. Three paths with lengths {100, 50} give {0, 100, 150, 150}: the third part counts
    // as empty.
    s.starts_.resize(paths.size() + 1, s.starts_.back());
    for (const auto& path : paths) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) {
            int err = errno;
            if (err != ENOENT) return std::unexpected(IoError::from_errno(err));
            // A missing part still takes a slot in both tables, which keeps the indexes in step
            // with paths_.
            s.fds_.push_back(-1);
            s.identities_.push_back({});
            continue;
        }
        int locked;
        do locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            // errno is saved first because close may change it. This descriptor is not in fds_
            // yet, so it is closed by hand; the earlier ones go with s when the function returns.
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return std::unexpected(IoError(IoKind::Other, fmt::format("{} is in use by another program", path.string())));
            return std::unexpected(IoError::from_errno(err));
        }
        struct stat st{};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(IoError::from_errno(err));
        }
        s.fds_.push_back(fd);
        s.identities_.push_back({st.st_dev, st.st_ino});
    }
    return s;
}

// Compares device and inode of what the path names now with those recorded at open. lstat looks at
// the name itself, so a symbolic link put there does not pass for the file it points to. A name
// that no longer exists is accepted, as there is nothing to damage.
IoResult<void> Storage::check_identity(size_t i) const {
    struct stat st{};
    if (::lstat(paths_[i].c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(IoError::from_errno(errno));
    }
    if (fds_[i] < 0 || st.st_dev != identities_[i].device || st.st_ino != identities_[i].inode)
        return std::unexpected(IoError(IoKind::Other, "archive file was replaced"));
    return {};
}

IoResult<void> Storage::truncate(uint64_t length) {
    // Going from the last part down means an interrupted run leaves a gapless beginning of the
    // archive. With starts {0, 100, 200, 300} and length 150, part 2 is removed, part 1 is cut to
    // 50 bytes and part 0 is left alone.
    for (size_t i = paths_.size(); i-- > 0;) {
        if (starts_[i] >= length) {
            if (fds_[i] < 0) {
                // Gone before this run: whatever now has its name is not ours to remove.
                continue;
            }
            if (auto r = check_identity(i); !r) return r;
            ::close(std::exchange(fds_[i], -1));
            if (::unlink(paths_[i].c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
        } else if (length < starts_[i + 1]) {
            if (fds_[i] < 0) continue;
            if (auto r = check_identity(i); !r) return r;
            struct stat st{};
            if (::fstat(fds_[i], &st) != 0) return std::unexpected(IoError::from_errno(errno));
            uint64_t keep = length - starts_[i];
            // ftruncate would also extend a file, so one already at or below the wanted size is
            // not touched; this makes repeating a cut harmless.
            if (uint64_t(st.st_size) > keep) {
                int r;
                do r = ::ftruncate(fds_[i], off_t(keep));
                while (r != 0 && errno == EINTR);
                if (r != 0) return std::unexpected(IoError::from_errno(errno));
            }
        }
        fault_point("cutting");
    }
    return {};
}

bool Storage::holds_below(uint64_t cut) const {
    for (size_t i = 0; i < paths_.size(); ++i) {
        if (starts_[i] >= cut) break;
        if (fds_[i] < 0) return false;
        struct stat st{};
        if (::fstat(fds_[i], &st) != 0) return false;
        // With starts {0, 100, 200} and cut 150, part 0 must hold 100 bytes and part 1 only 50;
        // part 2 starts above the cut and is not looked at.
        if (uint64_t(st.st_size) < std::min(cut, starts_[i + 1]) - starts_[i]) return false;
    }
    return true;
}

StorageReader::StorageReader(std::shared_ptr<const StorageHandle> handle)
    : handle_(std::move(handle)), files_(handle_->parts.size()), tried_(handle_->parts.size(), false) {}

IoResult<size_t> StorageReader::read(std::span<uint8_t> out) {
    const auto& h = *handle_;
    if (out.empty() || pos_ >= h.logical_length()) return size_t(0);
    if (pos_ >= h.tail_start) {
        size_t n = size_t(std::min<uint64_t>(out.size(), h.logical_length() - pos_));
        std::memcpy(out.data(), h.tail.data() + (pos_ - h.tail_start), n);
        pos_ += n;
        return n;
    }
    // The last part starting at or before the position; it ends where the next one starts (the last
    // one at the saved tail, which the journal checks lies within the parts).
    auto it = std::upper_bound(h.parts.begin(), h.parts.end(), pos_,
                               [](uint64_t p, const StorageHandle::Part& part) { return p < part.start; });
    size_t index = size_t(it - h.parts.begin());
    // upper_bound gives the part after the wanted one, whose start is the end of the range. For
    // starts 0, 100, 200 and position 150 it gives index 2, so the read stops at 200 and the bytes
    // come from part 1 at offset 50.
    uint64_t part_end = index < h.parts.size() ? std::min(h.parts[index].start, h.tail_start) : h.tail_start;
    size_t want = size_t(std::min<uint64_t>(out.size(), part_end - pos_));
    if (index == 0) {
        // Below the first part (no parts at all): nothing holds these bytes.
        std::memset(out.data(), 0, want);
        pos_ += want;
        return want;
    }
    --index;
    if (!tried_[index]) {
        auto file = codecs::io::File::open_read(h.parts[index].path.native());
        // Only a missing file is remembered as tried. Another error is returned with tried_ still
        // false, so the next read opens the part again.
        if (!file && file.error().os_error() != ENOENT) return std::unexpected(file.error());
        tried_[index] = true;
        if (file) files_[index] = std::move(*file);
    }
    size_t got = 0;
    if (files_[index]) {
        auto r = files_[index]->pread(out.first(want), pos_ - h.parts[index].start);
        if (!r) return r;
        got = *r;
    }
    // A return of 0 would look like the end of the stream, so zeros stand in up to the part's end.
    // A part cut in mid-range first gives its remaining bytes, and the next read lands here.
    if (got == 0) {
        // The part is gone or was cut below this point.
        std::memset(out.data(), 0, want);
        got = want;
    }
    pos_ += got;
    return got;
}

IoResult<uint64_t> StorageReader::seek(int64_t offset, codecs::io::Whence whence) {
    auto p = codecs::io::resolve_seek(pos_, handle_->logical_length(), offset, whence);
    // A seek that fails leaves the position as it was.
    if (p) pos_ = *p;
    return p;
}

}  // namespace arkiv::shrink::storage
