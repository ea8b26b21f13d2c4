// What the creation tests share: listings of a folder and a stand-in writer that drives the staged
// output the way every real writer does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/create/staged.hpp"

namespace create_test {

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Writes bytes through a staged output (in pieces of `piece` bytes behind the 1 MiB buffer) and
// commits; with fail_at set, gives up once that many bytes are written, dropping the output.
arkiv::Result<arkiv::create::Committed> write_staged(const std::filesystem::path& destination,
                                                     std::optional<uint64_t> volume_size,
                                                     const std::vector<uint8_t>& bytes, size_t piece = 7,
                                                     std::optional<size_t> fail_at = std::nullopt);

}  // namespace create_test
