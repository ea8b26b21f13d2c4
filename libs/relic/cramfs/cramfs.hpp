// cramfs images in either byte order, with zlib or LZMA blocks.
//
// The superblock flags are read as: bit 0 the version-2 layout, and with it bits 11-13 the block
// size (4096 shifted left by them) and bits 14-15 the compression (0 or 1 zlib, 2 LZMA, 3 refused).
// Images whose kernel tooling uses bit 11 for extended block pointers (execute-in-place images)
// therefore read with a wrong block size and fail with a cramfs error; block pointers are plain
// 32-bit end offsets here.
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::cramfs {

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::cramfs
