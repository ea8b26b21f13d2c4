// Process limits the program adjusts at start-up.
#pragma once

#include <cstdint>
#include <optional>

namespace osbridge {

// The soft limit wanted for open files: the smaller of the hard limit and 10240; none when it is
// not above the current soft limit (the limit is never lowered).
std::optional<uint64_t> wanted_open_file_limit(uint64_t soft, uint64_t hard, bool hard_unlimited);

// Raises the soft limit on open files; a failure is logged as a warning and start-up goes on.
void raise_open_file_limit();

}  // namespace osbridge
