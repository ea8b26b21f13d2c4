// Apple Archive files: a sequence of records of typed fields followed by their data blobs, plain or
// wrapped as a whole in pbze, pbzx, raw LZFSE, Zstandard, XZ, gzip or bzip2.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::aar {

// Reads the whole decompressed record sequence once; member data is found again by its position in
// that stream.
Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::aar
