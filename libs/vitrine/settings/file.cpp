#include "vitrine/settings/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

#include "codecs/io.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "osbridge/paths.hpp"
#include "vitrine/settings/writer.hpp"

namespace vitrine::settings {

namespace fs = std::filesystem;
using codecs::io::File;
using codecs::io::IoError;

namespace {

// Far above any real settings file; a larger one is not read into memory at start-up.
constexpr uint64_t MAX_FILE_BYTES = 16u << 20;

std::unexpected<std::string> os_error(int err) { return std::unexpected(IoError::from_errno(err).display()); }

std::expected<File, std::string> open_retrying(const fs::path& path, int flags, mode_t mode = 0) {
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return File(fd);
        if (errno != EINTR) return os_error(errno);
    }
}

std::expected<std::string, std::string> read_text(const fs::path& path) {
    // Non-blocking, so that a FIFO put in the file's place cannot stall start-up; it is refused below.
    ZK_TRY(file, open_retrying(path, O_RDONLY | O_NONBLOCK));
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    if (uint64_t(st.st_size) > MAX_FILE_BYTES) return std::unexpected(std::string("file too large"));
    std::string text;
    uint8_t buf[16384];
    for (;;) {
        auto n = file.read(buf);
        if (!n) return std::unexpected(n.error().display());
        if (*n == 0) break;
        if (text.size() + *n > MAX_FILE_BYTES) return std::unexpected(std::string("file too large"));
        text.append(reinterpret_cast<const char*>(buf), *n);
    }
    if (!codecs::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

std::expected<void, std::string> fsync_fd(const File& file) {
    while (::fsync(file.fd()) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return {};
}

// Moves aside a settings file that is there but does not load, so the save cannot destroy it.
std::expected<void, std::string> keep_damaged(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)) || read_file(path)) return {};
    fs::path kept = path;
    kept.replace_extension("toml.invalid");
    if (::rename(path.c_str(), kept.c_str()) != 0) return os_error(errno);
    return {};
}

}  // namespace

std::expected<Settings, std::string> read_file(const fs::path& path) {
    ZK_TRY(text, read_text(path));
    return Settings::load(text);
}

Settings load_or_defaults(const std::optional<fs::path>& path) {
    if (!path) return {};
    auto loaded = read_file(*path);
    return loaded ? std::move(*loaded) : Settings{};
}

std::expected<void, std::string> write_file(const Settings& settings, const std::optional<fs::path>& path) {
    if (!path) return std::unexpected(std::string("no config directory"));
    fs::path folder = path->parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::create_directories(folder, ec) && ec) return os_error(ec.value());
    ZK_TRY(text, to_document(settings));

    fs::path temp = *path;
    temp.replace_extension("toml.tmp");
    // A leftover from an earlier failed save goes; the new one is created afresh, never through a link.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    {
        ZK_TRY(file, open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
        auto written = file.write_all(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (!written) return std::unexpected(written.error().display());
        // On the disk before the rename, so that a crash leaves the old file or the new one whole.
        ZK_CHECK(fsync_fd(file));
        if (::close(file.release()) != 0) return os_error(errno);
    }
    ZK_CHECK(keep_damaged(*path));
    if (::rename(temp.c_str(), path->c_str()) != 0) return os_error(errno);
    // The rename itself is durable only once the folder is flushed. A folder that cannot be opened
    // for reading is still written to; only a failing flush is reported.
    if (auto dir = open_retrying(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY)) {
        ZK_CHECK(fsync_fd(*dir));
    }
    return {};
}

void save_to(const Settings& settings, const std::optional<fs::path>& path, std::optional<std::string>& pending_error) {
    auto saved = write_file(settings, path);
    if (!saved) pending_error = "Could not save settings: " + saved.error();
}

void Settings::save(std::optional<std::string>& pending_error) const {
    save_to(*this, osbridge::paths::settings_file(), pending_error);
}

}  // namespace vitrine::settings
