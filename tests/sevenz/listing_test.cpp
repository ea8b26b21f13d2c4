// Listing archives made by 7zz: every entry's name, kind, size, CRC, attributes, encryption and
// method text must agree with what `7zz l -slt` reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sevenz_test;
using testkit::sh_quote;

// 7zz's coder names (without their ":parameters") as this program shows them.
std::string our_method_name(const std::string& token) {
    static const std::map<std::string, std::string> names = {
        {"Copy", "COPY"}, {"LZMA", "LZMA"}, {"LZMA2", "LZMA2"}, {"PPMD", "PPMD"}, {"BZip2", "BZIP2"},
        {"Deflate", "DEFLATE"}, {"Deflate64", "DEFLATE64"}, {"BCJ", "BCJ-X86"}, {"BCJ2", "BCJ2"},
        {"ARM64", "BCJ-ARM64"}, {"ARM", "BCJ-ARM"}, {"ARMT", "BCJ-ARM-THUMB"}, {"PPC", "BCJ-PPC"},
        {"SPARC", "BCJ-SPARC"}, {"IA64", "BCJ-IA64"}, {"RISCV", "BCJ-RISCV"}, {"Delta", "DELTA"},
        {"7zAES", "AES-256"}, {"ZSTD", "ZSTD"}, {"BROTLI", "BROTLI"}, {"LZ4", "LZ4"},
    };
    // Drops the parameters: "Delta:4" is looked up as "Delta". Without a colon, find gives npos
    // and the whole token is used.
    auto it = names.find(token.substr(0, token.find(':')));
    // The "?" makes an unlisted coder show up as a mismatch that names it.
    return it == names.end() ? "?" + token : it->second;
}

// Translates coder by coder and keeps 7zz's order, so "BCJ LZMA2:18" becomes "BCJ-X86 LZMA2".
std::string expected_method(const std::string& sevenzip_method) {
    std::istringstream in(sevenzip_method);
    std::string token, out;
    while (in >> token) out += (out.empty() ? "" : " ") + our_method_name(token);
    return out;
}

// The permission string 7zz prints after the Windows attribute letters.
std::string mode_string(uint32_t mode) {
    std::string s;
    // The top four bits of a 16-bit Unix mode hold the file type: 0x4000 is a folder and 0xA000 a
    // symbolic link.
    switch (mode & 0xF000) {
        case 0x4000: s = "d"; break;
        case 0xA000: s = "l"; break;
        default: s = "-"; break;
    }
    const char* rwx = "rwxrwxrwx";
    // Walks from the owner's read bit down to the execute bit for others, so octal 100644 gives
    // "-rw-r--r--".
    for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) ? rwx[i] : '-';
    return s;
}

