// The single entry into the legacy-format library: opens the input as the kind the caller detected.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/kind.hpp"
#include "relic/source.hpp"

namespace relic {

// Prepares the input the way the kind's opener expects it and runs that opener; its result comes
// back unchanged. The reader is owned from here on: kept inside the archive, or released on failure
// before this returns. A kind whose reader is not built yet answers NotImplemented naming it.
Result<std::unique_ptr<Archive>> open(Kind kind, std::unique_ptr<ReadSeek> reader);

}  // namespace relic
