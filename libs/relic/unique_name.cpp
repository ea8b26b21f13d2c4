#include "relic/unique_name.hpp"

#include <algorithm>

namespace relic {

namespace {

std::string lowered(std::string_view name) {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return key;
}

std::string numbered(std::string_view name, uint32_t k) {
    const std::string counter = std::to_string(k);
    const size_t slash = name.rfind('/');
    const size_t file_start = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    // A dot that starts the file part (".profile") or lies in the folder is no extension.
    if (dot == std::string_view::npos || dot <= file_start) return std::string(name) + "_" + counter;
    return std::string(name.substr(0, dot)) + "_" + counter + std::string(name.substr(dot));
}

}  // namespace

std::optional<std::string> PathComponents::next() {
    while (!done_) {
        const size_t slash = rest_.find('/');
        std::string_view part = rest_.substr(0, slash);
        if (slash == std::string_view::npos) done_ = true;
        else rest_.remove_prefix(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::string("_");
        std::string out(part);
        std::replace(out.begin(), out.end(), ':', '_');
        return out;
    }
    return std::nullopt;
}

std::string unique_name(NameCounts& seen, std::string_view name) {
    auto [it, first] = seen.try_emplace(lowered(name), 1);
    if (first) return std::string(name);
    // References into the map survive the rehashes the inserts below may cause; iterators do not.
    uint32_t& counter = it->second;
    for (;;) {
        std::string candidate = numbered(name, counter++);
        // The generated name is taken like any other; one already listed is passed over.
        if (seen.try_emplace(lowered(candidate), 1).second) return candidate;
    }
}

}  // namespace relic
