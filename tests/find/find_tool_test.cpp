// arkiv-tool find: the search as the command line drives it.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit.hpp"

namespace fs = std::filesystem;

namespace {

// Only the tool's path is quoted here. The arguments reach the shell as written, so a caller must
// quote masks and paths itself, or the shell could expand *.txt before the tool sees it.
testkit::RunResult find(const std::string& arguments) {
    return testkit::run(testkit::sh_quote(testkit::built("arkiv-tool").string()) + " find " + arguments);
}

}  // namespace

TEST(FindTool, LinesPerHitThenTheTotals) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    fs::create_directories(dir / "docs");
    testkit::write_file(dir / "docs/x.txt", "Alpha beta");
    testkit::write_file(dir / "notes.md", "alpha");
    testkit::run_ok("cd " + testkit::sh_quote(dir.path().string()) + " && zip -q0 pack.zip docs/x.txt");
    std::string root = testkit::sh_quote(dir.path().string());
    std::string top = dir.path().string();

    struct Case {
        std::string options;
        std::string out;
    };
    // A hit's line holds folder, name, size and matched text, split by tabs; a folder leaves the
    // size empty. The scanned total counts files on disk whether or not they match: docs/x.txt,
    // notes.md and pack.zip make 3, and --no-subfolders leaves 2.
    std::vector<Case> cases = {
        // The stored zip shows the text in its own bytes too.
        {"--text alpha --case", top + "\tnotes.md\t5\talpha\n1 found \u00B7 3 scanned\n"},
        {"--text ALPHA --names '*.txt' --no-code-pages",
         top + "/pack.zip/docs\tx.txt\t10\talpha beta\n" + top +
             "/docs\tx.txt\t10\talpha beta\n2 found \u00B7 3 scanned\n"},
        {"--names '*.txt' --no-files", top + "/pack.zip/docs\tx.txt\t10\t\n1 found \u00B7 3 scanned\n"},
        {"--names docs --no-subfolders --no-archives", top + "\tdocs\t\t\n1 found \u00B7 2 scanned\n"},
        {"--text '41 6C' --hex --names '*.txt' --no-archives",
         top + "/docs\tx.txt\t10\tAlpha beta\n1 found \u00B7 3 scanned\n"},
    };
    for (const Case& c : cases) {
        auto r = find(root + " " + c.options);
        EXPECT_EQ(r.exit_code, 0) << c.options << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.options;
    }

    // Searching one named archive walks no folder on disk, so the scanned total stays 0 although
    // an entry is found.
    auto archive = find("--archive " + testkit::sh_quote((dir / "pack.zip").string()) + " --folder docs");
    EXPECT_EQ(archive.out, top + "/pack.zip/docs\tx.txt\t10\t\n1 found \u00B7 0 scanned\n");

    // A mask that cannot be parsed exits with 1 and prints no totals; a call without arguments
    // exits with 2.
    auto bad = find(root + " --names '[a'");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(bad.err.starts_with("Bad mask \"[a\": ")) << bad.err;
    EXPECT_TRUE(bad.out.empty());
    EXPECT_EQ(find("").exit_code, 2);
}