// Needed because list prints the CRC in lower-case hex and 7zz in upper case. The unsigned char
// parameter matters, as toupper is undefined for negative values other than EOF.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// Compares our listing of archive with 7zz's.
void expect_same_listing(const fs::path& archive, const std::string& password = "") {
    const std::string pw = password.empty() ? "" : "-p" + sh_quote(password);
    auto theirs = slt(archive, pw);
    auto ours = list(archive, password);
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    // Entries are paired by position, so the counts must match before the loop indexes ours with
    // theirs; a different order would fail on the names.
    ASSERT_EQ(ours.entries.size(), theirs.size()) << archive;
    for (size_t i = 0; i < theirs.size(); ++i) {
        // Not const, because operator[] inserts an empty string for a field 7zz did not print.
        // Missing and empty fields are therefore treated alike below.
        auto& t = theirs[i];
        auto& o = ours.entries[i];  // index kind size packed crc mtime attrs mode method flags name
        SCOPED_TRACE(t["Path"]);
        ASSERT_EQ(o.size(), 11u);
        EXPECT_EQ(o[10], t["Path"]);
        const bool folder = t["Attributes"].starts_with("D");
        EXPECT_EQ(o[1] == "Folder", folder);
        EXPECT_EQ(o[2], t["Size"].empty() ? "0" : t["Size"]);
        if (!t["CRC"].empty()) {
            EXPECT_EQ(upper(o[4]), t["CRC"]);
        } else {
            EXPECT_EQ(o[4], "-");
        }
        // The flags text must be exactly "1" for an entry 7zz marks as encrypted, and anything
        // else for the others.
        EXPECT_EQ(o[9] == "1", t["Encrypted"] == "+");
        if (t["Method"].empty()) {
            EXPECT_TRUE(o[8] == "-" || o[8].empty()) << o[8];
        } else {
            EXPECT_EQ(o[8], expected_method(t["Method"]));
        }
        const std::string attrs = t["Attributes"];
        // With a Unix mode the attributes read like "A -rw-r--r--": the Windows letters, a space,
        // then the permission string. Without a space there is no mode to compare.
        const auto space = attrs.find(' ');
        if (space != std::string::npos) {
            // Must stop here, since stoul would throw on "-". The next check parses in base 8
            // because list prints the mode in octal.
            ASSERT_NE(o[7], "-");
            EXPECT_EQ(mode_string(uint32_t(std::stoul(o[7], nullptr, 8))), attrs.substr(space + 1));
        }
        if (o[1] == "Symlink") {
            EXPECT_EQ(attrs.substr(space + 1, 1), "l");
        }
    }
}

// The name becomes the suffix of the test's name, where GoogleTest accepts only letters, digits
// and underscores; args go to 7zz unquoted and may hold several switches.
struct ListingVariant {
    const char* name;
    const char* args;
};

class SevenZipListing : public testing::TestWithParam<ListingVariant> {};

TEST_P(SevenZipListing, AgreesWithSevenZip) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_tree(tmp / "src");
    // With -snl the link is stored as a link rather than as a copy of its target. The archive is
    // written beside src, not inside it, so it cannot become part of its own input.
    sevenzip(std::string("a -snl ") + GetParam().args + " " + sh_quote((tmp / "x.7z").string()) + " .", tmp / "src");
    expect_same_listing(tmp / "x.7z");
}

// The encrypted variant has no -mhe=on, so only the file data is encrypted and both listings work
// without a password.
INSTANTIATE_TEST_SUITE_P(
    Methods, SevenZipListing,
    testing::Values(ListingVariant{"copy", "-m0=Copy"}, ListingVariant{"lzma", "-m0=LZMA"}, ListingVariant{"lzma2", "-m0=LZMA2"},
                    ListingVariant{"ppmd", "-m0=PPMd"}, ListingVariant{"bzip2", "-m0=BZip2"}, ListingVariant{"deflate", "-m0=Deflate"},
                    ListingVariant{"deflate64", "-m0=Deflate64"}, ListingVariant{"bcj", "-mf=BCJ"}, ListingVariant{"bcj2", "-mf=BCJ2"},
                    ListingVariant{"arm64", "-mf=ARM64"}, ListingVariant{"delta", "-mf=Delta:4"}, ListingVariant{"nonsolid", "-ms=off"},
                    ListingVariant{"encrypted", "-pxyz"}),
    [](const auto& info) { return std::string(info.param.name); });

// Here -mhe=on encrypts the header too, so even the names cannot be listed without the password.
// The right password, none and a wrong one are tried in turn, and the last two must give different
// messages.
TEST(SevenZipListing, EncryptedHeaderNeedsThePassword) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_tree(tmp / "src");
    sevenzip("a -snl -mhe=on -psecret " + sh_quote((tmp / "x.7z").string()) + " .", tmp / "src");
    expect_same_listing(tmp / "x.7z", "secret");
    EXPECT_EQ(list(tmp / "x.7z", "secret").archive["names_encrypted"], "1");
    auto none = list(tmp / "x.7z");
    EXPECT_NE(none.exit_code, 0);
    EXPECT_NE(none.err.find("password required"), std::string::npos) << none.err;
    auto wrong = list(tmp / "x.7z", "nope");
    EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;
}

