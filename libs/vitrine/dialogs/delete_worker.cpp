/*
 * Deletes a list of paths on a detached thread, either through the system's trash or for good, and
 * sends one report back to the window that asked. The permanent way opens the parent of each path,
 * then empties folders depth first through directory descriptors, so names are resolved relative
 * to a folder already open. Errors travel upwards as text, and the first one ends the work; what
 * was removed before it stays removed.
 */
#include "vitrine/dialogs/delete_worker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "osbridge/trash.hpp"
#include "vitrine/host/context.hpp"

namespace vitrine::dialogs {

namespace {

namespace fs = std::filesystem;

// The number is passed in because errno may change with the next system call; callers read it
// right after the failure.
std::string errno_text(int number) { return std::error_code(number, std::system_category()).message(); }

// Owns a descriptor.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor number twice, and by then the number might belong to
    // another open file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Returns a negative value with errno set on failure. O_NOFOLLOW makes the open fail when the name
// is a symbolic link; an open interrupted by a signal is tried again.
int open_folder_at(int parent, const char* name) {
    int fd;
    do fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Empties the folder open at `folder` (the descriptor is taken over): folders are entered only
// through O_NOFOLLOW descriptors, everything else is unlinked as it is.
std::expected<void, std::string> empty_folder(int folder) {
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        // Saved before close, which may overwrite errno. After a failed fdopendir the descriptor
        // still belongs to this function; after a successful one closedir closes it.
        int number = errno;
        ::close(folder);
        return std::unexpected(errno_text(number));
    }
    std::expected<void, std::string> result;
    while (result) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        dirent* item = ::readdir(listing);
        if (item == nullptr) {
            if (errno != 0) result = std::unexpected(errno_text(errno));
            break;
        }
        std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat facts {};
        if (::fstatat(::dirfd(listing), item->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
            result = std::unexpected(errno_text(errno));
            break;
        }
        if (S_ISDIR(facts.st_mode)) {
            int child = open_folder_at(::dirfd(listing), item->d_name);
            if (child < 0) {
                result = std::unexpected(errno_text(errno));
                break;
            }
            // The child closes its own descriptor, while this level's stays open, so a tree ten
            // folders deep holds ten listings at its deepest point. The folder itself goes only
            // once it is empty.
            result = empty_folder(child);
            if (result && ::unlinkat(::dirfd(listing), item->d_name, AT_REMOVEDIR) != 0)
                result = std::unexpected(errno_text(errno));
        } else if (::unlinkat(::dirfd(listing), item->d_name, 0) != 0) {
            result = std::unexpected(errno_text(errno));
        }
    }
    ::closedir(listing);
    return result;
}

}  // namespace

std::expected<void, std::string> remove_permanently(const fs::path& path) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) return std::unexpected(errno_text(errno));
    fs::path parent_path = path.parent_path();
    fs::path name = path.filename();
    // A path ending in a slash has an empty filename, as has the root, and is refused with the
    // text for EINVAL.
    if (name.empty() || name == "." || name == "..") return std::unexpected(errno_text(EINVAL));
    // A bare name such as "notes.txt" has no parent path, so the current folder is opened instead.
    Fd parent(::open(parent_path.empty() ? "." : parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return std::unexpected(errno_text(errno));
    if (!S_ISDIR(facts.st_mode)) {
        if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return std::unexpected(errno_text(errno));
        return {};
    }
    // A plain int and not an Fd, since empty_folder takes the descriptor over and closes it on
    // each of its ways out.
    int folder = open_folder_at(parent.get(), name.c_str());
    if (folder < 0) return std::unexpected(errno_text(errno));
    if (auto emptied = empty_folder(folder); !emptied) return emptied;
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<void, std::string> remove_all_permanently(const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths)
        if (auto removed = remove_permanently(path); !removed) return removed;
    return {};
}

void delete_files_worker(DiskDeletion deletion, codecs::Sender<viewer::WindowEvent> window) {
    std::expected<void, std::string> outcome;
    if (deletion.permanent) {
        outcome = remove_all_permanently(deletion.paths);
    } else if (auto trashed = osbridge::move_to_trash(deletion.paths); !trashed) {
        outcome = std::unexpected(std::move(trashed.error().message));
    }
    viewer::DiskDeleted report{.permanent = deletion.permanent};
    // Success reports the count carried by the request, not a number counted while deleting.
    if (outcome) report.result = deletion.count;
    else report.result = std::move(outcome.error());
    // A window closed meanwhile drops the report; the deletion stands.
    if (window.send(std::move(report))) host::request_repaint();
}

void start_delete_files(DiskDeletion deletion, codecs::Sender<viewer::WindowEvent> window) {
    // The request and the sender are moved into the thread, so it refers to nothing of the
    // caller's and may outlive it.
    std::thread(delete_files_worker, std::move(deletion), std::move(window)).detach();
}

}  // namespace vitrine::dialogs
