// The platform-independent parts of dragging out: icon frames, moving a produced item, and the
// text/uri-list both directions of a drag speak.
#include "osbridge/dragout.hpp"

#include <algorithm>
#include <system_error>

#include "osbridge/services.hpp"

namespace osbridge::dragout {

namespace fs = std::filesystem;

IconFrame icon_frame(size_t index, double anchor_x, double anchor_y) {
    // Subtracting 24, half the icon's size, centres item 0 on the anchor. Item 2 has a step of 12,
    // so its origin is anchor_x - 12, anchor_y - 36; from item 4 on the step stays 24.
    double step = 6.0 * double(std::min<size_t>(index, 4));
    return IconFrame{.x = anchor_x - 24 + step, .y = anchor_y - 24 - step};
}

namespace {

std::string failure(const char* what, const fs::path& path, const std::error_code& error) {
    return std::string(what) + " " + path.string() + ": " + error.message();
}

// Stops at the first failure and leaves what it had copied so far in place.
std::expected<void, std::string> copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(from, ec);
    if (ec) return std::unexpected(failure("Cannot read", from, ec));
    if (fs::is_directory(status)) {
        fs::create_directories(to, ec);
        if (ec) return std::unexpected(failure("Cannot create", to, ec));
        // A failed open or increment also turns the iterator into the end, so ec has to be checked
        // after the loop to tell an unreadable folder from a finished one.
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            if (auto copied = copy_tree(it->path(), to / it->path().filename()); !copied) return copied;
        if (ec) return std::unexpected(failure("Cannot read", from, ec));
        return {};
    }
    // Links are copied as links: a produced item holds nothing that points out of it to follow.
    if (fs::is_symlink(status)) fs::copy_symlink(from, to, ec);
    else fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(failure("Cannot copy", from, ec));
    return {};
}

// The ranges are spelled out so that the result doesn't depend on the locale; bytes of 128 and up
// never match.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

std::expected<void, std::string> move_item(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    // Any rename error leads here, not only a move across file systems. The source is removed only
    // after the whole copy succeeded, so a failed copy leaves it intact. When only the removal
    // fails, an error is returned although the copy is complete.
    if (auto copied = copy_tree(from, to); !copied) return copied;
    fs::remove_all(from, ec);
    if (ec) return std::unexpected(failure("Cannot remove", from, ec));
    return {};
}

std::string file_url(const fs::path& path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Bytes are taken as unsigned so that the shift below gives an index from 0 to 15. A space
    // (0x20) becomes "%20", and a two-byte UTF-8 letter becomes two escapes.
    for (unsigned char c : path.native()) {
        if (unreserved(c)) {
            url.push_back(char(c));
        } else {
            url.push_back('%');
            url.push_back(HEX[c >> 4]);
            url.push_back(HEX[c & 15]);
        }
    }
    return url;
}

std::string encode_uri_list(std::span<const fs::path> paths) {
    std::string list;
    for (const fs::path& path : paths) list += file_url(path) + "\r\n";
    return list;
}

std::vector<fs::path> decode_uri_list(std::string_view text) {
    std::vector<fs::path> paths;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Without a final LF, end is npos and the line takes all the remaining text, which is then
        // emptied to end the loop.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // A line that gives no path is skipped without an error, so the result can be shorter than
        // the list.
        if (auto path = services::file_url_to_path(line)) paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace osbridge::dragout
