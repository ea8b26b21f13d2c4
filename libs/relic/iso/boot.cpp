/*
 * Turns an El Torito boot catalog into named byte ranges of the image. The catalog block is read
 * whole and its validation entry checked, then the default entry and the entries under the section
 * headers are gathered as 32-byte views. Views with a nonzero load block become ranges, sized by
 * the media type or the sector count and cut to the source's length.
 */
#include <algorithm>

#include "codecs/bytes.hpp"
#include "relic/iso/internal.hpp"

namespace relic::iso {

namespace {

constexpr size_t CATALOG_RECORD = 32;
constexpr uint64_t SMALL_IMAGE_GUESS_CAP = 32u << 20;

BootImage make_image(std::span<const uint8_t> record, uint64_t source_len) {
    const uint8_t indicator = record[0], media = record[1] & 0x0F;
    const uint16_t sectors = codecs::le16(&record[6]);
    const uint32_t load_block = codecs::le32(&record[8]);
    uint64_t size = 0;
    switch (media) {
        case 1: size = 1228800; break;
        case 2: size = 1474560; break;
        case 3: size = 2949120; break;
        default: size = uint64_t(sectors) * 512; break;
    }
    // For example, 4 sectors at load block 20 give 2048 bytes at offset 40960.
    const uint64_t offset = uint64_t(load_block) * BLOCK;
    if (offset < source_len) {
        const uint64_t rest = source_len - offset;
        // A declared size of one sector or less is the usual placeholder of hard-disk and
        // no-emulation images: the image is taken to run on, within reason.
        if (size <= 512) size = std::min(SMALL_IMAGE_GUESS_CAP, rest);
        else size = std::min(size, rest);
    }
    return BootImage{boot_entry_name(indicator, media), offset, size};
}

}  // namespace

std::string boot_entry_name(uint8_t indicator, uint8_t media) {
    static const char* const MEDIA[] = {"NoEmul", "1.2M", "1.44M", "2.88M", "HardDisk"};
    std::string name = indicator == 0x88 ? "Boot-" : "NotBoot-";
    name += media < 5 ? MEDIA[media] : "Unknown";
    return name + ".img";
}

std::vector<BootImage> read_boot_catalog(const SharedSource& source, uint32_t catalog_sector) {
    auto read = source.read_exact_vec(uint64_t(catalog_sector) * BLOCK, BLOCK);
    if (!read) return {};
    const std::vector<uint8_t>& c = *read;
    if (c[0] != 1 || c[30] != 0x55 || c[31] != 0xAA) return {};

    // These views point into the block read above, which has to outlive them.
    std::vector<std::span<const uint8_t>> taken;
    const auto record = [&](size_t at) { return std::span<const uint8_t>(c).subspan(at, CATALOG_RECORD); };
    taken.push_back(record(32));
    size_t at = 64;
    while (at + CATALOG_RECORD <= c.size()) {
        const uint8_t header = c[at];
        if (header != 0x90 && header != 0x91) break;
        const uint16_t count = codecs::le16(&c[at + 2]);
        at += CATALOG_RECORD;
        // The count covers entries only: 0x44 extension records after an entry are stepped over
        // without using it up. Whatever the count claims, both loops stop once a whole record no
        // longer fits in the block.
        for (uint16_t i = 0; i < count && at + CATALOG_RECORD <= c.size(); ++i) {
            if (c[at] == 0x88 || c[at] == 0x00) taken.push_back(record(at));
            at += CATALOG_RECORD;
            while (at + CATALOG_RECORD <= c.size() && c[at] == 0x44) at += CATALOG_RECORD;
        }
        // 0x91 marks the last section header, while after 0x90 another one is expected.
        if (header == 0x91) break;
    }

    std::vector<BootImage> images;
    for (auto r : taken)
        if (codecs::le32(&r[8]) != 0) images.push_back(make_image(r, source.len()));
    return images;
}

}  // namespace relic::iso
