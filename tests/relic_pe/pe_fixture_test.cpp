// The committed PE fixtures (made by tests/fixtures/pe/make-fixtures.sh) read back and compared with
// objdump's section table, wrestool's raw resources and pefile's certificate range.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "../relic/archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::sh_quote;

fs::path fixture(const std::string& name) { return testkit::repo_fixture("pe/" + name); }

// Failure to open is recorded without stopping the caller and turned into a null pointer, because
// a function that returns a value cannot use ASSERT macros. Tests check the pointer before they
// dereference it.
std::unique_ptr<relic::Archive> open_fixture(const std::string& name) {
    auto archive = reading::open_bytes(relic::Kind::Pe, testkit::read_file(fixture(name)));
    EXPECT_TRUE(archive) << name << ": " << archive.error().display();
    return archive ? std::move(*archive) : nullptr;
}

// Maps an entry's name to its index, which is what reading::extract takes. If two entries had the
// same name, the later index would replace the earlier one.
std::map<std::string, size_t> by_name(relic::Archive& archive) {
    std::map<std::string, size_t> out;
    for (size_t i = 0; i < archive.entries().size(); ++i) out[archive.entries()[i].name] = i;
    return out;
}

// Copies the half-open range from at to at + n. There is no bounds check, so the caller must know
// that the range lies inside bytes; the tests assert a buffer's size first where the range depends
// on it.
[[maybe_unused]] std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
    return {bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n)};
}

