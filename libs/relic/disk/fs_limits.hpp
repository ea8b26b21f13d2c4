// Bounds shared by the file-system readers that walk directory trees on their worker threads.
#pragma once

#include <cstddef>

namespace relic::disk {

// A listing larger than this is refused: a damaged volume whose folders point back at one another
// would otherwise grow the listing without end.
inline constexpr size_t MAX_FS_ENTRIES = 10'000'000;

}  // namespace relic::disk
