// uuencoded and "begin-base64" texts: every block opened by a "begin" header line is one entry.
#pragma once

#include <cstdint>
#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::uue {

// Takes the reader positioned at 0 and the input's length.
Result<std::unique_ptr<Archive>> open(std::unique_ptr<ReadSeek> reader, uint64_t length);

}  // namespace relic::uue
