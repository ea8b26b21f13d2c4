// Naming helpers for listings built from paths their formats do not keep clean: the parts of a
// "/"-separated text made safe one by one, and names that must not repeat in one listing
// (sections, resources, installer files), where a repeat gets "_" and a counter before its
// extension, compared without regard to ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace relic {

// The parts of a text split at '/': empty parts and "." are skipped, ".." comes out as "_", and in
// every other part each ':' becomes '_'.
class PathComponents {
public:
    explicit PathComponents(std::string_view text) : rest_(text) {}
    std::optional<std::string> next();

private:
    std::string_view rest_;
    bool done_ = false;
};

// Every name handed out so far (lower-cased), with the counter the next repeat of it tries first.
using NameCounts = std::unordered_map<std::string, uint32_t>;

// The name itself the first time; "a/b_1.ext", "b_1.ext" or "b_1" on repeats. Generated names are
// recorded too, and a counter whose name is already taken moves on, so a later real "b_1.ext"
// does not collide with one made earlier.
std::string unique_name(NameCounts& seen, std::string_view name);

}  // namespace relic
