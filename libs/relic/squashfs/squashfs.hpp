// SquashFS 4.0 images in either byte order, with gzip, LZMA, XZ, LZ4 or zstd blocks.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::squashfs {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::squashfs
