#include "relic/unique_name.hpp"

#include <algorithm>

namespace relic {

std::string unique_name(NameCounts& seen, std::string_view name) {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    auto [it, first] = seen.try_emplace(std::move(key), 1);
    if (first) return std::string(name);
    const std::string counter = std::to_string(it->second++);
    const size_t slash = name.rfind('/');
    const size_t last_start = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot <= last_start) return std::string(name) + "_" + counter;
    return std::string(name.substr(0, dot)) + "_" + counter + std::string(name.substr(dot));
}

}  // namespace relic
