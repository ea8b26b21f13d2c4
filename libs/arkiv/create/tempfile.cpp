/*
 * Creates uniquely named files and folders, and moves finished work into place without replacing
 * what is there. The create functions draw names from random_name until the system accepts one, so
 * exclusive creation, not a check beforehand, decides who owns a name. Failures come back as
 * IoError values built from errno. For a durable result a caller runs sync_file on the contents,
 * then rename_noreplace, then sync_folder on the destination's folder.
 */
#include "arkiv/create/tempfile.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

namespace arkiv::create {
namespace fs = std::filesystem;
using codecs::io::File;
using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

namespace {

// Enough draws that only a folder filling with our own names makes creation give up.
constexpr int NAME_ATTEMPTS = 1 << 16;

}  // namespace

std::string random_name(std::string_view prefix) {
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each thread seeds its own generator, so concurrent calls need no lock. Six draws from 62
    // characters give about 57 billion names per prefix.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, ALPHABET.size() - 1);
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += ALPHABET[pick(generator)];
    return name;
}

fs::path parent_folder(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

IoResult<void> check_no_nul(const fs::path& path) {
    // c_str() ends at the first NUL, so without this test a system call would act on a shorter
    // path than the one given.
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(IoError::from_errno(EINVAL));
    return {};
}

IoResult<UniqueFile> create_unique_file(const fs::path& folder, std::string_view prefix, unsigned mode) {
    if (auto ok = check_no_nul(folder); !ok) return std::unexpected(ok.error());
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        fs::path path = folder / random_name(prefix);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFile{std::move(path), File(fd)};
        // EINTR uses up an attempt like a taken name does; any other error would repeat with every
        // name, so it ends the loop at once.
        if (errno != EEXIST && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
    return std::unexpected(IoError::from_errno(EEXIST));
}

IoResult<fs::path> create_unique_folder(const fs::path& parent, std::string_view prefix) {
    if (auto ok = check_no_nul(parent); !ok) return std::unexpected(ok.error());
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        fs::path path = parent / random_name(prefix);
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        // mkdir applies the umask, which can only take bits away; make sure nothing else is there.
        struct stat st {};
        // lstat does not follow links, so a symbolic link put in the folder's place fails the
        // S_ISDIR test below.
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
            return std::unexpected(
                IoError(IoKind::PermissionDenied, fmt::format("{} is not a private folder", path.string())));
        return path;
    }
    return std::unexpected(IoError::from_errno(EEXIST));
}

IoError already_exists(const fs::path& path) {
    return IoError(IoKind::AlreadyExists, fmt::format("{} already exists", path.string()));
}

bool name_taken(const fs::path& path) {
    struct stat st {};
    // Any lstat failure except ENOENT counts as taken, so a path that cannot be examined is not
    // reported as free.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

IoResult<void> rename_noreplace(const fs::path& from, const fs::path& to) {
    if (auto ok = check_no_nul(from); !ok) return ok;
    if (auto ok = check_no_nul(to); !ok) return ok;
#if defined(__APPLE__)
    int rc = ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL);
    bool unsupported = rc != 0 && (errno == ENOTSUP || errno == EINVAL);
#else
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    bool unsupported = rc != 0 && (errno == EINVAL || errno == ENOSYS);
#endif
    if (unsupported) {
        // A file system without the flag: a hard link refuses an existing name just as well.
        rc = ::link(from.c_str(), to.c_str());
        // The old name goes only after the link exists, so the file has at least one name
        // throughout.
        if (rc == 0) ::unlink(from.c_str());
    }
    if (rc == 0) return {};
    // errno comes from the last call that failed: the rename, or the link when the fallback ran.
    if (errno == EEXIST) return std::unexpected(already_exists(to));
    return std::unexpected(IoError::from_errno(errno));
}

IoResult<void> sync_file(const File& file) {
    while (::fsync(file.fd()) != 0)
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    return {};
}

IoResult<void> sync_folder(const fs::path& folder) {
    int fd = -1;
    do fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return sync_file(File(fd));
}

}  // namespace arkiv::create
