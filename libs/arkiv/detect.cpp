/*
 * Recognises formats from bytes already in memory, and searches a whole source for an archive
 * embedded in it. detect_format runs its tests in a fixed order and returns at the first hit:
 * mostly magic bytes first, then the structural probes in the detect namespace, which rest on
 * weaker evidence. Moving a test can therefore change the answer for data that satisfies two of
 * them. find_embedded_archive instead slides an overlapping window over the source and verifies
 * each candidate before reporting its absolute offset.
 */
#include "arkiv/detect.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "codecs/checksum.hpp"

namespace arkiv {
namespace {

using Bytes = std::span<const uint8_t>;

// Data too short for the signature is a plain mismatch, so callers can pass a short head or an
// empty tail without testing the size first.
bool at(Bytes b, size_t offset, std::string_view sig) {
    return b.size() >= offset + sig.size() && std::memcmp(b.data() + offset, sig.data(), sig.size()) == 0;
}

// Little-endian, without a bounds check: the caller must have tested the length. The bytes 53 EF
// read as 0xEF53.
uint16_t u16(Bytes b, size_t off) { return uint16_t(b[off] | (b[off + 1] << 8)); }
uint32_t u32(Bytes b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

// v & (v - 1) clears the lowest set bit, so 512 & 511 is 0 while 768 & 767 is 512. Zero would pass
// that test and is excluded apart.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

using namespace std::string_view_literals;

constexpr auto SEVEN_Z_SIG = "7z\xBC\xAF\x27\x1C"sv;
// The sv suffix keeps the NUL bytes in the length. Converted from a plain literal, the magic would
// stop after "koly" and lose 8 of its 12 bytes.
constexpr auto UDIF_TRAILER = "koly\0\0\0\x04\0\0\x02\0"sv;

// The head signatures after the UDIF trailer, in the order they are tested.
struct Signature {
    size_t offset;
    std::string_view magic;
    Format format;
};

constexpr Signature HEAD_SIGNATURES[] = {
    {0, SEVEN_Z_SIG, Format::SevenZip},
    {0, "Rar!\x1A\x07"sv, Format::Rar},
    {0, "RE~^"sv, Format::Rar},
    {0, "PK\x03\x04"sv, Format::Zip},
    {0, "PK\x05\x06"sv, Format::Zip},
    {0, "PK\x07\x08"sv, Format::Zip},
    {0, "PK00PK"sv, Format::Zip},
    {0, "\x1F\x8B"sv, Format::Gzip},
    {0, "\x1F\x9D"sv, Format::Compress},
};

// After Bzip2 (whose fourth byte is a digit test).
constexpr Signature MORE_SIGNATURES[] = {
    {0, "\xFD" "7zXZ\0"sv, Format::Xz},
    {0, "\x28\xB5\x2F\xFD"sv, Format::Zstd},
    {0, "LZIP"sv, Format::Lzip},
    {0, "LRZI"sv, Format::Lrzip},
    {0, "AA01"sv, Format::Aar},
    {0, "YAA1"sv, Format::Aar},
    {0, "pbze"sv, Format::Aar},
    {0, "\x13\x5D\x65\x8C"sv, Format::Is3},
    {0, "MSCF"sv, Format::Cab},
    {0, "\x60\xEA"sv, Format::Arj},
    {7, "**ACE**"sv, Format::Ace},
};

// After LZH (whose dash at offset 6 is tested apart).
constexpr Signature LATER_SIGNATURES[] = {
    {0, "MSWIM\0\0\0"sv, Format::Wim},
    {0, "WLPWM\0\0\0"sv, Format::Wim},
    {0, "ITSF"sv, Format::Chm},
    {0, "ITOLITLS"sv, Format::Hxs},
    {0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, Format::Compound},
    {0, "\xED\xAB\xEE\xDB"sv, Format::Rpm},
    {0, "xar!"sv, Format::Xar},
};

constexpr Signature IMAGE_SIGNATURES[] = {
    {0, "hsqs"sv, Format::SquashFs},
    {0, "sqsh"sv, Format::SquashFs},
    {0, "shsq"sv, Format::SquashFs},
    {0, "qshs"sv, Format::SquashFs},
    {0, "\x45\x3D\xCD\x28"sv, Format::CramFs},
    {0, "\x28\xCD\x3D\x45"sv, Format::CramFs},
    {0, "vhdxfile"sv, Format::Vhdx},
    {0, "conectix"sv, Format::Vhd},
};

std::optional<Format> first_match(Bytes head, std::span<const Signature> table) {
    for (const auto& s : table)
        if (at(head, s.offset, s.magic)) return s.format;
    return std::nullopt;
}

bool is_hex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for bytes is_hex accepts. Setting bit 0x20 lowers a letter's case: 'B' becomes 'b',
// giving 1 + 10 = 11.
uint8_t hex_value(uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

std::optional<Format> detect_format(Bytes head, Bytes tail) {
    // The full trailer outranks every head signature, while the bare "koly" is tried only after
    // the magic tests of the head have failed.
    if (at(tail, 0, UDIF_TRAILER)) return Format::Dmg;
    if (auto f = first_match(head, HEAD_SIGNATURES)) return f;
    if (head.size() >= 4 && at(head, 0, "BZh") && head[3] >= '1' && head[3] <= '9') return Format::Bzip2;
    if (auto f = first_match(head, MORE_SIGNATURES)) return f;
    if (head.size() >= 7 && (at(head, 2, "-lh") || at(head, 2, "-lz")) && head[6] == '-') return Format::Lzh;
    if (auto f = first_match(head, LATER_SIGNATURES)) return f;
    if (is_cpio(head)) return Format::Cpio;
    if (auto f = first_match(head, IMAGE_SIGNATURES)) return f;
    if (at(tail, 0, "conectix")) return Format::Vhd;
    if (at(head, 0, "KDMV") || at(head, 0, "# Disk DescriptorFile")) return Format::Vmdk;
    if (at(head, 0, "QFI\xFB"sv)) return Format::Qcow;
    if (at(head, 0, "\x8F\xAF\xAC\x84"sv)) return Format::Ppmd;
    if (head.size() >= 68 && u32(head, 64) == 0xBEDA107F) return Format::Vdi;
    if (at(head, 3, "NTFS    ")) return Format::Ntfs;
    // The volume descriptors start at byte 32768, and the identifier follows a one-byte type
    // field.
    if (at(head, 32769, "CD001")) return Format::Iso;
    if (at(head, 32769, "BEA01")) return Format::Udf;
    if (at(head, 257, "ustar")) return Format::Tar;
    // Must come before is_mbr: a GPT disk normally carries a protective MBR in its first sector,
    // which that probe would accept.
    if (at(head, 512, "EFI PART")) return Format::Gpt;
    if (at(head, 32, "NXSB")) return Format::Apfs;
    if (at(head, 1024, "H+") || at(head, 1024, "HX")) return Format::Hfs;
    if (head.size() >= 1082 && u16(head, 1080) == 0xEF53) return Format::Ext;
    if (at(head, 40, "_FVH")) return Format::Uefi;
    if (at(tail, 0, "koly")) return Format::Dmg;
    // A FAT boot sector ends in the same 55 AA as an MBR, so the stricter field checks of is_fat
    // go first.
    if (detect::is_fat(head)) return Format::Fat;
    if (detect::is_mbr(head)) return Format::Mbr;
    if (detect::is_uue(head)) return Format::Uue;
    if (detect::is_ihex(head)) return Format::Ihex;
    return std::nullopt;
}

bool is_tar_header(Bytes block) {
    if (block.size() < 512) return false;
    block = block.first(512);
    if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; })) return false;

