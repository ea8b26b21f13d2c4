// What the ISO 9660 reader's files share: an entry's data locator, the boot image record and the
// zisofs decoder over a file's extents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/io.hpp"
#include "relic/archive.hpp"
#include "relic/source.hpp"
#include "relic/util/writers.hpp"

namespace relic::iso {

inline constexpr uint64_t BLOCK = 2048;

struct Extent {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Folders, links and implied folders have no extents.
struct Locator {
    std::vector<Extent> extents;
    bool zisofs = false;
    // A folder whose contents were not listed (one that contains itself): why, and it fails.
    const char* damage = nullptr;
};

struct BootImage {
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The images of the El Torito catalog at the sector, in catalog order; an unreadable or invalid
// catalog gives none.
std::vector<BootImage> read_boot_catalog(const SharedSource& source, uint32_t catalog_sector);
// "Boot-NoEmul.img", "NotBoot-1.44M.img", ...
std::string boot_entry_name(uint8_t indicator, uint8_t media);

// Decodes a zisofs file stored in the extents into the writer; gives the bytes written.
Result<uint64_t> extract_zisofs(const SharedSource& source, const std::vector<Extent>& extents,
                                util::ProgressWriter& out);

}  // namespace relic::iso
