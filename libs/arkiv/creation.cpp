/*
 * Translates between Method values and their display names through one table, searched linearly in
 * both directions.
 */
#include "arkiv/creation.hpp"

#include <array>
#include <utility>

namespace arkiv {
namespace {

constexpr std::array<std::pair<Method, std::string_view>, 9> METHOD_NAMES = {{
    {Method::Store, "Store"}, {Method::Deflate, "Deflate"}, {Method::Deflate64, "Deflate64"},
    {Method::Bzip2, "Bzip2"}, {Method::Lzma, "Lzma"}, {Method::Lzma2, "Lzma2"}, {Method::Ppmd, "Ppmd"},
    {Method::Zstd, "Zstd"}, {Method::Rar5, "Rar5"},
}};

// Folds only A to Z, so the result does not depend on the locale; bytes outside ASCII must match
// exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string_view method_name(Method method) {
    for (const auto& [m, name] : METHOD_NAMES)
        if (m == method) return name;
    // Automatic has no row in the table, so it and any unlisted value end up here.
    return "Automatic";
}

std::optional<Method> method_from_name(std::string_view name) {
    for (const auto& [m, n] : METHOD_NAMES)
        if (equal_ignoring_ascii_case(n, name)) return m;
    return std::nullopt;
}

}  // namespace arkiv
