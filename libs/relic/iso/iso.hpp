// ISO 9660 images (CD and DVD images) with Rock Ridge or Joliet names, El Torito boot images and
// zisofs-compressed files. The whole tree is read at open time; only file data is read later.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic {

// UTF-16 big-endian code units to UTF-8: an odd trailing byte is ignored, unpaired surrogates become
// U+FFFD. Joliet and UDF names.
std::string decode_utf16be(std::span<const uint8_t> bytes);

}  // namespace relic

namespace relic::iso {

// format_name is "Iso", or "Dmg" for a DMG whose disk is an ISO volume; that caller also gives the
// physical size to report.
Result<std::unique_ptr<Archive>> open(SharedSource source, const char* format_name,
                                      std::optional<uint64_t> physical_size);

}  // namespace relic::iso
