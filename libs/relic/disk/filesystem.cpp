/*
 * Recognises a file system from signatures at fixed offsets and opens the reader for it. Detection
 * looks at the first 4096 bytes, then at the ISO 9660 descriptor further in, and the first match
 * wins, so the order of the tests matters. The kind it gives then selects the opener, which takes
 * over the source, and also supplies the suffix for partition names.
 */
#include "relic/disk/filesystem.hpp"

#include <cstring>
#include <vector>

#include "codecs/bytes.hpp"
#include "relic/apfs/apfs.hpp"
#include "relic/disk/fs_worker.hpp"
#include "relic/ext/ext.hpp"
#include "relic/fat/fat.hpp"
#include "relic/hfs/hfs.hpp"
#include "relic/iso/iso.hpp"
#include "relic/ntfs/ntfs.hpp"
#include "relic/squashfs/squashfs.hpp"

namespace relic::disk {

namespace {

constexpr size_t SNIFF_BYTES = 4096;
constexpr uint64_t ISO_DESCRIPTOR_AT = 32768;

// Compares without the terminating zero and gives false when the text would run past the buffer,
// so callers may probe any small offset.
bool at(const std::vector<uint8_t>& b, size_t pos, const char* text) {
    const size_t n = std::strlen(text);
    return pos + n <= b.size() && std::memcmp(b.data() + pos, text, n) == 0;
}

// Zero needs its own test, since 0 & (0 - 1) is also 0.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Needs at least 512 bytes, which the caller checks. The 55 AA mark is common to many boot
// sectors, so the sector size, the number of FATs and the cluster size must be plausible too.
bool looks_like_fat(const std::vector<uint8_t>& b) {
    if (b[510] != 0x55 || b[511] != 0xAA) return false;
    const uint16_t sector = codecs::le16(b.data() + 11);
    if (sector < 512 || sector > 4096 || !power_of_two(sector)) return false;
    if (b[16] != 1 && b[16] != 2) return false;
    if (!power_of_two(b[13])) return false;
    if (at(b, 3, "EXFAT   ")) return false;
    // The "FAT" label sits at 54 or, for FAT32, at 82; a volume without either still passes if its
    // reserved sector count is not zero.
    return at(b, 54, "FAT") || at(b, 82, "FAT") || codecs::le16(b.data() + 14) != 0;
}

}  // namespace

std::string_view short_name(FsKind kind) {
    switch (kind) {
        case FsKind::Fat: return "fat";
        case FsKind::Ntfs: return "ntfs";
        case FsKind::Ext: return "ext";
        case FsKind::Hfs: return "hfs";
        case FsKind::Apfs: return "apfs";
        case FsKind::Iso: return "iso";
        case FsKind::SquashFs: return "squashfs";
        case FsKind::None: break;
    }
    return "img";
}

FsKind detect_filesystem(const SharedSource& source) {
    auto head = source.read_vec_up_to(0, SNIFF_BYTES);
    if (!head) return FsKind::None;
    const std::vector<uint8_t>& b = *head;
    const size_t n = b.size();
    if (n >= 512) {
        if (at(b, 3, "NTFS    ")) return FsKind::Ntfs;
        if (at(b, 32, "NXSB")) return FsKind::Apfs;
        if (at(b, 0, "hsqs") || at(b, 0, "sqsh")) return FsKind::SquashFs;
        if (looks_like_fat(b)) return FsKind::Fat;
        // The ext superblock starts at 1024 and has its magic 56 bytes in, hence 1080.
        if (n >= 1088 && codecs::le16(b.data() + 1080) == 0xEF53) return FsKind::Ext;
        if (n >= 1154) {
            if (b[1024] == 'H' && (b[1025] == '+' || b[1025] == 'X')) return FsKind::Hfs;
            // An HFS wrapper ("BD") counts only when it embeds an HFS+ volume, marked "H+" at 1024
            // + 124 = 1148.
            if (at(b, 1024, "BD") && at(b, 1148, "H+")) return FsKind::Hfs;
        }
    }
    // Sources under 512 bytes skip the tests above and end here with a short read, thus None.
    auto iso = source.read_vec_up_to(ISO_DESCRIPTOR_AT, 8);
    if (!iso || iso->size() < 8) return FsKind::None;
    // The descriptor's first byte is its type, so the identifier starts at 1.
    return at(*iso, 1, "CD001") ? FsKind::Iso : FsKind::None;
}

Result<std::unique_ptr<Archive>> open_filesystem(FsKind kind, SharedSource source) {
    // ext and FAT run on a worker thread of their own (see fs_worker.hpp).
    switch (kind) {
        case FsKind::Fat:
            // The closure owns the source and is mutable so that it can move it on into the
            // reader; it therefore works for a single call.
            return spawn_fs_worker("relic-fat", [s = std::move(source)]() mutable { return fat::open_volume(std::move(s)); });
        case FsKind::Ntfs: return ntfs::open(std::move(source));
        case FsKind::Ext:
            return spawn_fs_worker("relic-ext", [s = std::move(source)]() mutable { return ext::open_volume(std::move(s)); });
        case FsKind::Hfs: return hfs::open(std::move(source));
        case FsKind::Apfs: return apfs::open(std::move(source));
        case FsKind::Iso: return iso::open(std::move(source), "Iso", std::nullopt);
        case FsKind::SquashFs: return squashfs::open(std::move(source));
        case FsKind::None: break;
    }
    return std::unexpected(Error::unsupported("no file system"));
}

}  // namespace relic::disk