    // The checksum is octal text in 8 bytes at offset 148, padded with NULs or spaces on either
    // side depending on the program that wrote it.
    std::string_view field(reinterpret_cast<const char*>(block.data() + 148), 8);
    auto blank = [](char c) { return c == '\0' || c == ' '; };
    while (!field.empty() && blank(field.front())) field.remove_prefix(1);
    while (!field.empty() && blank(field.back())) field.remove_suffix(1);
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return false;
    uint64_t stored = 0;
    for (char c : field) {
        if (c < '0' || c > '7') return false;
        stored = stored * 8 + uint64_t(c - '0');
        // The cap also keeps the next multiplication by 8 well inside 64 bits.
        if (stored > 0xFFFFFFFFu) return false;
    }

    uint64_t sum = 0;
    // The checksum is defined with its own 8 bytes read as spaces, so they add 8 * 32 = 256
    // whatever they hold.
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 0x20 : block[i];
    return sum == stored;
}

bool is_executable(Bytes b) {
    return at(b, 0, "MZ") || at(b, 0, "\x7F" "ELF"sv) || at(b, 0, "\xCF\xFA\xED\xFE"sv) ||
           at(b, 0, "\xCE\xFA\xED\xFE"sv) || at(b, 0, "\xFE\xED\xFA\xCF"sv) || at(b, 0, "\xFE\xED\xFA\xCE"sv) ||
           at(b, 0, "\xCA\xFE\xBA\xBE"sv);
}

bool is_cpio(Bytes b) {
    // The last two tests are the binary variant's magic, octal 070707 or 0x71C7, in either byte
    // order.
    return at(b, 0, "070701") || at(b, 0, "070702") || at(b, 0, "070707") || at(b, 0, "\xC7\x71"sv) ||
           at(b, 0, "\x71\xC7"sv);
}

namespace detect {

bool is_fat(Bytes h) {
    if (h.size() < 512) return false;
    if (h[510] != 0x55 || h[511] != 0xAA) return false;
    // exFAT shares the 55 AA ending but is not read as FAT.
    if (at(h, 3, "EXFAT   ")) return false;
    uint16_t sector = u16(h, 11);
    // The size test above guarantees that the fields read from here on lie inside the sector.
    if (!power_of_two(sector) || sector < 512 || sector > 4096) return false;
    if (!power_of_two(h[13])) return false;
    if (h[16] != 1 && h[16] != 2) return false;
    return u16(h, 14) != 0;
}

bool is_mbr(Bytes h) {
    if (h.size() < 512) return false;
    if (h[510] != 0x55 || h[511] != 0xAA) return false;
    bool any = false;
    // Four entries of 16 bytes, at 446, 462, 478 and 494. A bad boot flag rejects the sector even
    // in an unused entry.
    for (size_t e = 446; e < 510; e += 16) {
        if (h[e] != 0x00 && h[e] != 0x80) return false;
        if (h[e + 4] == 0) continue;
        if (u32(h, e + 8) == 0 || u32(h, e + 12) == 0) return false;
        any = true;
    }
    // A sector whose four entries are all unused is not taken for a partition table.
    return any;
}

bool is_uue(Bytes h) {
    std::string_view text(reinterpret_cast<const char*>(h.data()), h.size());
    // The line limit bounds the search for a "begin" line, which may follow other text such as
    // mail headers.
    for (size_t line = 0; line < 2000 && !text.empty(); ++line) {
        size_t end = text.find('\n');
        std::string_view l = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (l.size() < 6 || !l.starts_with("begin ")) continue;
        size_t digits = 0;
        while (6 + digits < l.size() && l[6 + digits] >= '0' && l[6 + digits] <= '7') ++digits;
        if (digits != 3 && digits != 4) continue;
        // For "begin 644 a.txt" digits is 3 and the byte at index 9 is a space, so the line
        // matches.
        if (6 + digits == l.size() || l[6 + digits] == ' ') return true;
    }
    return false;
}

bool is_ihex(Bytes h) {
    size_t end = 0;
    while (end < h.size() && h[end] != '\n' && h[end] != '\r') ++end;
    // A record is a colon and whole hex pairs, so its length is odd; the shortest, ":00000001FF",
    // has 11 characters.
    if (end < 11 || end % 2 == 0 || h[0] != ':') return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(end / 2);
    for (size_t i = 1; i < end; i += 2) {
        if (!is_hex(h[i]) || !is_hex(h[i + 1])) return false;
        bytes.push_back(uint8_t(hex_value(h[i]) << 4 | hex_value(h[i + 1])));
    }
    // The first byte counts the data bytes; length, address (2), type and checksum add 5.
    // ":00000001FF" decodes to 5 bytes with count 0 and type 1, and sums to 256, so it passes.
    if (size_t(bytes[0]) + 5 != bytes.size() || bytes[3] > 5) return false;
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    return sum % 256 == 0;
}

}  // namespace detect

namespace {

constexpr size_t SCAN_STEP = 65536;
// The longest test, the 7z start header, reads 12 + 20 bytes; the NSIS test needs 20.
constexpr size_t PROBE_BYTES = 32;

// Needs PROBE_BYTES readable at p. The CRC stored at p + 8 covers the 20 bytes from p + 12, so a
// chance signature in other data is rejected.
bool seven_z_start_header(Bytes w, size_t p) {
    if (!at(w, p, SEVEN_Z_SIG) || w[p + 6] != 0) return false;
    return codecs::crc32_update(0, w.subspan(p + 12, 20)) == u32(w, p + 8);
}

// p indexes the window, while offset is the position in the source, which is what the 512-byte
// alignment refers to.
bool nsis_first_header(Bytes w, size_t p, uint64_t offset) {
    return offset % 512 == 0 && u32(w, p) <= 15 && at(w, p + 4, "\xEF\xBE\xAD\xDENull"sv) &&
           at(w, p + 12, "softInst");
}

}  // namespace

Result<std::optional<EmbeddedArchive>> find_embedded_archive(const ArchiveSource& source, const OpContext& ctx) {
    auto reader = source.open_reader();
    if (!reader) return fail(Error::io(reader.error()));
    std::vector<uint8_t> window;
    window.reserve(SCAN_STEP + PROBE_BYTES);
    uint64_t dropped = 0;
    for (;;) {
        if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        size_t kept = window.size();
        window.resize(kept + SCAN_STEP);
        auto got = codecs::io::read_full(**reader, std::span(window).subspan(kept));
        if (!got) return fail(Error::io(got.error()));
        window.resize(kept + *got);
        // A short read does not end the scan: its bytes are searched first, and the next round,
        // reading nothing, returns the empty result.
        if (*got == 0) return std::optional<EmbeddedArchive>{};
        if (window.size() < PROBE_BYTES) continue;

        Bytes w(window);
        size_t last = window.size() - PROBE_BYTES;
        // The 7z signature starts with '7' and NSIS headers sit on 512-byte boundaries (and start with
        // a value below 16, so never at a '7'): neither needs a test at every position.
        size_t next_nsis = size_t((512 - dropped % 512) % 512);
        // With 65505 bytes dropped, the first NSIS candidate is at index 31, which is source
        // offset 65536.
        for (size_t p = 0; p <= last;) {
            const void* hit = std::memchr(window.data() + p, '7', last - p + 1);
            size_t seven = hit ? size_t(static_cast<const uint8_t*>(hit) - window.data()) : last + 1;
            // Boundaries ahead of the next '7' are tested before it, so the match with the lowest
            // offset is returned.
            for (; next_nsis < seven && next_nsis <= last; next_nsis += 512)
                if (nsis_first_header(w, next_nsis, dropped + next_nsis))
                    return std::optional<EmbeddedArchive>{EmbeddedArchive{Format::Nsis, dropped + next_nsis}};
            if (seven > last) break;
            if (seven_z_start_header(w, seven))
                return std::optional<EmbeddedArchive>{EmbeddedArchive{Format::SevenZip, dropped + seven}};
            p = seven + 1;
        }
        // The last 31 bytes are too few for a probe, so they stay for the next round. A 65536-byte
        // window tests indexes 0 to 65504 and drops 65505 bytes, so no position is skipped or
        // tested twice.
        size_t drop = window.size() - (PROBE_BYTES - 1);
        window.erase(window.begin(), window.begin() + ptrdiff_t(drop));
        dropped += drop;
    }
}

}  // namespace arkiv
