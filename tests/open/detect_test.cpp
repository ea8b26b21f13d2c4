/*
 * Checks format detection at three levels: the full decision from a head and an optional tail, the
 * single probes behind it, and the search of a file on disk for an archive embedded in an
 * executable. The helpers build small blocks that just satisfy a probe, and the tests then change
 * one field in a copy to show which rule rejects it. Only the embedded scans touch the disk,
 * through a temporary folder and an operation context; the rest work on bytes in memory.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "arkiv/detect.hpp"
#include "testkit.hpp"

using namespace arkiv;
using Bytes = std::vector<uint8_t>;

namespace {

// Takes a string_view so that the length can be explicit. A signature containing a NUL needs the
// sv suffix: a plain literal is measured up to its first NUL and would lose the rest.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A head of n zero bytes with magic written at offset.
Bytes head_with(size_t n, size_t offset, std::string_view magic) {
    Bytes b(n, 0);
    // The copy is not bounds-checked, so offset plus the magic's length must not exceed n. For
    // example, 262 bytes with "ustar" at 257 fill the block to its last byte.
    std::memcpy(b.data() + offset, magic.data(), magic.size());
    return b;
}

// Writes the low byte first, so 2048 becomes 00 08 00 00. The block must already reach to off + 3.
void put_u32(Bytes& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
}

// Turns the optional result into text, so that "no format" can sit in the same tables as the names
// and failures print readably.
std::string detected(const Bytes& head, const Bytes& tail = {}) {
    auto f = detect_format(head, tail);
    return f ? std::string(debug_name(*f)) : "none";
}

// A 512-byte tar header for one file with its checksum written as tar does.
Bytes tar_header() {
    Bytes h(512, 0);
    std::memcpy(h.data(), "a.txt", 5);
    std::memcpy(h.data() + 100, "0000644", 7);
    std::memcpy(h.data() + 124, "00000000005", 11);
    std::memcpy(h.data() + 257, "ustar", 5);
    unsigned sum = 0;
    // The checksum field, bytes 148 to 155, counts as eight spaces whatever it holds, since it
    // cannot include itself. Here the sum is 495 + 350 + 533 + 559 for the four texts plus 256 for
    // the spaces, 2193, or 4221 in octal.
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 0x20 : h[i];
    std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
    // snprintf wrote "004221" and a NUL at 154, so this space completes the usual ending of NUL
    // and space.
    h[155] = ' ';
    return h;
}

}  // namespace

TEST(DetectFormat, SignaturesAndTheirMinimumLengths) {
    using namespace std::string_view_literals;
    struct Case {
        Bytes head;
        std::string expected;
    };
    // Heads built with head_with end right after their signature, so they also prove that no
    // further bytes are demanded. Several signatures are repeated one byte short or one character
    // off and must give "none", and the empty head must not be read at all.
    const Case cases[] = {
        {bytes("7z\xBC\xAF\x27\x1C"sv), "SevenZip"},
        {bytes("7z\xBC\xAF\x27"sv), "none"},
        {bytes("Rar!\x1A\x07\x01\x00"sv), "Rar"},
        {bytes("RE~^"), "Rar"},
        {bytes("PK\x03\x04"sv), "Zip"},
        {bytes("PK\x07\x08"sv), "Zip"},
        {bytes("PK00PK\x03\x04"sv), "Zip"},
        {bytes("\x1F\x8B"sv), "Gzip"},
        {bytes("\x1F\x9D\x90"sv), "Compress"},
        {bytes("BZh9"), "Bzip2"},
        {bytes("BZh1"), "Bzip2"},
        {bytes("BZh0"), "none"},
        {bytes("BZh"), "none"},
        {bytes("\xFD" "7zXZ\0"sv), "Xz"},
        {bytes("\x28\xB5\x2F\xFD"sv), "Zstd"},
        {bytes("LZIP\x01"sv), "Lzip"},
        {bytes("LRZI"), "Lrzip"},
        {bytes("AA01"), "Aar"},
        {bytes("pbze"), "Aar"},
        {bytes("\x13\x5D\x65\x8C"sv), "Is3"},
        {bytes("MSCF"), "Cab"},
        {bytes("\x60\xEA"sv), "Arj"},
        {bytes("\0\0\0\0\0\0\0**ACE**"sv), "Ace"},
        {bytes("\0\0\0\0\0\0\0**ACE*"sv), "none"},
        {bytes("\x20\x00-lh5-"sv), "Lzh"},
        {bytes("\x20\x00-lz4-"sv), "Lzh"},
        {bytes("\x20\x00-lh5"sv), "none"},
        {bytes("\x20\x00-lh5x"sv), "none"},
        {bytes("MSWIM\0\0\0"sv), "Wim"},
        {bytes("ITSF"), "Chm"},
        {bytes("ITOLITLS"), "Hxs"},
        {bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv), "Compound"},
        {bytes("\xED\xAB\xEE\xDB"sv), "Rpm"},
        {bytes("xar!"), "Xar"},
        {bytes("070701"), "Cpio"},
        {bytes("\xC7\x71"sv), "Cpio"},
        {bytes("\x71\xC7"sv), "Cpio"},
        {bytes("07070"), "none"},
        {bytes("sqsh"), "SquashFs"},
        {bytes("\x45\x3D\xCD\x28"sv), "CramFs"},
        {bytes("vhdxfile"), "Vhdx"},
        {bytes("conectix"), "Vhd"},
        {bytes("KDMV"), "Vmdk"},
        {bytes("# Disk DescriptorFile\n"), "Vmdk"},
        {bytes("QFI\xFB"sv), "Qcow"},
        {bytes("\x8F\xAF\xAC\x84"sv), "Ppmd"},
        {head_with(68, 64, "\x7F\x10\xDA\xBE"sv), "Vdi"},
        {head_with(11, 3, "NTFS    "), "Ntfs"},
        {head_with(32774, 32769, "CD001"), "Iso"},
        {head_with(32774, 32769, "BEA01"), "Udf"},
        {head_with(32773, 32769, "CD00"), "none"},
        {head_with(262, 257, "ustar"), "Tar"},
        {head_with(520, 512, "EFI PART"), "Gpt"},
        {head_with(36, 32, "NXSB"), "Apfs"},
        {head_with(1026, 1024, "H+"), "Hfs"},
        {head_with(1082, 1080, "\x53\xEF"sv), "Ext"},
        {head_with(44, 40, "_FVH"), "Uefi"},
        {bytes("begin 0644 a.txt\n"), "Uue"},
        {bytes(":0300300002337A1E\n"), "Ihex"},
        {bytes("plain text\n"), "none"},
        {{}, "none"},
    };
    // The head is printed on failure because many cases expect the same name.
    for (const auto& c : cases) EXPECT_EQ(detected(c.head), c.expected) << testing::PrintToString(c.head);
}

TEST(DetectFormat, TailSignatures) {
    using namespace std::string_view_literals;
    Bytes zip_head = bytes("PK\x03\x04"sv);
    // After "koly" come two big-endian numbers, 4 and 512. The next block differs only in the
    // first of them, which is enough to make it no full trailer.
    Bytes full_trailer = head_with(512, 0, "koly\0\0\0\x04\0\0\x02\0"sv);
    Bytes other_version = head_with(512, 0, "koly\0\0\0\x05\0\0\x02\0"sv);
    // The full UDIF trailer wins over any head; "koly" alone only when no head signature matched.
    EXPECT_EQ(detected(zip_head, full_trailer), "Dmg");
    EXPECT_EQ(detected(zip_head, other_version), "Zip");
    // 600 zero bytes match no head signature, so here the bare "koly" is allowed to decide.
    EXPECT_EQ(detected(Bytes(600, 0), other_version), "Dmg");
    EXPECT_EQ(detected(Bytes(600, 0), head_with(512, 0, "conectix")), "Vhd");
    // A signature after the tail's VHD footer still loses to it (the footer is tested earlier).
    EXPECT_EQ(detected(head_with(32774, 32769, "CD001"), head_with(512, 0, "conectix")), "Vhd");
}

TEST(DetectFormat, BootSectorProbes) {
    Bytes fat(512, 0);
    fat[510] = 0x55, fat[511] = 0xAA;
    fat[11] = 0x00, fat[12] = 0x02;  // 512 bytes per sector
    // Sectors per cluster, then reserved sectors and the number of FATs. These must be plausible
    // as well, because the 55 AA ending is shared with other boot sectors such as the MBR below.
    fat[13] = 4;
    fat[14] = 1;
    fat[16] = 2;
    EXPECT_TRUE(detect::is_fat(fat));
    EXPECT_EQ(detected(fat), "Fat");
    Bytes exfat = fat;
    // The other fields stay valid, so it is the name at offset 3 alone that rules the sector out.
    std::memcpy(exfat.data() + 3, "EXFAT   ", 8);
    EXPECT_FALSE(detect::is_fat(exfat));
    Bytes odd_cluster = fat;
    // A cluster must be a power of two sectors, and 3 is not.
    odd_cluster[13] = 3;
    EXPECT_FALSE(detect::is_fat(odd_cluster));

    Bytes mbr(512, 0);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    // The partition table starts at 446 with four entries of 16 bytes: status at 0, type at 4,
    // first sector at 8 and sector count at 12.
    mbr[446] = 0x80;
    mbr[446 + 4] = 0x83;
    put_u32(mbr, 446 + 8, 2048);
    put_u32(mbr, 446 + 12, 4096);
    EXPECT_TRUE(detect::is_mbr(mbr));
    EXPECT_EQ(detected(mbr), "Mbr");
    Bytes no_count = mbr;
    // An entry with a type but no sectors makes the table invalid.
    put_u32(no_count, 446 + 12, 0);
    EXPECT_FALSE(detect::is_mbr(no_count));
    Bytes bad_status = mbr;
    // 462 is 446 + 16, the status of the second entry. The first is still good, so this shows that
    // later entries are checked too.
    bad_status[462] = 0x01;
    EXPECT_FALSE(detect::is_mbr(bad_status));
    Bytes empty_table(512, 0);
    empty_table[510] = 0x55, empty_table[511] = 0xAA;
    // The ending alone is not enough; at least one entry must be in use.
    EXPECT_FALSE(detect::is_mbr(empty_table));
}

TEST(DetectFormat, TextProbes) {
    struct Case {
        std::string text;
        bool uue;
        bool ihex;
    };
    // A begin line needs three or four octal digits, so "64", "06444" and "0648" fail, and it may
    // follow other text. In a hex record the bytes, checksum included, must sum to 0 modulo 256:
    // 03+00+30+00+02+33+7A is E2, and 1E brings it to 100.
    const Case cases[] = {
        {"begin 0644 a.txt\n", true, false},
        {"begin 644 a.txt\n", true, false},
        {"begin 644", true, false},
        {"begin 64 a.txt\n", false, false},
        {"begin 06444 a.txt\n", false, false},
        {"begin 0648 a.txt\n", false, false},
        {"some mail text\n\nbegin 600 x\nM\n", true, false},
        {":0300300002337A1E\r\n", false, true},
        {":00000001FF", false, true},
        {":00000001FE", false, false},  // checksum
        {":00000001FF0", false, false},  // even length
        {":01000006FF00", false, false},  // record type 6 (and count mismatch)
        {":0000000G01", false, false},
        {":0000001F", false, false},  // too short
    };
    for (const auto& c : cases) {
        std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(detect::is_uue(b), c.uue) << c.text;
        EXPECT_EQ(detect::is_ihex(b), c.ihex) << c.text;
    }
    // Only the first 2000 lines are examined.
    std::string late(2000, '\n');
    // The newlines make 2000 empty lines, so this valid begin line is number 2001.
    late += "begin 644 x\n";
    EXPECT_FALSE(detect::is_uue(std::span(reinterpret_cast<const uint8_t*>(late.data()), late.size())));
}

TEST(TarHeader, ChecksumRules) {
    Bytes good = tar_header();
    EXPECT_TRUE(is_tar_header(good));
    EXPECT_FALSE(is_tar_header(std::span(good).first(511)));
    // A zero block has a checksum field without digits, which is refused rather than read as 0.
    EXPECT_FALSE(is_tar_header(Bytes(512, 0)));

    // Puts another spelling of the checksum, at most 8 bytes, into a copy of the good header.
    // Clearing the field first makes a shorter text end in a NUL. The true sum does not change,
    // since the field counts as spaces.
    auto with_field = [&](std::string_view field) {
        Bytes h = good;
        std::memset(h.data() + 148, 0, 8);
        std::memcpy(h.data() + 148, field.data(), field.size());
        return h;
    };
    // The sum of the header with its field as spaces, written in several accepted spellings.
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 0x20 : good[i];
    char octal[16];
    std::snprintf(octal, sizeof octal, "%o", sum);
    EXPECT_TRUE(is_tar_header(with_field(std::string(" ") + octal + " ")));
    EXPECT_TRUE(is_tar_header(with_field(std::string("+") + octal)));
    EXPECT_FALSE(is_tar_header(with_field(std::string("-") + octal)));
    EXPECT_FALSE(is_tar_header(with_field("+")));
    EXPECT_FALSE(is_tar_header(with_field("")));
    // The digits are right but a 9 follows. The field is refused as a whole, not cut off at the
    // last octal digit.
    EXPECT_FALSE(is_tar_header(with_field(std::string(octal) + "9")));

    // Digits ended by a NUL and a space are read as octal: a block whose sum is 0644 passes.
    Bytes small(512, 0);
    // 0644 is 420; less 256 for the field's spaces and 128 for the next byte, this leaves 36. The
    // 0x80 byte makes the sum depend on bytes being unsigned: read as signed it would come to 164.
    // There is no "ustar" here, so the checksum alone decides.
    small[0] = uint8_t(0644 - 8 * 0x20 - 0x80);
    small[1] = 0x80;
    std::memcpy(small.data() + 148, "000644\0 ", 8);
    EXPECT_TRUE(is_tar_header(small));
}

TEST(Executables, Magics) {
    using namespace std::string_view_literals;
    // "\x7F" and "ELF" are separate literals because E is a hex digit and would be read as part of
    // the escape.
    for (auto m : {"MZ"sv, "\x7F" "ELF"sv, "\xCF\xFA\xED\xFE"sv, "\xCE\xFA\xED\xFE"sv, "\xFE\xED\xFA\xCF"sv,
                   "\xFE\xED\xFA\xCE"sv, "\xCA\xFE\xBA\xBE"sv})
        EXPECT_TRUE(is_executable(bytes(m))) << testing::PrintToString(m);
    EXPECT_FALSE(is_executable(bytes("M")));
    EXPECT_FALSE(is_executable(bytes("\x7F" "EL"sv)));
    EXPECT_TRUE(is_cpio(bytes("070702")));
    EXPECT_FALSE(is_cpio(bytes("\xC7"sv)));
}

namespace {

// A 32-byte 7z start header with a valid CRC over its last 20 bytes.
Bytes seven_z_start_header() {
    Bytes h(32, 0);
    std::memcpy(h.data(), "7z\xBC\xAF\x27\x1C", 6);
    h[6] = 0, h[7] = 4;
    h[12] = 0x10;
    // Must come after byte 12 is set, since the CRC covers bytes 12 to 31.
    put_u32(h, 8, uint32_t(crc32(0, h.data() + 12, 20)));
    return h;
}

Bytes nsis_first_header() {
    Bytes h(32, 0);
    // The signature starts at byte 4, after a zero field, so the header's offset lies four bytes
    // before the match.
    std::memcpy(h.data() + 4, "\xEF\xBE\xAD\xDENullsoftInst", 16);
    return h;
}

std::optional<EmbeddedArchive> scan(const Bytes& file) {
    testkit::TempDir dir;
    testkit::write_file(dir / "stub", file);
    auto ctx = OpContext::create();
    auto r = find_embedded_archive(ArchiveSource::file(dir / "stub"), ctx);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used here. A
    // failed scan therefore also returns nullopt, but the test is already marked as failed.
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
}

}  // namespace

TEST(EmbeddedScan, FindsHeadersAtTheirOffsetsAcrossReadBoundaries) {
    Bytes macho = testkit::random_bytes(200001, 7);
    // Makes the random bytes start like an executable. The length of 200001 is odd, so a header
    // placed at the very end also gets an odd offset.
    std::memcpy(macho.data(), "\xCF\xFA\xED\xFE", 4);
    for (auto& b : macho)
        if (b == '7') b = '8';  // no accidental signature start
    // A 7z header straddling the first 64 KiB read, at an odd offset.
    Bytes straddle = macho;
    auto sz = seven_z_start_header();
    // The first 11 bytes, which are the signature, the version and three bytes of the CRC, fall
    // before the 64 KiB mark and the other 21 after it.
    std::copy(sz.begin(), sz.end(), straddle.begin() + 65536 - 11);
    EXPECT_EQ(scan(straddle), (EmbeddedArchive{Format::SevenZip, 65536 - 11}));

    // A signature whose CRC does not match, or whose major version is not 0, is passed over.
    Bytes bad_crc = macho;
    std::copy(sz.begin(), sz.end(), bad_crc.begin() + 1001);
    // Flips one bit inside the range the CRC covers and leaves the signature intact, so only the
    // CRC test can reject it.
    bad_crc[1001 + 20] ^= 1;
    EXPECT_EQ(scan(bad_crc), std::nullopt);

    Bytes nsis = macho;
    auto nh = nsis_first_header();
    std::copy(nh.begin(), nh.end(), nsis.begin() + 512 * 300);
    EXPECT_EQ(scan(nsis), (EmbeddedArchive{Format::Nsis, 512 * 300}));
    Bytes nsis_unaligned = macho;
    // Four bytes off a multiple of 512. This header counts only at such multiples, whereas the 7z
    // header above is found at an odd offset.
    std::copy(nh.begin(), nh.end(), nsis_unaligned.begin() + 512 * 300 + 4);
    EXPECT_EQ(scan(nsis_unaligned), std::nullopt);

    // The header ending exactly at the end of the file is still seen.
    Bytes at_end = macho;
    std::copy(sz.begin(), sz.end(), at_end.end() - 32);
    EXPECT_EQ(scan(at_end), (EmbeddedArchive{Format::SevenZip, at_end.size() - 32}));
}

TEST(EmbeddedScan, CancelledAndUnreadable) {
    testkit::TempDir dir;
    testkit::write_file(dir / "stub", std::string("MZ"));
    auto ctx = OpContext::create();
    // Cancelled before the scan starts, so even a two-byte file must report it and not an empty
    // result.
    ctx.control->cancel();
    auto r = find_embedded_archive(ArchiveSource::file(dir / "stub"), ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), Error::Tag::Cancelled);

    // Naming a file that is not there raises no error by itself; it comes out of the scan. A new
    // context is needed because the first one stays cancelled.
    auto missing = find_embedded_archive(ArchiveSource::file(dir / "none"), OpContext::create());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().tag(), Error::Tag::Io);
}
