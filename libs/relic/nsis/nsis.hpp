// NSIS installers as archives: the files their scripts extract, named as the script renders them
// (relative to $INSTDIR), with one entry per distinct file.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::nsis {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::nsis
