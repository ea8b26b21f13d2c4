// HFS+ and HFSX volumes, plain or embedded in a classic HFS wrapper; classic HFS itself is refused.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::hfs {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::hfs
