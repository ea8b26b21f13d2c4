// NTFS volumes: every file listed once per data stream ("path" and "path:stream"), the volume label
// as the comment; plain, sparse and compressed streams extract, encrypted ones are refused.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::ntfs {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::ntfs
