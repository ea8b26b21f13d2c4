// RAR 1.5-4 archives through the whole reader (arkiv-tool extract and cat), compared with unar's
// extraction of the same archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Every regular file below root, by relative path.
std::map<std::string, std::vector<uint8_t>> tree(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) out[fs::relative(e.path(), root).string()] = testkit::read_file(e.path());
    return out;
}

struct ToolCase {
    const char* file;
    const char* password;
};

class ArkivTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ArkivTool, ExtractsTheTreeUnarExtracts) {
    TESTKIT_REQUIRE_TOOL("unar");
    auto tool = testkit::built("arkiv-tool");
    if (!fs::exists(tool)) GTEST_SKIP() << "arkiv-tool not built";
    testkit::TempDir dir;
    auto archive = testkit::repo_fixture(GetParam().file);
    std::string pw = GetParam().password ? std::string(" -p ") + GetParam().password : "";
    auto ours = testkit::run(testkit::sh_quote(tool.string()) + " extract " + testkit::sh_quote(archive.string()) + " " +
                             testkit::sh_quote((dir / "ours").string()) + pw);
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    testkit::run("unar -q -f -D " + std::string(GetParam().password ? "-p " + std::string(GetParam().password) + " " : "") +
                 "-o " + testkit::sh_quote((dir / "unar").string()) + " " + testkit::sh_quote(archive.string()));
    auto mine = tree(dir / "ours");
    auto theirs = tree(dir / "unar");
    EXPECT_FALSE(mine.empty());
    EXPECT_EQ(mine.size(), theirs.size());
    for (const auto& [name, bytes] : theirs) EXPECT_TRUE(mine[name] == bytes) << name;

    // cat of the first listed file gives the same bytes as the extraction.
    auto listing = testkit::run(testkit::sh_quote(tool.string()) + " list " + testkit::sh_quote(archive.string()) + pw);
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    auto first_line = listing.out.substr(0, listing.out.find('\n'));
    auto name = first_line.substr(first_line.rfind('\t') + 1);
    if (first_line.find("\tFile\t") != std::string::npos && theirs.count(name)) {
        auto cat = testkit::run(testkit::sh_quote(tool.string()) + " cat " + testkit::sh_quote(archive.string()) + " 0" + pw);
        EXPECT_TRUE(std::vector<uint8_t>(cat.out.begin(), cat.out.end()) == theirs[name]) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ArkivTool,
                         ::testing::Values(ToolCase{"rarfile/rar3-solid.rar", nullptr},
                                           ToolCase{"rarfile/rar3-subdirs.rar", nullptr},
                                           ToolCase{"rarfile/rar3-vols.part1.rar", nullptr},
                                           ToolCase{"rarfile/rar3-old.rar", nullptr},
                                           ToolCase{"rarfile/rar3-comment-psw.rar", "password"},
                                           ToolCase{"rarfile/rar2-unix-owner.rar", nullptr},
                                           ToolCase{"rarfile/rar202-comment-psw.rar", "password"},
                                           ToolCase{"libarchive/rar_multivolume.part0001.rar", nullptr},
                                           ToolCase{"libarchive/rar_filter.rar", nullptr}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Offsets of the file headers (type 0x74) of an unencrypted RAR 1.5-4 archive after its marker.
std::vector<size_t> file_header_offsets(const std::vector<uint8_t>& a) {
    std::vector<size_t> out;
    size_t pos = 7;
    while (pos + 7 <= a.size()) {
        uint8_t type = a[pos + 2];
        uint16_t flags = uint16_t(a[pos + 3] | a[pos + 4] << 8);
        size_t size = size_t(a[pos + 5] | a[pos + 6] << 8);
        uint64_t data = 0;
        if (type == 0x74 || (flags & 0x8000))
            data = uint64_t(a[pos + 7]) | uint64_t(a[pos + 8]) << 8 | uint64_t(a[pos + 9]) << 16 | uint64_t(a[pos + 10]) << 24;
        if (type == 0x74) out.push_back(pos);
        if (type == 0x7b || size < 7) break;
        pos += size + data;
    }
    return out;
}

// A damaged header never reads as the end of the archive. A header whose checksum fails but whose
// sizes lead to the next header keeps its entry, which then fails alone; one whose sizes lead nowhere
// fails the open.
TEST(DamagedHeaders, NeverEndTheListingQuietly) {
    auto tool = testkit::built("arkiv-tool");
    if (!fs::exists(tool)) GTEST_SKIP() << "arkiv-tool not built";
    testkit::TempDir dir;
    const auto pristine = testkit::read_file(testkit::repo_fixture("rarfile/rar3-subdirs.rar"));
    const auto heads = file_header_offsets(pristine);
    ASSERT_GE(heads.size(), 4u);
    const auto tool_run = [&](const std::string& args) { return testkit::run(testkit::sh_quote(tool.string()) + " " + args); };
    const auto q = [](const fs::path& p) { return testkit::sh_quote(p.string()); };
    ASSERT_EQ(tool_run("extract " + q(testkit::repo_fixture("rarfile/rar3-subdirs.rar")) + " " + q(dir / "pristine")).exit_code, 0);
    const auto expected = tree(dir / "pristine");

    // A flipped byte in the second file's name (32 bytes into its header).
    auto named = pristine;
    named[heads[1] + 33] ^= 0x20;
    testkit::write_file(dir / "name.rar", named);
    auto listing = tool_run("list " + q(dir / "name.rar"));
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    EXPECT_NE(listing.out.find("files=4\tfolders=6"), std::string::npos) << listing.out;
    auto extracted = tool_run("extract " + q(dir / "name.rar") + " " + q(dir / "name"));
    EXPECT_NE(extracted.exit_code, 0);
    EXPECT_NE(extracted.out.find("header checksum mismatch"), std::string::npos) << extracted.out;
    auto got = tree(dir / "name");
    EXPECT_EQ(got.size(), expected.size() - 1);
    for (const auto& [name, bytes] : got) EXPECT_TRUE(expected.at(name) == bytes) << name;
    EXPECT_NE(tool_run("test " + q(dir / "name.rar")).exit_code, 0);

    // A flipped byte in the second file's packed size, and an archive cut inside the third header.
    auto sized = pristine;
    sized[heads[1] + 8] ^= 0x40;
    testkit::write_file(dir / "size.rar", sized);
    testkit::write_file(dir / "cut.rar", std::vector<uint8_t>(pristine.begin(), pristine.begin() + long(heads[2] + 20)));
    for (const char* name : {"size.rar", "cut.rar"}) {
        auto r = tool_run("list " + q(dir / name));
        EXPECT_NE(r.exit_code, 0) << name << ": " << r.out;
        EXPECT_NE(tool_run("extract " + q(dir / name) + " " + q(dir / (std::string(name) + ".d"))).exit_code, 0) << name;
    }
}

}  // namespace
