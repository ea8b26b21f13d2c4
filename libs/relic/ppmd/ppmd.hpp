// Stand-alone PPMd files (.pmd): one file compressed with PPMd variant H or I behind a 16-byte
// header holding the model's order and memory, the file's name and its DOS time; shown as a
// one-entry archive.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::ppmd {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::ppmd
