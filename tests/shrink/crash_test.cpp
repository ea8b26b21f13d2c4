// Killed at each crash point of each round, a shrink-extract resumes and ends with the tree a
// reference tool extracts from a pristine copy, and nothing of the archive or its journal left.
// The crash points exist only in test (sanitizer) builds; elsewhere these tests skip.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit.hpp"

namespace {
namespace fs = std::filesystem;

struct Kind {
    const char* name;
    const char* file;
    const char* make;        // run inside the source tree, writing ../<file>
    const char* free_space;  // room for about two batches, so the run takes several rounds
};

const Kind KINDS[] = {
    {"zip", "x.zip", "zip -qry ../x.zip .", "16384"},
    {"7z", "x.7z", "7zz a -snl -ms=off ../x.7z . >/dev/null", "16384"},
    {"7z-solid", "x.7z", "7zz a -snl -ms=2f ../x.7z . >/dev/null", "16384"},
    {"tar", "x.tar", "tar cf ../x.tar .", "16384"},
};

const char* POINTS[] = {"extracted", "flushed", "journaled", "cutting", "cleanup"};

std::string q(const fs::path& p) { return testkit::sh_quote(p.string()); }

// Contents, link targets and the times of files and folders, in one comparable text (a link's own
// time is not restored: links are made at the very end).
std::string tree(const fs::path& root) {
    auto r = testkit::run("cd " + q(root) + " && { find . -mindepth 1 ! -type l -printf '%p %y %T@\\n'; "
                          "find . -type l -printf '%p -> %l\\n'; "
                          "find . -type f -exec md5sum {} +; } | LC_ALL=C sort");
    return r.out;
}

void make_source(const fs::path& src) {
    fs::create_directories(src / "sub/deeper");
    fs::create_directories(src / "empty");
    for (int i = 0; i < 6; ++i)
        testkit::write_file(src / (i % 2 ? "sub/f" : "f") += std::to_string(i), testkit::random_bytes(3000, uint64_t(i)));
    testkit::write_file(src / "sub/deeper/zero", std::string());
    fs::create_symlink("sub/f1", src / "link");
    testkit::run("cd " + q(src) + " && touch -d '2020-01-02 03:04:05' empty sub/deeper sub . f0");
}

void crash_suite(const Kind& kind) {
    TESTKIT_REQUIRE_TOOL("bsdtar");
    testkit::TempDir d;
    make_source(d / "src");
    auto made = testkit::run("cd " + q(d / "src") + " && " + kind.make);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const fs::path pristine = d / kind.file;
    ASSERT_EQ(testkit::run("mkdir " + q(d / "ref") + " && bsdtar -xf " + q(pristine) + " -C " + q(d / "ref")).exit_code, 0);
    const std::string expected = tree(d / "ref");
    const std::string tool = q(testkit::built("arkiv-tool"));

    bool any_crash = false;
    for (const char* point : POINTS) {
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE(std::string(kind.name) + " " + point + ":" + std::to_string(n));
            const fs::path w = d / "w";
            fs::remove_all(w);
            fs::create_directory(w);
            fs::copy_file(pristine, w / kind.file);
            const std::string cmd = tool + " shrink " + q(w / kind.file) + " " + q(w / "out") + " --free-space " + kind.free_space;
            auto crashed = testkit::run("ZARNIK_SHRINK_FAULT=" + std::string(point) + ":" + std::to_string(n) + " " + cmd);
            if (crashed.exit_code == 0) continue;  // this round has no such point
            ASSERT_EQ(crashed.exit_code, 77) << crashed.err;
            any_crash = true;
            const fs::path journal = w / (std::string(kind.file) + ".zarnik-shrink");
            if (fs::exists(journal) && testkit::have_tool("python3")) {
                auto parsed = testkit::run("python3 -c 'import tomllib,sys; tomllib.load(open(sys.argv[1],\"rb\"))' " + q(journal));
                EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
            }
            auto resumed = testkit::run(cmd);
            ASSERT_EQ(resumed.exit_code, 0) << resumed.err << resumed.out;
            EXPECT_EQ(tree(w / "out"), expected);
            for (const char* suffix : {"", ".zarnik-shrink", ".zarnik-tail"})
                EXPECT_FALSE(fs::exists(w / (std::string(kind.file) + suffix))) << suffix;
        }
    }
    if (!any_crash) GTEST_SKIP() << "crash points are not compiled into this build";
}

TEST(ShrinkCrash, Zip) { crash_suite(KINDS[0]); }
TEST(ShrinkCrash, SevenZip) {
    TESTKIT_REQUIRE_TOOL("7zz");
    crash_suite(KINDS[1]);
}
TEST(ShrinkCrash, SolidSevenZip) {
    TESTKIT_REQUIRE_TOOL("7zz");
    crash_suite(KINDS[2]);
}
TEST(ShrinkCrash, Tar) { crash_suite(KINDS[3]); }

}  // namespace
