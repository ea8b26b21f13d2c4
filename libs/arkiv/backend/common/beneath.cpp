#include "arkiv/backend/common/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#define ARKIV_HAVE_OPENAT2 1
#endif

namespace arkiv::backend::common {

using codecs::io::File;
using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

namespace {

std::unexpected<IoError> errno_fail(int err) { return std::unexpected(IoError::from_errno(err)); }

IoResult<File> dup_folder(const File& folder) {
    int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno_fail(errno);
    return File(fd);
}

// openat that repeats interrupted calls; gives the descriptor or -errno.
int open_at(int dir, const char* name, int flags, mode_t mode = 0) {
    for (;;) {
        int fd = ::openat(dir, name, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd >= 0 ? fd : -errno;
    }
}

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

#ifdef ARKIV_HAVE_OPENAT2
std::atomic<bool> openat2_missing{false};

constexpr int USE_WALK = INT_MIN;

// One call for the whole walk. Gives the descriptor, -errno, or USE_WALK when the kernel cannot do
// it here (too old, filtered, or a concurrent rename made it give up).
int open_beneath(int root, const std::string& rel) {
    if (openat2_missing.load(std::memory_order_relaxed)) return USE_WALK;
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno == EINTR) continue;
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            openat2_missing.store(true, std::memory_order_relaxed);
            return USE_WALK;
        }
        if (errno == EAGAIN) return USE_WALK;
        return -errno;
    }
}
#endif

}  // namespace

void set_walk_only(bool walk_only) {
#ifdef ARKIV_HAVE_OPENAT2
    openat2_missing.store(walk_only, std::memory_order_relaxed);
#else
    (void)walk_only;
#endif
}

std::string errno_text(int err) { return IoError::from_errno(err).display(); }

std::shared_ptr<const Beneath> Beneath::open(const std::filesystem::path& destination) {
    auto b = std::make_shared<Beneath>();
    b->destination_ = destination;
    for (const auto& part : destination) {
        if (part.empty() || part == ".") continue;
        b->destination_components_.push_back(part.string());
    }
    int fd = open_at(AT_FDCWD, destination.empty() ? "." : destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) b->root_ = std::make_shared<const File>(fd);
    else b->open_error_ = -fd;
    return b;
}

std::optional<std::vector<std::string>> Beneath::components_of(const std::filesystem::path& path) const {
    std::vector<std::string> all;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        all.push_back(part.string());
    }
    if (all.size() < destination_components_.size()) return std::nullopt;
    for (size_t i = 0; i < destination_components_.size(); ++i)
        if (all[i] != destination_components_[i]) return std::nullopt;
    all.erase(all.begin(), all.begin() + ptrdiff_t(destination_components_.size()));
    for (const auto& c : all)
        if (c == ".." || c.find('/') != std::string::npos) return std::nullopt;
    return all;
}

// A folder on the way that is a symbolic link is refused by name, not with the bare ELOOP text: the
// user may have made it a link on purpose and needs to know which one stopped the extraction.
std::unexpected<IoError> Beneath::refuse_link(std::span<const std::string> components) const {
    std::filesystem::path path = destination_;
    for (const auto& c : components) {
        path /= c;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) break;
    }
    return codecs::io::io_fail(IoKind::Other, path.string() + " is a symbolic link; not followed");
}

