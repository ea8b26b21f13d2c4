/*
 * Turns archive entry names into relative paths and writes folders and files there. A name goes
 * through sanitize_path first, then join puts the destination in front, and write_file or
 * create_folders acts on the result. The identity from identify_own_file travels into write_file,
 * which compares it with what already stands at the target.
 */
#include "paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace sfx {

using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

std::optional<std::string> sanitize_path(const std::string& name) {
    std::string out;
    size_t start = 0;
    // The loop runs one step past the end so that the last segment is flushed like the others.
    // "/a//./b\c" gives "a/b/c", while "a/../b" is refused outright rather than resolved.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        std::string seg = name.substr(start, i - start);
        start = i + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == ".." || seg.find(':') != std::string::npos || seg.find('\0') != std::string::npos) return std::nullopt;
        if (!out.empty()) out += '/';
        out += seg;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string first_component(const std::string& safe_path) { return safe_path.substr(0, safe_path.find('/')); }

std::string join(const std::string& dest, const std::string& safe_path) {
    if (dest.empty()) return safe_path;
    return dest.back() == '/' ? dest + safe_path : dest + "/" + safe_path;
}

OwnFile identify_own_file(const std::string& own_path) {
    struct stat st {};
    // If this fails, known stays false and write_file leaves out its comparison.
    if (::stat(own_path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

IoResult<void> create_folders(const std::string& path) {
    if (path.empty()) return {};
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        pos = next + 1;
        if (partial.empty() || partial == "." || partial == "..") continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
    }
    // mkdir also reports EEXIST for a plain file of that name, so the type of the final path is
    // looked up here.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
    return {};
}

IoResult<void> write_file(const std::string& target, codecs::io::Reader& data, bool has_mode, uint32_t mode,
                          const OwnFile& own) {
    auto slash = target.rfind('/');
    if (slash != std::string::npos && slash > 0)
        if (auto r = create_folders(target.substr(0, slash)); !r) return r;

    auto in_the_way = [&] { return std::unexpected(IoError(IoKind::AlreadyExists, target + " is in the way")); };
    struct stat st {};
    // lstat looks at a link itself, not at what it points to. An existing regular file passes and
    // is truncated below.
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return in_the_way();
        // The stub runs from this very file: replacing it would destroy the running program.
        if (own.known && st.st_dev == own.device && st.st_ino == own.inode) return in_the_way();
    }
    int fd;
    do {
        // O_NOFOLLOW: a link planted after the look above is refused, not followed.
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) return in_the_way();
        return std::unexpected(IoError::from_errno(errno));
    }
    codecs::io::File file(fd);
    std::vector<uint8_t> buf(8192);
    for (;;) {
        auto n = data.read(buf);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) break;
        if (auto w = file.write_all({buf.data(), *n}); !w) return w;
    }
    // fchmod ignores the umask that applied to open's 0666, so a stored 0100755 ends as exactly
    // 0755. Without a stored mode, an existing file keeps its permissions.
    if (has_mode && ::fchmod(fd, mode & 0777) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace sfx
