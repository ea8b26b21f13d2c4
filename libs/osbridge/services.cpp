/*
 * Turns file URLs into absolute paths and passes lists of paths to the handler held by the
 * receiver. The URL conversion works in stages: scheme, host, query and fragment, percent escapes,
 * then length and absoluteness, and the first stage that fails decides the error text. The two
 * entry points share no state, and both report a refusal as an Error value.
 */
#include "osbridge/services.hpp"

#include <optional>
#include <string>

namespace osbridge::services {

namespace {

constexpr size_t FILE_SYSTEM_REPRESENTATION_MAX = 4096;  // bytes, the terminating NUL included

// Folds only A to Z, so the result does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two more characters: in "a%2" the sign is at 1 and 1 + 2 reaches the
        // size 3, so the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(char(high << 4 | low));
        i += 2;
    }
    return out;
}

Error not_local() { return Error::text("Only local file URLs are supported"); }

}  // namespace

std::expected<void, Error> NativeReceiver::dispatch(const std::vector<std::filesystem::path>& paths,
                                                    ServiceAction action) const {
    if (paths.empty()) return std::unexpected(Error::text("No files were supplied"));
    try {
        // An empty std::function throws when called, so a missing handler also ends in the catch
        // below.
        return handler_(paths, action);
    } catch (...) {
        return std::unexpected(Error::text("Zarnik could not queue the request"));
    }
}

std::expected<std::filesystem::path, Error> file_url_to_path(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || !ascii_iequal(url.substr(0, colon), "file"))
        return std::unexpected(not_local());
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !ascii_iequal(host, "localhost")) return std::unexpected(not_local());
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    if (url.find("%00") != std::string_view::npos) return std::unexpected(not_local());
    // The query and the fragment are not part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.find('\0') != std::string_view::npos) return std::unexpected(not_local());
    // Decoding comes after the cut at "?" and "#", so "/a%3Fb" keeps its escaped question mark and
    // becomes "/a?b".
    auto path = percent_decoded(rest);
    if (!path || path->size() >= FILE_SYSTEM_REPRESENTATION_MAX)
        return std::unexpected(Error::text("The file URL has no usable filesystem representation"));
    if (path->empty() || path->front() != '/') return std::unexpected(Error::text("File paths must be absolute"));
    return std::filesystem::path(std::move(*path));
}

}  // namespace osbridge::services