TEST(SevenZipListing, VolumesAndSelfExtractingFiles) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    // Random data does not compress, which fixes the number of volumes: 2,500,000 bytes fill two
    // of 1,048,576 and leave about 400,000 for a third.
    testkit::write_file(tmp / "src" / "big.bin", testkit::random_bytes(2'500'000, 9));
    testkit::write_file(tmp / "src" / "small.txt", testkit::text_bytes(1000, 4));
    sevenzip("a -v1m " + sh_quote((tmp / "v.7z").string()) + " .", tmp / "src");
    // Only the first volume is named; the others have to be found from it.
    expect_same_listing(tmp / "v.7z.001");
    auto vol = list(tmp / "v.7z.001");
    EXPECT_EQ(vol.archive["volumes"], "3");

    // An ELF program with a 7z archive appended at an odd offset.
    sevenzip("a " + sh_quote((tmp / "p.7z").string()) + " small.txt", tmp / "src");
    auto stub = testkit::read_file("/bin/true");
    // Moves the archive's start one byte past the end of the program.
    stub.push_back(0);
    auto payload = testkit::read_file(tmp / "p.7z");
    auto joined = stub;
    joined.insert(joined.end(), payload.begin(), payload.end());
    testkit::write_file(tmp / "setup.bin", joined);
    auto sfx = list(tmp / "setup.bin");
    ASSERT_EQ(sfx.exit_code, 0) << sfx.err;
    ASSERT_EQ(sfx.entries.size(), 1u);
    EXPECT_EQ(sfx.entries[0][10], "small.txt");
    // The packed size counts the whole file, program and extra byte included, not just the
    // appended archive.
    EXPECT_EQ(sfx.archive["packed"], std::to_string(joined.size()));
}

// Archive-wide facts and names a writer may store oddly.
TEST(SevenZipListing, ArchiveRecordAndNames) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_tree(tmp / "src");
    sevenzip("a -snl " + sh_quote((tmp / "solid.7z").string()) + " .", tmp / "src");
    auto l = list(tmp / "solid.7z");
    EXPECT_EQ(l.archive["format"], "SevenZip");
    EXPECT_EQ(l.archive["solid"], "1");
    // The four folders and six files of make_tree, with the link counted as a file and no entry
    // for "." itself.
    EXPECT_EQ(l.archive["folders"], "4");
    EXPECT_EQ(l.archive["files"], "6");
    EXPECT_EQ(l.archive["method"], "LZMA2");
    // Packed is the size of the archive on disk, so headers count as well as compressed streams.
    EXPECT_EQ(l.archive["packed"], std::to_string(fs::file_size(tmp / "solid.7z")));

    // Two blocks with different coders: the method texts are sorted and joined.
    sevenzip("a -ms=off -m0=Copy " + sh_quote((tmp / "mixed.7z").string()) + " readme.txt", tmp / "src");
    // Adding to an existing archive keeps the first block as it is, so mixed.7z ends up with one
    // Copy block and one BCJ plus LZMA2 block.
    sevenzip("a -ms=off -m0=LZMA2 -mf=BCJ " + sh_quote((tmp / "mixed.7z").string()) + " zeros.dat", tmp / "src");
    auto m = list(tmp / "mixed.7z");
    // A space joins the coders within a block and a comma separates blocks. COPY was written first
    // but sorts last.
    EXPECT_EQ(m.archive["method"], "BCJ-X86 LZMA2, COPY");
    // Each block holds a single file, so nothing is solid.
    EXPECT_EQ(m.archive["solid"], "0");

    // A stream stored without a name (stdin) takes the archive's name without its last extension.
    sevenzip("a -si " + sh_quote((tmp / "notes.txt.7z").string()) + " < readme.txt", tmp / "src");
    auto s = list(tmp / "notes.txt.7z");
    ASSERT_EQ(s.entries.size(), 1u);
    // Not "readme.txt": through the shell's redirection 7zz sees only the bytes, never the name of
    // the file.
    EXPECT_EQ(s.entries[0][10], "notes.txt");
}

}  // namespace
