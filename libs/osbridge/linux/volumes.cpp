// Linux: the mounts from /proc/self/mountinfo, their sizes from statvfs, and the removable flag of
// their block device from sysfs.
#include "osbridge/linux/volumes.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace osbridge::volumes {

namespace fs = std::filesystem;

namespace linux_rules {

namespace {

// mountinfo writes blank, tab, newline and backslash in names as three octal digits after "\".
std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            // The digits are base 8, so they shift by 6, 3 and 0 bits: "\040" gives 0 << 6 | 4 <<
            // 3 | 0 = 32, a blank. A backslash without three such digits after it is kept as it
            // stands.
            out.push_back(char((field[i + 1] - '0') << 6 | (field[i + 2] - '0') << 3 | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// Empty fields are dropped, so a run of blanks separates like a single one. The views point into
// the line and are valid only as long as its text.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// Both halves must be digits to their last character: "8:1" gives 8 and 1, while "8:", ":1" and
// "8:1x" fail. On failure major may already have been written.
bool parse_device_numbers(std::string_view text, unsigned& major, unsigned& minor) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto number = [](std::string_view digits, unsigned& out) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return ec == std::errc{} && end == digits.data() + digits.size() && !digits.empty();
    };
    return number(text.substr(0, colon), major) && number(text.substr(colon + 1), minor);
}

}  // namespace

std::vector<MountInfo> parse_mountinfo(std::string_view text) {
    std::vector<MountInfo> mounts;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, ...
        auto fields = fields_of(line);
        auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // Six fields must stand before the "-", and the type and source after it. Without a "-",
        // separator is the end and the last test drops the line. The number of optional fields
        // varies, so type and source are read relative to separator, not by a fixed index.
        if (fields.size() < 6 || separator - fields.begin() < 6 || fields.end() - separator < 3) continue;
        MountInfo mount;
        if (!parse_device_numbers(fields[2], mount.major, mount.minor)) continue;
        mount.mount_path = unescaped(fields[4]);
        mount.file_system = unescaped(separator[1]);
        mount.device = unescaped(separator[2]);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

}  // namespace linux_rules

namespace {

// Reads to the end without relying on the file size, which /proc reports as 0. A file that cannot
// be opened gives an empty string, which removable() takes as no answer.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// sysfs keeps the flag on the disk; a partition's folder lies inside its disk's.
bool removable(unsigned major, unsigned minor) {
    fs::path device = fs::path("/sys/dev/block") / (std::to_string(major) + ":" + std::to_string(minor));
    // For a partition such as 8:1 the first file is absent and the second is its disk's: the
    // system follows the link 8:1 before it applies "..".
    for (const fs::path& flag : {device / "removable", device / ".." / "removable"}) {
        std::string value = read_text(flag);
        if (!value.empty()) return value[0] == '1';
    }
    return false;
}

}  // namespace

std::vector<Volume> list_volumes() {
    std::vector<Mount> mounts;
    for (auto& info : linux_rules::parse_mountinfo(read_text("/proc/self/mountinfo"))) {
        struct statvfs sizes {};
        // A mount whose sizes cannot be read is left out. The call has to come before mount_path
        // is moved from below.
        if (::statvfs(info.mount_path.c_str(), &sizes) != 0) continue;
        // Block counts are in units of f_frsize and widened before the product: 1000 blocks of
        // 4096 give 4096000 bytes. f_bavail leaves out the blocks reserved for root.
        mounts.push_back(Mount{.device = std::move(info.device),
                               .file_system = std::move(info.file_system),
                               .mount_path = std::move(info.mount_path),
                               .removable = removable(info.major, info.minor),
                               .total_bytes = uint64_t(sizes.f_blocks) * sizes.f_frsize,
                               .available_bytes = uint64_t(sizes.f_bavail) * sizes.f_frsize});
    }
    return volumes_from(std::move(mounts));
}

}  // namespace osbridge::volumes
