// The file systems found on disks and partitions: recognising one by its magic numbers, and the one
// place where a recognised kind becomes its reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::disk {

enum class FsKind : uint8_t { Fat = 0, Ntfs = 1, Ext = 2, Hfs = 3, Apfs = 4, Iso = 5, SquashFs = 6, None = 7 };

// "fat", "ntfs", "ext", "hfs", "apfs", "iso", "squashfs", "img": the suffix of partition folders.
std::string_view short_name(FsKind kind);

// Reads at most 4096 bytes at 0 and 8 at 32768; read errors count as nothing found.
FsKind detect_filesystem(const SharedSource& source);

// Opens the file system of that kind over the source; never asked for None.
Result<std::unique_ptr<Archive>> open_filesystem(FsKind kind, SharedSource source);

}  // namespace relic::disk
