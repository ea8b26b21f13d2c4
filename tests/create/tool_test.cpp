/*
 * Runs the built tool's create command through a shell and judges it from outside, by exit code,
 * output streams and the files left in the out folder. The helper changes into a temporary folder
 * first, so the relative paths in the arguments and the expected messages stay short and fixed.
 * One test walks a table of refused command lines; the other compares a run that finds the
 * self-extractor stub next to the tool with a run that does not.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using create_test::names_in;
using testkit::sh_quote;

namespace {

// The tool path and the folder are quoted, while args reaches the shell as it stands, so a case
// must carry its own quotes, as '*.jpg' does to avoid expansion. Since cd runs first, a relative
// tool path would be looked up inside folder.
testkit::RunResult run_create(const fs::path& tool, const fs::path& folder, const std::string& args) {
    return testkit::run("cd " + sh_quote(folder.string()) + " && " + sh_quote(tool.string()) + " create " + args);
}

}  // namespace

TEST(ToolCreate, UsageAndRefusals) {
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "a", std::string("a"));
    fs::create_directories(dir / "out");
    struct Case {
        std::string args;
        int exit_code;
        std::string first_line;  // of standard error
    };
    // Errors in the command line itself exit with 2, failures met while creating with 1. The
    // out/x.7z row with --format ZIP expects an error about ZIP, so the option wins over the file
    // name.
    const Case cases[] = {
        {"out/x.zip", 2, "arkiv-tool: create needs OUT and at least one INPUT"},
        {"out/x src", 2, "arkiv-tool: the format of out/x cannot be told from its name; give --format"},
        {"out/x.zip src --format arj", 2, "arkiv-tool: --format arj names no format that can be written"},
        {"out/x.zip src --level 256", 2, "arkiv-tool: --level takes a number from 0 to 255"},
        {"out/x.zip src --method lz", 2,
         "arkiv-tool: --method takes Store, Deflate, Deflate64, Bzip2, Lzma, Lzma2, Ppmd, Zstd or Rar5"},
        {"out/x.zip src --volume 10k", 2, "arkiv-tool: --volume takes a number of bytes, not 10k"},
        {"out/x.zip src --cancel-after", 2, "arkiv-tool: --cancel-after needs a value"},
        {"out/x.zip src --bogus", 2, "arkiv-tool: unknown option --bogus"},
        {"out/x.arj src", 1, "ARJ does not support creating archives"},
        {"out/x src --format wim --lock", 1, "WIM does not support locking archives"},
        {"out/x.zip src --lock --volume 100", 1, "ZIP does not support locking multi-volume archives"},
        {"out/x.tar src --sfx", 1, "TAR does not support creating self-extracting archives"},
        {"out/x.7z src --format ZIP --sfx --volume 10", 1, "ZIP does not support creating self-extracting volumes"},
        {"out/x.zip /", 1, "unsafe path in archive: /"},
        {"out/x.zip missing", 1, "No such file or directory (os error 2)"},
        {"out/x.gz src --level 9 --method Deflate --no-solid --store '*.jpg' --threads 2 --password pw",
         1, "GZip does not support storing more than one file without tar"},
    };
    for (const auto& c : cases) {
        auto r = run_create(testkit::built("arkiv-tool"), dir.path(), c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.err;
        // If there is no line break, find gives npos and substr keeps the whole text.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
        EXPECT_TRUE(names_in(dir / "out").empty()) << c.args;
    }
}

TEST(ToolCreate, StubIsTakenFromBesideTheDriver) {
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "a", std::string("a"));
    fs::create_directories(dir / "out");

    // The stub beside the driver is found and joined to the archive.
    auto found = run_create(testkit::built("arkiv-tool"), dir.path(), "out/s.zip src --sfx");
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"s.zip"});
    fs::remove(dir / "out" / "s.zip");

    // A driver without a stub beside it fails on the stub before anything is created.
    fs::create_directories(dir / "bin");
    fs::copy_file(testkit::built("arkiv-tool"), dir / "bin" / "arkiv-tool");
    fs::permissions(dir / "bin" / "arkiv-tool", fs::perms::owner_all);
    auto missing = run_create(dir / "bin" / "arkiv-tool", dir.path(), "out/s.7z src --sfx");
    EXPECT_EQ(missing.exit_code, 1);
    // The message holds the path with symbolic links resolved, so the temporary folder's path has
    // to be resolved too.
    EXPECT_EQ(missing.err, "SFX module " + fs::canonical(dir.path()).string() +
                               "/bin/zarnik-sfx: No such file or directory (os error 2)\n");
    EXPECT_TRUE(names_in(dir / "out").empty());
}
