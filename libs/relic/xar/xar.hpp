// XAR archives: a binary header, a zlib-compressed XML table of contents describing a tree of files,
// and a heap of their data, each file stored or compressed on its own and optionally checked by a
// SHA-1 of its extracted bytes. A top-level "Content" file holding a cpio payload is shown as that
// cpio archive instead (format "Xip").
#pragma once

#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::xar {

// The inflated table of contents is held with its XML tree while the listing is built.
inline constexpr uint64_t MAX_PACKED_TOC = 0x4000000;
inline constexpr uint64_t MAX_TOC = 0x10000000;
// "file" elements nested deeper than this below "toc" are not listed.
inline constexpr int MAX_DEPTH = 256;

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::xar
