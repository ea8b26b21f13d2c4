// BCJ2 and the RISC-V converter against 7zz's archives and the real-world 7z fixtures; the 7z
// fixtures of the other in-house codecs (PPMd, Deflate64) go through the same folder decoding.
#include <gtest/gtest.h>

#include "codec_test_support.hpp"
#include "sevenz_folder.hpp"
#include "testkit.hpp"

using codecs::Method;

namespace {

// What 7zz extracts from the archive, all files in order.
std::vector<uint8_t> extracted(const std::filesystem::path& archive) {
    // `-so` writes the contents to standard output. The shell sends them to a file, so that binary
    // data is read back as bytes and messages stay apart in `r.err`.
    testkit::TempDir dir;
    auto r = testkit::run("7zz x -so " + testkit::sh_quote(archive.string()) + " > " + testkit::sh_quote((dir / "out").string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return testkit::read_file(dir / "out");
}

// Only the first folder is decoded, but it is compared with every file 7zz extracts, so an archive
// with data in a second folder would fail here. The function returns void because the ASSERT
// macros leave it with a plain return; the calling test goes on after that.
void expect_folder_decodes(const std::filesystem::path& archive) {
    const auto bytes = testkit::read_file(archive);
    codecs_test::SevenZipParser parser(bytes);
    auto folder = parser.first_folder();
    ASSERT_TRUE(folder.has_value()) << archive << ": " << parser.error();
    auto plain = codecs_test::SevenZipParser::decode(*folder);
    ASSERT_TRUE(plain.has_value()) << archive << ": " << plain.error().display();
    // Compared inside EXPECT_TRUE so that a mismatch prints the archive's name and not two whole
    // buffers.
    EXPECT_TRUE(*plain == extracted(archive)) << archive;
}

class SevenZipFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(SevenZipFixtures, FirstFolderMatches7zz) {
    TESTKIT_REQUIRE_TOOL("7zz");
    const auto path = testkit::repo_fixture(std::string("libarchive/") + GetParam());
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    expect_folder_decodes(path);
}

INSTANTIATE_TEST_SUITE_P(Libarchive, SevenZipFixtures,
                         ::testing::Values("7zip_bcj2_copy_1.7z", "7zip_bcj2_copy_2.7z", "7zip_bcj2_lzma1_1.7z",
                                           "7zip_bcj2_lzma2_2.7z", "7zip_bcj2_bzip2.7z", "7zip_bcj2_deflate.7z",
                                           "7zip_bcj_lzma2.7z", "7zip_lzma2_riscv.7z", "7zip_ppmd.7z",
                                           "7zip_ppmd_small_block.7z"),
                         [](const auto& info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names: "7zip_ppmd.7z" becomes "7zip_ppmd_7z".
                             std::string n = info.param;
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Bytes shaped like RISC-V code: random words with many JAL and AUIPC+load/jalr pairs.
std::vector<uint8_t> riscv_like(size_t words) {
    auto r = testkit::random_bytes(words * 4, 21);
    // Each round takes three words and patches at most the first two. The bound keeps p[4] to p[6]
    // inside the buffer: for 60000 words the last round starts at word 59997.
    for (size_t w = 0; w + 2 < words; w += 3) {
        uint8_t* p = r.data() + w * 4;
        // The two low bits of the random byte choose the shape before that byte is overwritten;
        // about a quarter of the groups stay random.
        switch (p[0] % 4) {
            // The destination register is bit 7 of the word plus the low four bits of p[1]. 0xEF
            // sets its lowest bit and the mask 0xF2 leaves only the bit worth 4 free, so the
            // register is 1 or 5.
            case 0: p[0] = 0xEF; p[1] &= 0xF2; break;                           // jal ra / t0
            case 1: p[0] = 0x97; p[1] = uint8_t((p[1] & 0xF0) | 0x00);            // auipc x1
                // The base register must be the one auipc wrote, or the two words are no pair: the
                // 0x80 in p[5] and the cleared low bits of p[6] make it x1. The bits under 0x70
                // stay random, so the kind of load varies.
                p[4] = 0x83; p[5] = uint8_t((p[5] & 0x70) | 0x80); p[6] = uint8_t((p[6] & 0xF0) | 0x00);  // ld from x1
                break;
            case 2: p[0] = 0x17; p[1] = uint8_t(p[1] & 0xF0); break;            // auipc x0 (special form)
            default: break;
        }
    }
    return r;
}

TEST(BranchFilters, SevenZipMadeBcj2RiscvAndDeflate64) {
    TESTKIT_REQUIRE_TOOL("7zz");
    struct Case {
        const char* switches;
        std::vector<uint8_t> data;
    };
    // Deflate64 over repeats 40 KiB apart, beyond Deflate's window.
    auto far = testkit::random_bytes(40000, 31);
    far.insert(far.end(), far.begin(), far.end());
    auto exe = testkit::read_file("/usr/bin/7zz");
    // The minimum keeps a smaller file from being padded with zeros.
    exe.resize(std::min<size_t>(exe.size(), 400000));
    // The 9-byte case is two whole 4-byte instructions and one byte over, so the converter has to
    // pass on a tail it cannot convert.
    const Case cases[] = {{"-mf=BCJ2", exe},
                          {"-mf=RISCV", riscv_like(60000)},
                          {"-mf=RISCV", testkit::random_bytes(9, 5)},
                          {"-m0=Deflate64", far}};
    for (const auto& c : cases) {
        testkit::TempDir dir;
        testkit::write_file(dir / "in", c.data);
        // Each case has its own directory, because `7zz a` would add to an a.7z that is already
        // there.
        auto r = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && 7zz a -t7z " + c.switches + " a.7z in");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const auto bytes = testkit::read_file(dir / "a.7z");
        codecs_test::SevenZipParser parser(bytes);
        auto folder = parser.first_folder();
        ASSERT_TRUE(folder.has_value()) << parser.error();
        auto plain = codecs_test::SevenZipParser::decode(*folder);
        ASSERT_TRUE(plain.has_value()) << c.switches << ": " << plain.error().display();
        EXPECT_TRUE(*plain == c.data) << c.switches << " " << c.data.size();
    }
}

TEST(BranchFilters, Bcj2TruncatedStreamsFail) {
    TESTKIT_REQUIRE_TOOL("7zz");
    const auto path = testkit::repo_fixture("libarchive/7zip_bcj2_copy_2.7z");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const auto bytes = testkit::read_file(path);
    codecs_test::SevenZipParser parser(bytes);
    auto folder = parser.first_folder();
    ASSERT_TRUE(folder.has_value());
    // Cut each packed stream in turn: the declared size can no longer be produced.
    for (size_t s = 0; s < folder->packed.size(); ++s) {
        // A fresh copy each round, so that only stream `s` is short and the others are whole.
        auto f = *folder;
        // Halving leaves an empty stream as it was and decoding would then succeed, so the fixture
        // must have bytes in every packed stream.
        f.packed[s].resize(f.packed[s].size() / 2);
        auto r = codecs_test::SevenZipParser::decode(f);
        EXPECT_FALSE(r.has_value()) << "stream " << s;
    }
}

}  // namespace
