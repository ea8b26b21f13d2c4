// Names that must not repeat in one listing (sections, resources): a repeat gets "_" and a counter
// before its extension, compared without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace relic {

// The names seen so far (lower-cased) and the counter the next repeat of each takes.
using NameCounts = std::unordered_map<std::string, uint32_t>;

// The name itself the first time; "a/b_1.ext", "b_1.ext" or "b_1" on repeats. Generated names are
// not recorded.
std::string unique_name(NameCounts& seen, std::string_view name);

}  // namespace relic
