// APFS containers: the first volume of the container, listed whole at open time; files are read
// along their extents (holes as zeros) or decoded from decmpfs.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::apfs {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::apfs
