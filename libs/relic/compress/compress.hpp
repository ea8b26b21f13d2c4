// Files of the classic Unix compress tool (adaptive LZW, magic 1F 9D) as a one-entry archive; the
// archive library also decodes .Z streams through it.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::compress {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::compress