IoResult<File> Beneath::open_below(const File& start, std::span<const std::string> components, size_t done,
                                  bool create) const {
    const auto rest = components.subspan(done);
#ifdef ARKIV_HAVE_OPENAT2
    {
        std::string rel;
        for (const auto& c : rest) {
            if (!rel.empty()) rel += '/';
            rel += c;
        }
        int fd = open_beneath(start.fd(), rel);
        if (fd >= 0) return File(fd);
        if (fd == -ELOOP) return refuse_link(components);
        if (fd != USE_WALK && !(fd == -ENOENT && create)) return errno_fail(-fd);
    }
#endif
    auto current = dup_folder(start);
    if (!current) return current;
    for (const auto& c : rest) {
        int fd = open_at(current->fd(), c.c_str(), FOLDER_FLAGS);
        if (fd == -ENOENT && create) {
            if (::mkdirat(current->fd(), c.c_str(), 0777) != 0 && errno != EEXIST) return errno_fail(errno);
            fd = open_at(current->fd(), c.c_str(), FOLDER_FLAGS);
        }
        if (fd == -ELOOP || fd == -ENOTDIR) {
            // O_DIRECTORY|O_NOFOLLOW on a link gives either, depending on the system.
            struct stat st {};
            if (::fstatat(current->fd(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return refuse_link(components);
        }
        if (fd < 0) return errno_fail(-fd);
        *current = File(fd);
    }
    return current;
}

IoResult<std::shared_ptr<const File>> Beneath::open_folder(std::span<const std::string> components, bool create) const {
    if (!root_) return errno_fail(open_error_ ? open_error_ : EBADF);
    if (components.empty()) return root_;
    std::lock_guard lock(last_mutex_);
    const size_t last = last_components_.size();
    const bool below_last = last_folder_ && last <= components.size() &&
                            std::equal(last_components_.begin(), last_components_.end(), components.begin());
    if (below_last && last == components.size()) return last_folder_;
    IoResult<File> opened = below_last ? open_below(*last_folder_, components, last, create)
                                       : open_below(*root_, components, 0, create);
    // A folder taken away behind the extraction's back is looked for again from the destination.
    if (!opened && below_last) opened = open_below(*root_, components, 0, create);
    if (!opened) return std::unexpected(opened.error());
    last_folder_ = std::make_shared<const File>(std::move(*opened));
    last_components_.assign(components.begin(), components.end());
    return last_folder_;
}

void Beneath::forget_reached() const {
    std::lock_guard lock(last_mutex_);
    last_folder_.reset();
    last_components_.clear();
}

IoResult<Located> Beneath::locate(const std::filesystem::path& path, bool create_parents) const {
    auto parts = components_of(path);
    if (!parts) return codecs::io::io_fail(IoKind::InvalidInput, "path outside the destination");
    if (parts->empty()) {
        auto folder = open_folder({}, false);
        if (!folder) return std::unexpected(folder.error());
        return Located{std::move(*folder), {}};
    }
    auto folder = open_folder(std::span(*parts).first(parts->size() - 1), create_parents);
    if (!folder) return std::unexpected(folder.error());
    return Located{std::move(*folder), parts->back()};
}

IoResult<struct stat> Beneath::status(const std::filesystem::path& path) const {
    auto at = locate(path, false);
    if (!at) return std::unexpected(at.error());
    struct stat st {};
    int rc = at->leaf.empty() ? ::fstat(at->folder->fd(), &st)
                              : ::fstatat(at->folder->fd(), at->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) return errno_fail(errno);
    return st;
}

void Beneath::remove_file(const std::filesystem::path& path) const {
    auto at = locate(path, false);
    if (at && !at->leaf.empty()) ::unlinkat(at->folder->fd(), at->leaf.c_str(), 0);
}

void Beneath::set_modified(const std::filesystem::path& path, Timestamp time) const {
    auto at = locate(path, false);
    if (!at) return;
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(time.seconds), long(time.nanoseconds)}};
    if (at->leaf.empty()) ::futimens(at->folder->fd(), times);
    else ::utimensat(at->folder->fd(), at->leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void Beneath::set_permissions(const std::filesystem::path& path, uint32_t mode) const {
    auto at = locate(path, false);
    if (!at || at->leaf.empty()) return;
    // Opened without following a link and without blocking on a FIFO swapped in; only a regular
    // file gets the bits.
    int fd = open_at(at->folder->fd(), at->leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    File file(fd);
    struct stat st {};
    if (::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(file.fd(), mode_t(mode & 0777));
}

IoResult<File> create_new(const File& folder, const std::string& name, mode_t mode) {
    int fd = open_at(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno_fail(-fd);
    return File(fd);
}

IoResult<File> create_exclusive(const File& folder, const std::string& name, mode_t mode) {
    // The name is normally free: only when something is there is it looked at and removed.
    auto file = create_new(folder, name, mode);
    if (file || file.error().os_error() != EEXIST) return file;
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(folder.fd(), name.c_str(), 0);
    return create_new(folder, name, mode);
}

}  // namespace arkiv::backend::common
