// Opening a UDIF image: trailer, offset shift for images with data in front, block tables, and the
// disk handed to the disk hub (or, for a bare ISO 9660 volume, kept as that volume).
#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/disk/filesystem.hpp"
#include "relic/disk/image.hpp"
#include "relic/disk/partitions.hpp"
#include "relic/dmg/dmg.hpp"
#include "relic/iso/iso.hpp"

namespace relic::dmg {

namespace {

constexpr uint8_t KOLY[12] = {0x6B, 0x6F, 0x6C, 0x79, 0, 0, 0, 4, 0, 0, 2, 0};
constexpr uint64_t MAX_PLIST = 0x10000000;
constexpr uint64_t MAX_RESOURCE_FORK = 0x1000000;
constexpr uint64_t MAX_DISK = uint64_t(1) << 50;

// Offsets are kept as the trailer states them; open() applies any shift through a window on the
// source, not by changing these fields. position is where the trailer itself was found.
struct Trailer {
    uint64_t position = 0;
    uint64_t data_fork_offset = 0, data_fork_length = 0;
    uint64_t rsrc_offset = 0, rsrc_length = 0;
    uint64_t xml_offset = 0, xml_length = 0;
    uint64_t sectors = 0;
};

// Trailer fields are arbitrary 64-bit values; a sum that would wrap sticks at the maximum, so it
// cannot pass for a small end in open().
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Looks in the last 512 bytes first, then at the very start. The source must hold at least 512
// bytes or len - 512 would wrap; open() checks this before calling. A read error ends the search
// at once.
Result<Trailer> find_trailer(const SharedSource& source) {
    const uint64_t len = source.len();
    for (uint64_t at : {len - 512, uint64_t(0)}) {
        ZK_TRY(k, source.read_exact_vec(at, 512));
        if (std::memcmp(k.data(), KOLY, 12) != 0) continue;
        const uint8_t* p = k.data();
        return Trailer{at, codecs::be64(p + 24), codecs::be64(p + 32), codecs::be64(p + 40), codecs::be64(p + 48),
                       codecs::be64(p + 216), codecs::be64(p + 224), codecs::be64(p + 492)};
    }
    return corrupt("DMG trailer not found");
}

// The disk has no map and is one ISO 9660 volume: it belongs to the ISO reader, under the image's
// format name. Until that reader is part of the library the disk is listed as any other disk.
Result<std::unique_ptr<Archive>> open_bare_iso(SharedSource disk, uint64_t physical_size) {
    return iso::open(std::move(disk), "Dmg", physical_size);
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    const uint64_t len = source.len();
    if (len < 512) return corrupt("not a DMG image");
    {
        // Both encryption marks, at the head and in the last 8 bytes, are tested before the
        // trailer search, so that an encrypted image is reported as unsupported and not as one
        // lacking a trailer.
        uint8_t head[8];
        auto got = source.read_at(0, head);
        if (!got) return std::unexpected(Error::from_io(got.error()));
        bool encrypted = *got == 8 && std::memcmp(head, "encrcdsa", 8) == 0;
        if (!encrypted) {
            got = source.read_at(len - 8, head);
            if (!got) return std::unexpected(Error::from_io(got.error()));
            encrypted = *got == 8 && std::memcmp(head, "cdsaencr", 8) == 0;
        }
        if (encrypted) return std::unexpected(Error::unsupported("encrypted DMG"));
    }
    ZK_TRY(t, find_trailer(source));

    uint64_t shift = 0;
    const uint64_t end = std::max({saturating_add(t.data_fork_offset, t.data_fork_length),
                                   saturating_add(t.rsrc_offset, t.rsrc_length),
                                   saturating_add(t.xml_offset, t.xml_length)});
    // When the parts end before the trailer and no "<?xml" stands at the stated offset, the gap is
    // taken as data put in front of the image. With the trailer at 10000 and the parts ending at
    // 9000, shift is 1000. A trailer at the start, or an image without a property list, is never
    // shifted.
    if (t.position != 0 && t.xml_length != 0 && end < t.position) {
        auto head = source.read_vec_up_to(t.xml_offset, 5);
        if (!head) return std::unexpected(Error::from_io(head.error()));
        if (!(head->size() == 5 && std::memcmp(head->data(), "<?xml", 5) == 0)) shift = t.position - end;
    }
    // From here on, offsets from the trailer and the block tables are read through this window,
    // which already includes the shift.
    const SharedSource image = source.window(shift, len - shift);

    RunList runs;
    if (t.xml_length != 0) {
        if (t.xml_length > MAX_PLIST) return std::unexpected(Error::unsupported("DMG plist too large"));
        ZK_TRY(xml, image.read_exact_vec(t.xml_offset, t.xml_length));
        ZK_CHECK(parse_plist(xml, t.data_fork_offset, runs));
    } else {
        if (t.rsrc_length < 256 || t.rsrc_length > MAX_RESOURCE_FORK) return corrupt("DMG without block tables");
        ZK_TRY(fork, image.read_exact_vec(t.rsrc_offset, t.rsrc_length));
        ZK_CHECK(parse_resource_fork(fork, t.data_fork_offset, runs));
    }
    // Tables may list their runs in any order; both the overlap test below and the binary search
    // in DmgDisk need them sorted by start.
    std::stable_sort(runs.begin(), runs.end(), [](const BlockRun& a, const BlockRun& b) { return a.start < b.start; });

    // Below 2^55 sectors the product fits in 64 bits; larger counts saturate and are then capped
    // at MAX_DISK. The runs can raise the size again, past the cap too, so that the disk reaches
    // the end of its furthest run.
    uint64_t size = t.sectors >= (uint64_t(1) << 55) ? UINT64_MAX : t.sectors * 512;
    size = std::min(size, MAX_DISK);
    if (auto last = sector_count(runs)) size = std::max(size, *last);
    for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i].start < runs[i - 1].start + runs[i - 1].length) return corrupt("overlapping DMG blocks");

    auto shared = SharedSource::create(std::make_unique<DmgDisk>(image, std::move(runs), size));
    if (!shared) return std::unexpected(Error::from_io(shared.error()));
    auto map = disk::read_partition_map(*shared);
    // A map that fails to read counts here as no map, so a damaged one does not keep an ISO volume
    // from its reader.
    if ((!map || !*map) && disk::detect_filesystem(*shared) == disk::FsKind::Iso) return open_bare_iso(*shared, len);
    return disk::open_image("Dmg", std::move(*shared), len);
}

}  // namespace relic::dmg
