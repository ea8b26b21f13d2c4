// Intel HEX texts as archives of the memory regions their data records describe. The whole text is
// read and checked at open; the regions stay in memory.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::ihex {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::ihex
