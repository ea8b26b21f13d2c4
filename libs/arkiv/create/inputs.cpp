/*
 * Turns the paths a caller names into a flat list of archive items, and later reads what a writer
 * needs about each one. gather_inputs walks folders with an explicit stack, records links without
 * following them and counts special files instead of listing them. entry_attributes and
 * open_input_file go back to the file system by path, so they see the file as it is at that moment
 * and can fail on one that was gathered successfully.
 */
#include "arkiv/create/inputs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "codecs/try.hpp"
#include "codecs/utf8.hpp"

namespace arkiv::create {
namespace fs = std::filesystem;
using codecs::io::File;
using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

namespace {

std::string lossy(const std::string& bytes) { return codecs::utf8_lossy(bytes); }

// The last component of a source path, trailing "/" and "/." ignored; none for a root, "." or "..".
std::optional<std::string> final_name(const fs::path& path) {
    // "photos/2024/./" loses "/" and then "/.", leaving "photos/2024" and the name "2024". The
    // size limits keep "/" and "/." from being cut to nothing; both end up without a name below.
    std::string text = path.native();
    for (;;) {
        if (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        } else if (text.size() > 2 && text.ends_with("/.")) {
            text.resize(text.size() - 2);
        } else {
            break;
        }
    }
    auto slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
}

std::optional<Timestamp> modified_of(const struct stat& st) {
#ifdef __APPLE__
    const struct timespec& t = st.st_mtimespec;
#else
    const struct timespec& t = st.st_mtim;
#endif
    if (t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) return std::nullopt;
    return Timestamp{int64_t(t.tv_sec), uint32_t(t.tv_nsec)};
}

bool is_special(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode); }

Result<std::vector<std::string>> sorted_children(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return fail(Error::io(IoError::from_errno(errno)));
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        dirent* d = ::readdir(dir);
        if (!d) break;
        std::string_view name = d->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved before closedir, which may overwrite errno.
    int err = errno;
    ::closedir(dir);
    if (err != 0) return fail(Error::io(IoError::from_errno(err)));
    std::sort(names.begin(), names.end());  // char_traits compare bytes as unsigned
    return names;
}

}  // namespace

Result<GatheredInputs> gather_inputs(std::span<const fs::path> paths) {
    GatheredInputs out;
    struct Pending {
        fs::path source;
        std::string name;
    };
    for (const auto& top : paths) {
        auto name = final_name(top);
        if (!name) return fail(Error::unsafe_path(lossy(top.native())));
        // Depth first, children pushed in reverse so that they come off in byte order.
        std::vector<Pending> pending{{top, lossy(*name)}};
        while (!pending.empty()) {
            Pending next = std::move(pending.back());
            pending.pop_back();
            struct stat st {};
            // lstat describes a link itself, so a link to a folder is listed but not entered, and
            // links that form a cycle cannot trap the walk.
            if (::lstat(next.source.c_str(), &st) != 0) return fail(Error::io(IoError::from_errno(errno)));
            if (is_special(st.st_mode)) {
                ++out.skipped;
                continue;
            }
            InputItem item;
            item.kind = S_ISDIR(st.st_mode) ? 1 : S_ISLNK(st.st_mode) ? 2 : 0;
            item.size = item.kind == 0 ? uint64_t(st.st_size) : 0;
            item.modified = modified_of(st);
            // The source keeps the exact bytes needed to reopen the file, while the name is UTF-8
            // with invalid bytes replaced.
            item.source = next.source;
            item.name = next.name;
            out.items.push_back(std::move(item));
            if (!S_ISDIR(st.st_mode)) continue;
            ZK_TRY(children, sorted_children(next.source));
            // A folder comes before its contents: docs holding a (with x inside) and b gives docs,
            // docs/a, docs/a/x, docs/b.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.push_back({next.source / *it, fmt::format("{}/{}", next.name, lossy(*it))});
        }
    }
    return out;
}

Result<EntryAttributes> entry_attributes(const InputItem& item) {
    struct stat st {};
    if (::lstat(item.source.c_str(), &st) != 0) return fail(Error::io(IoError::from_errno(errno)));
    EntryAttributes out;
    uint32_t kind_bit = S_ISDIR(st.st_mode) ? ATTRIBUTE_FOLDER : ATTRIBUTE_ARCHIVE;
    if (item.kind != 2) {
        // The Unix mode fills the upper 16 bits: a regular file with mode 0100644 (0x81A4)
        // contributes 0x81A40000.
        out.word = (uint32_t(st.st_mode) << 16) | ATTRIBUTE_UNIX_MODE | kind_bit;
        return out;
    }
    std::string target(size_t(st.st_size > 0 ? st.st_size : 256), '\0');
    for (;;) {
        ssize_t n = ::readlink(item.source.c_str(), target.data(), target.size());
        if (n < 0) return fail(Error::io(IoError::from_errno(errno)));
        // readlink cuts a long target without an error, so a full buffer proves nothing and only a
        // shorter result is accepted. A 10-byte target with a reported size of 10 fills the first
        // buffer, is read again into 20 bytes and trimmed to 10.
        if (size_t(n) < target.size()) {
            target.resize(size_t(n));
            break;
        }
        target.resize(target.size() * 2);  // the link changed since lstat: read again with room to spare
    }
    std::string text = lossy(target);
    std::replace(text.begin(), text.end(), '\\', '/');
    out.link_target = std::move(text);
    // A fixed link mode is used instead of the one lstat gave, so the word does not depend on the
    // permission bits a system reports for links.
    out.word = (0120777u << 16) | ATTRIBUTE_UNIX_MODE | kind_bit;
    return out;
}

IoResult<File> open_input_file(const fs::path& path, FollowLinks follow) {
    const int no_follow = follow == FollowLinks::No ? O_NOFOLLOW : 0;
    int fd = -1;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
    // below could refuse it.
    do fd = ::open(path.c_str(), O_RDONLY | no_follow | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    File file(fd);
    // The type is taken from the open descriptor, not the path, so it describes the very file that
    // will be read even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode))
        return codecs::io::io_fail(IoKind::InvalidInput, fmt::format("{} is not a regular file", lossy(path.native())));
    // The flag was needed only for the open; it is removed while the other status flags are kept.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(IoError::from_errno(errno));
    return file;
}

}  // namespace arkiv::create
