// The masks of files stored without compression.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arkiv/glob.hpp"

namespace arkiv::create {

class StoreMaskMatcher {
public:
    explicit StoreMaskMatcher(glob::GlobSet set) : set_(std::move(set)) {}
    // An item matches by its whole name (outer "/" removed) or by its last component.
    bool matches(std::string_view item_name) const;

private:
    glob::GlobSet set_;
};

// No matcher when no mask is left after trimming; an error text naming the first bad mask
// ("Bad store mask \"[a\": error parsing glob '[a': ...") for the add dialog to show. Writers treat an
// error as no matcher.
std::expected<std::optional<StoreMaskMatcher>, std::string> store_mask_matcher(std::span<const std::string> masks);

}  // namespace arkiv::create