// Finds the entry by name, extracts it and returns its bytes. A missing entry or a failed read is
// recorded as a test failure and gives an empty vector, so the caller's comparison still runs and
// a caller that indexes the result must assert its size first.
[[maybe_unused]] std::vector<uint8_t> get(relic::Archive& archive, const std::string& name) {
    auto names = by_name(archive);
    auto it = names.find(name);
    if (it == names.end()) {
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
    auto bytes = reading::extract(archive, it->second);
    EXPECT_TRUE(bytes) << name << ": " << bytes.error().display();
    if (!bytes) return {};
    // The size shown in the listing has to equal what extraction produces. For rebuilt icons,
    // cursors and bitmaps that means the listed size already includes the added file header.
    EXPECT_EQ(archive.entries()[it->second].size, bytes->size()) << name;
    return *bytes;
}

// One row of objdump's table, with both numbers parsed from hexadecimal; offset is the position in
// the file, not an address.
struct ObjdumpSection {
    std::string name;
    uint64_t size, offset;
};

// Sections with file contents as objdump -h lists them.
std::vector<ObjdumpSection> objdump_sections(const fs::path& file) {
    // The path goes through sh_quote because the command is run by a shell.
    auto r = testkit::run("objdump -h " + sh_quote(file.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<ObjdumpSection> out;
    std::istringstream lines(r.out);
    std::string line, flags;
    // The columns are index, name, size, VMA, LMA and file offset. The two addresses are matched
    // but not captured, so the groups are name, size and offset: a row "0 .text 00000200 ... ...
    // 00000400 2**4" gives .text, 0x200 and 0x400. Title and heading lines do not match and are
    // skipped.
    const std::regex row(R"(^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s)");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        // objdump prints two lines for a section, the numbers and then the flags. The second line
        // must be read here, straight after its row, so that the flags tested belong to the
        // section just matched.
        std::getline(lines, flags);
        // A section without CONTENTS, such as .bss, has no bytes in the file, so there is nothing
        // to slice and compare.
        if (flags.find("CONTENTS") == std::string::npos) continue;
        // The digits carry no 0x prefix, so base 16 has to be given explicitly.
        out.push_back({m[1], std::stoull(m[2], nullptr, 16), std::stoull(m[3], nullptr, 16)});
    }
    return out;
}

TEST(PeFixtures, SectionsMatchObjdump) {
    TESTKIT_REQUIRE_TOOL("objdump");
    for (const char* f : {"tiny64.exe", "tiny32.exe"}) {
        auto archive = open_fixture(f);
        ASSERT_TRUE(archive);
        const auto file = testkit::read_file(fixture(f));
        auto names = by_name(*archive);
        auto sections = objdump_sections(fixture(f));
        // Guards against a vacuous pass: if the pattern stopped matching objdump's output, the
        // list would be empty and the loop below would compare nothing.
        ASSERT_GE(sections.size(), 5u) << f;
        for (const auto& s : sections) {
            if (s.name == ".rsrc") {
                // Listed as its resources instead.
                EXPECT_FALSE(names.contains(".rsrc") && !archive->entries()[names[".rsrc"]].is_dir) << f;
                continue;
            }
            // Asserted before get so that a missing section is reported with the fixture's name as
            // well as its own.
            ASSERT_TRUE(names.contains(s.name)) << f << " " << s.name;
            EXPECT_EQ(get(*archive, s.name), slice(file, size_t(s.offset), size_t(s.size))) << f << " " << s.name;
        }
    }
    // The debug sections' long names come from the COFF string table.
    auto names = by_name(*open_fixture("tiny64.exe"));
    // This name has 15 characters and a section header's name field holds 8 bytes, so finding it
    // whole proves that the long name was looked up.
    EXPECT_TRUE(names.contains(".debug_line_str"));
    EXPECT_TRUE(names.contains("COFF_SYMBOLS"));
}

// wrestool's raw bytes of one resource.
std::vector<uint8_t> wrestool_raw(const fs::path& file, const std::string& selector) {
    // The directory lives until the function returns, so the output file must be read before then.
    // The bytes go through a file because they are binary.
    testkit::TempDir tmp;
    const auto out = tmp / "raw";
    // With --raw, wrestool writes the resource's bytes as they are stored. Without it, wrestool
    // would build its own icon or cursor file and the comparison would no longer be against the
    // source bytes.
    auto r = testkit::run("wrestool -x --raw " + selector + " " + sh_quote(file.string()) + " > " + sh_quote(out.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return testkit::read_file(out);
}

TEST(PeFixtures, IconsCursorsAndBitmapsAreRebuilt) {
    TESTKIT_REQUIRE_TOOL("wrestool");
    const auto exe = fixture("tiny64.exe");
    auto archive = open_fixture("tiny64.exe");
    ASSERT_TRUE(archive);

    // Resource type 3 is an icon image, stored without the file header that an .ico needs.
    const auto icon_raw = wrestool_raw(exe, "--type=3 --name=1");
    const auto icon = get(*archive, ".rsrc/ICON/1.ico");
    // The added 22 bytes are a 6-byte icon directory and one 16-byte directory entry. The size is
    // asserted first because the slices and field reads below rely on it.
    ASSERT_EQ(icon.size(), 22 + icon_raw.size());
    EXPECT_EQ(slice(icon, 22, icon_raw.size()), icon_raw);
    // reserved, type 1, one image of 16 x 16, no hotspot, the image size and offset 22
    const std::vector<uint8_t> icon_head{0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(slice(icon, 0, 14), icon_head);
    // Bytes 14 to 17 hold the image's length and bytes 18 to 21 its position, which is 22 because
    // the image directly follows the header.
    EXPECT_EQ(codecs::le32(&icon[14]), icon_raw.size());
    EXPECT_EQ(codecs::le32(&icon[18]), 22u);

    // Resource type 1 is a cursor image. It begins with a 4-byte hotspot that an .icon image does
    // not have.
    const auto cursor_raw = wrestool_raw(exe, "--type=1 --name=1");
    const auto cursor = get(*archive, ".rsrc/CURSOR/1.cur");
    // The hotspot moves from the front of the resource into the directory entry, so the file grows
    // by 22 bytes of header and loses 4. For a raw size of 308 that gives 22 + 304 = 326.
    ASSERT_EQ(cursor.size(), 22 + cursor_raw.size() - 4);
    EXPECT_EQ(slice(cursor, 22, cursor_raw.size() - 4), slice(cursor_raw, 4, cursor_raw.size() - 4));
    // The type field tells a cursor (2) from an icon (1), which decides how readers take bytes 10
    // to 13 of the header.
    EXPECT_EQ(codecs::le16(&cursor[2]), 2u);
    // The hotspot the resource starts with.
    EXPECT_EQ(codecs::le16(&cursor[10]), codecs::le16(&cursor_raw[0]));
    EXPECT_EQ(codecs::le16(&cursor[12]), codecs::le16(&cursor_raw[2]));

    // Resource type 2 is a bitmap without its 14-byte file header, so the rebuilt file is that
    // header followed by the resource unchanged.
    const auto bitmap_raw = wrestool_raw(exe, "--type=2 --name=3");
    const auto bitmap = get(*archive, ".rsrc/BITMAP/3.bmp");
    ASSERT_EQ(bitmap.size(), 14 + bitmap_raw.size());
    EXPECT_EQ(slice(bitmap, 14, bitmap_raw.size()), bitmap_raw);
    EXPECT_EQ(bitmap[0], 'B');
    // The size field at offset 2 counts the whole file, header included.
    EXPECT_EQ(codecs::le32(&bitmap[2]), bitmap.size());
    // Pixel data starts after the 14-byte file header and the 40-byte info header: 14 + 40 = 54. A
    // palette would push this offset further on.
    EXPECT_EQ(codecs::le32(&bitmap[10]), 54u);  // 24-bit: no palette

    // A string-named type keeps its name with '/' made '_'; groups stay raw.
    const std::string named = "named type";
    // The expected bytes are the ten characters alone, with no terminator added on extraction.
    EXPECT_EQ(get(*archive, ".rsrc/MY_TYPE/HELLO"), std::vector<uint8_t>(named.begin(), named.end()));
    EXPECT_EQ(get(*archive, ".rsrc/GROUP_ICON/1"), wrestool_raw(exe, "--type=14 --name=1"));

    // A group in two languages lists each under its language.
    auto i686 = open_fixture("tiny32.exe");
    ASSERT_TRUE(i686);
    auto names = by_name(*i686);
    // The last path part is the decimal language id: 1033 is 0x409, US English, and 1031 is 0x407,
    // German.
    EXPECT_TRUE(names.contains(".rsrc/GROUP_ICON/1/1033"));
    EXPECT_TRUE(names.contains(".rsrc/GROUP_ICON/1/1031"));
}

// Widens to little-endian UTF-16 by adding a zero high byte, so 'F' becomes 46 00. This is right
// for ASCII text only, and no byte order mark is written.
std::vector<uint8_t> utf16_of(const std::string& text) {
    std::vector<uint8_t> out;
    for (char c : text) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    return out;
}

// The last line gets its line ending too, so the expected text ends in CR LF.
std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

TEST(PeFixtures, VersionResourcesBecomeText) {
    auto tiny64 = open_fixture("tiny64.exe");
    ASSERT_TRUE(tiny64);
    // The whole text is compared, so spacing and indentation count. The block name 040904B0 and
    // the Translation value are the same pair: 0x0409 is the language and 0x04B0 is code page
    // 1200.
    EXPECT_EQ(get(*tiny64, ".rsrc/version.txt"), utf16_of(crlf({
                                                      "FILEVERSION    1,2,3,4",
                                                      "PRODUCTVERSION 5,6,7,8",
                                                      "FILEFLAGSMASK  0x3F",
                                                      "FILEFLAGS      0x0",
                                                      "FILEOS         VOS_NT | VOS__WINDOWS32",
                                                      "FILETYPE       VFT_APP",
                                                      "FILESUBTYPE    0x0",
                                                      "{",
                                                      "  BLOCK \"StringFileInfo\"",
                                                      "  {",
                                                      "    BLOCK \"040904B0\"",
                                                      "    {",
                                                      "      VALUE \"CompanyName\",       \"Zarnik Test\"",
                                                      "      VALUE \"FileDescription\",   \"tiny fixture\"",
                                                      "      VALUE \"FileVersion\",       \"1.2.3.4\"",
                                                      "    }",
                                                      "  }",
                                                      "  BLOCK \"VarFileInfo\"",
                                                      "  {",
                                                      "    VALUE \"Translation\", 0x409, 1200",
                                                      "  }",
                                                      "}",
                                                  })));
    auto tiny32 = open_fixture("tiny32.exe");
    ASSERT_TRUE(tiny32);
    // Here the path keeps the resource's type and name, since this file has version resources 1
    // and 2. A flag bit without a known name is printed in hex: VS_FF_DEBUG is 0x1, so this line
    // stands for 0x41.
    EXPECT_EQ(get(*tiny32, ".rsrc/VERSION/1/version.txt"), utf16_of(crlf({
                                                               "FILEVERSION    1,0,0,1",
                                                               "PRODUCTVERSION 1,0,0,1",
                                                               "FILEFLAGSMASK  0xFF",
                                                               "FILEFLAGS      VS_FF_DEBUG | 0x40",
                                                               "FILEOS         VOS_UNKNOWN | VOS__WINDOWS32",
                                                               "FILETYPE       VFT_DLL",
                                                               "FILESUBTYPE    0x0",
                                                               "{",
                                                               "  BLOCK \"VarFileInfo\"",
                                                               "  {",
                                                               "    VALUE \"Translation\", 0x409, 1200",
                                                               "  }",
                                                               "}",
                                                           })));
    const auto second = get(*tiny32, ".rsrc/VERSION/2/version.txt");
    // An operating system value of zero prints VOS_UNKNOWN once, while the resource above, whose
    // low half is set, prints a name for both halves. Just these two adjacent lines are checked in
    // the second resource.
    const std::string expect_os = "FILEOS         VOS_UNKNOWN\r\nFILETYPE       VFT_STATIC_LIB\r\n";
    const auto needle = utf16_of(expect_os);
    EXPECT_NE(std::search(second.begin(), second.end(), needle.begin(), needle.end()), second.end());
}

TEST(PeFixtures, VersionNumbersAgreeWithPefile) {
    // Importing the module is the test for its presence, run with the same interpreter that is
    // used below.
    if (testkit::run("/usr/bin/python3 -c 'import pefile'").exit_code != 0) GTEST_SKIP() << "pefile missing";
    auto r = testkit::run("/usr/bin/python3 -c " +
                          sh_quote("import pefile,sys\n"
                                   "pe=pefile.PE(sys.argv[1])\n"
                                   "f=pe.VS_FIXEDFILEINFO[0]\n"
                                   "print('%d,%d,%d,%d' % (f.FileVersionMS>>16, f.FileVersionMS&0xFFFF, "
                                   "f.FileVersionLS>>16, f.FileVersionLS&0xFFFF))\n") +
                          " " + sh_quote(fixture("tiny64.exe").string()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto text = get(*open_fixture("tiny64.exe"), ".rsrc/version.txt");
    // The cut at the newline drops the end of the printed line, so that the CR LF of the version
    // text can be added instead.
    const auto line = utf16_of("FILEVERSION    " + r.out.substr(0, r.out.find('\n')) + "\r\n");
    EXPECT_EQ(slice(text, 0, line.size()), line);
}

TEST(PeFixtures, CertificateAndOverlayAreSeparate) {
    const auto signed_bytes = testkit::read_file(fixture("signed.exe"));
    auto archive = open_fixture("signed.exe");
    ASSERT_TRUE(archive);
    const auto certificate = get(*archive, "CERTIFICATE");
    // pefile is optional here. Without it the certificate's range is not compared, but the overlay
    // checks below still run.
    if (testkit::run("/usr/bin/python3 -c 'import pefile'").exit_code == 0) {
        // The security directory differs from the other data directories in that its
        // VirtualAddress is a file offset. That is why the printed numbers can slice the file
        // directly, with no mapping through sections.
        auto r = testkit::run("/usr/bin/python3 -c " +
                              sh_quote("import pefile,sys\n"
                                       "pe=pefile.PE(sys.argv[1], fast_load=True)\n"
                                       "d=pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_SECURITY']]\n"
                                       "print(d.VirtualAddress, d.Size)\n") +
                              " " + sh_quote(fixture("signed.exe").string()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream fields(r.out);
        size_t at = 0, size = 0;
        fields >> at >> size;
        EXPECT_EQ(certificate, slice(signed_bytes, at, size));
    }
    // The overlay ends where the certificate table starts (padding included), never inside it.
    const auto overlay = get(*archive, "[0]");
    const std::string marker = "OVERLAY-BYTES-0123456789";
    ASSERT_GE(overlay.size(), marker.size());
    // Just the start is compared, because padding up to the certificate table may follow the
    // marker.
    EXPECT_EQ(std::string(overlay.begin(), overlay.begin() + ptrdiff_t(marker.size())), marker);
    auto unsigned_archive = open_fixture("overlay.exe");
    ASSERT_TRUE(unsigned_archive);
    // With no certificate behind it the overlay runs to the end of the file, so here the entry
    // must equal the marker exactly.
    const auto plain = get(*unsigned_archive, "[0]");
    EXPECT_EQ(std::string(plain.begin(), plain.end()), marker);
}

}  // namespace
