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

}  // namespace
