/*
 * Replaces an archive by writing a new file next to it and renaming that over the old one.
 * LockedArchive holds the existing archive under a shared lock, temp_file_beside makes the output,
 * and commit sets its permissions, syncs it, names it if needed and renames it. Until that rename
 * the old archive is untouched, and a TempOutput dropped earlier removes any name it has. Files
 * are created without a name where the file system allows it, otherwise under a random one.
 */
#include "arkiv/update/output.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "arkiv/create/staged.hpp"
#include "arkiv/create/tempfile.hpp"
#include "arkiv/update/fault.hpp"

namespace arkiv::update {
namespace fs = std::filesystem;
using codecs::io::File;
using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

#ifdef ZARNIK_UPDATE_FAULTS
void fault_point(const char* point) {
    const char* wanted = std::getenv("ZARNIK_UPDATE_FAULT");
    // _exit runs no destructors or exit handlers, so temporary files stay behind just as after a
    // kill.
    if (wanted && std::strcmp(wanted, point) == 0) ::_exit(77);
}
#endif

namespace {

constexpr int NAME_ATTEMPTS = 1 << 16;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The file systems that cannot make unnamed files say so with one of these.
bool no_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT; }

// O_TMPFILE takes the folder, not a file name. Such a file vanishes with its last descriptor
// unless it is linked first, so a crash leaves nothing to tidy up.
IoResult<File> unnamed_file(const fs::path& folder) {
    if (auto ok = create::check_no_nul(folder); !ok) return std::unexpected(ok.error());
    int fd = open_retrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return File(fd);
    return std::unexpected(IoError::from_errno(errno));
}

// Gives an unnamed file a hidden name in its folder.
IoResult<fs::path> link_unnamed(const File& file, const fs::path& folder) {
    const std::string self = fmt::format("/proc/self/fd/{}", file.fd());
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        fs::path path = folder / create::random_name(".tmp");
        // linkat does not overwrite, so a name already taken shows as EEXIST and another random
        // one is tried. The /proc link must be followed to reach the open file itself.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return path;
        if (errno == EEXIST) continue;
        // ENOENT can mean that /proc is not mounted; linking straight from the descriptor does not
        // need it.
        if (errno == ENOENT && ::linkat(file.fd(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return path;
        return std::unexpected(IoError::from_errno(errno));
    }
    return std::unexpected(IoError::from_errno(EEXIST));
}

}  // namespace

Result<LockedArchive> LockedArchive::open(const fs::path& path) {
    if (auto ok = create::check_no_nul(path); !ok) return fail(Error::io(ok.error()));
    int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::io(IoError::from_errno(errno)));
    File file(fd);
    int locked;
    // A shared lock lets several readers in together but is refused while someone holds an
    // exclusive one. LOCK_NB makes that an immediate error instead of a wait.
    do locked = ::flock(fd, LOCK_SH | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK)
            return fail(Error::io(IoError(IoKind::Other, fmt::format("{} is in use by another program", path.string()))));
        return fail(Error::io(IoError::from_errno(errno)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::io(IoError::from_errno(errno)));
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    return LockedArchive(std::move(file), st.st_mode & 07777, uint64_t(st.st_size));
}

TempOutput::~TempOutput() {
    if (path_) ::unlink(path_->c_str());
}

Result<TempOutput> temp_file_beside(const fs::path& archive) {
    // The output has to be in the archive's own folder because rename cannot move a file between
    // file systems.
    const fs::path folder = create::parent_folder(archive);
    std::optional<fs::path> named;
    auto file = unnamed_file(folder);
    if (!file) {
        if (!no_unnamed_files(file.error().os_error())) return fail(Error::io(file.error()));
        auto unique = create::create_unique_file(folder, ".tmp", 0600);
        if (!unique) return fail(Error::io(unique.error()));
        named = std::move(unique->path);
        file = std::move(unique->file);
    }
    // A second descriptor shares the file position, so the sink and the raw copies follow each other.
    int second = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    if (second < 0) {
        // No TempOutput exists yet whose destructor would remove the name, so it is removed here.
        if (named) ::unlink(named->c_str());
        return fail(Error::io(IoError::from_errno(errno)));
    }
    auto writer = std::make_unique<create::FileSeekWriter>(File(second));
    return TempOutput(std::move(*file), std::move(writer), folder, std::move(named));
}

Result<uint64_t> TempOutput::commit(const fs::path& archive, mode_t permissions) && {
    if (auto ok = create::check_no_nul(archive); !ok) return fail(Error::io(ok.error()));
    auto size = file_.size();
    if (!size) return fail(Error::io(size.error()));
    if (::fchmod(file_.fd(), permissions) != 0) return fail(Error::io(IoError::from_errno(errno)));
    // The contents must reach the disk before the rename, or a power loss could leave the
    // archive's name on an incomplete file. The permissions are set earlier still, so the file
    // never appears under that name with its private 0600 mode.
    if (auto ok = create::sync_file(file_); !ok) return fail(Error::io(ok.error()));
    fault_point("before-rename");
    if (!path_) {
        auto linked = link_unnamed(file_, folder_);
        if (!linked) return fail(Error::io(linked.error()));
        // Stored before the rename so that, if it fails, the destructor removes the linked name.
        path_ = std::move(*linked);
    }
    if (::rename(path_->c_str(), archive.c_str()) != 0) return fail(Error::io(IoError::from_errno(errno)));
    // The temporary name is gone after the rename, so the destructor must not unlink it.
    path_.reset();
    // Syncing the folder makes the rename itself durable. An error from here on comes when the new
    // archive is already in place.
    if (auto ok = create::sync_folder(folder_); !ok) return fail(Error::io(ok.error()));
    return *size;
}

IoResult<File> scratch_file(const fs::path& folder) {
    auto file = unnamed_file(folder);
    // Only errors meaning that unnamed files are unsupported lead to the named fallback; others,
    // such as a full disk, go back to the caller. The fallback drops its name at once, and the
    // open descriptor keeps the file usable.
    if (file || !no_unnamed_files(file.error().os_error())) return file;
    auto unique = create::create_unique_file(folder, ".tmp", 0600);
    if (!unique) return std::unexpected(unique.error());
    ::unlink(unique->path.c_str());
    return std::move(unique->file);
}

}  // namespace arkiv::update
