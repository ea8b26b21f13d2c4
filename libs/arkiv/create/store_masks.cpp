/*
 * Decides whether an item's name falls under the user's store masks: store_mask_matcher trims and
 * checks the masks and builds one set from them, which StoreMaskMatcher::matches then consults.
 */
#include "arkiv/create/store_masks.hpp"

#include <fmt/format.h>

#include <vector>

namespace arkiv::create {

bool StoreMaskMatcher::matches(std::string_view item_name) const {
    while (!item_name.empty() && item_name.front() == '/') item_name.remove_prefix(1);
    while (!item_name.empty() && item_name.back() == '/') item_name.remove_suffix(1);
    if (set_.matches(item_name)) return true;
    auto slash = item_name.rfind('/');
    // For "/docs/a.zip" the set is asked about "docs/a.zip", then "a.zip". A name without a slash
    // was already tested in full.
    return slash != std::string_view::npos && set_.matches(item_name.substr(slash + 1));
}

std::expected<std::optional<StoreMaskMatcher>, std::string> store_mask_matcher(std::span<const std::string> masks) {
    std::vector<std::string> trimmed;
    for (const auto& mask : masks) {
        auto t = glob::trim_mask(mask);
        if (t.empty()) continue;
        // Each mask is compiled alone first, so that the error can name it; the result is dropped.
        if (auto regex = glob::to_regex(t); !regex)
            return std::unexpected(fmt::format("Bad store mask \"{}\": {}", t, regex.error().message()));
        trimmed.emplace_back(t);
    }
    if (trimmed.empty()) return std::optional<StoreMaskMatcher>();
    auto set = glob::GlobSet::build(trimmed);
    if (!set) return std::unexpected(set.error().message());
    return std::optional<StoreMaskMatcher>(StoreMaskMatcher(std::move(*set)));
}

}  // namespace arkiv::create
