// Killed at each crash point of each round, a shrink-extract resumes and ends with the tree a
// reference tool extracts from a pristine copy, and nothing of the archive or its journal left.
// The crash points exist only in test (sanitizer) builds; elsewhere these tests skip.
#include <gtest/gtest.h>

#include <algorithm>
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

using testkit::quoted;

// Contents, link targets and the times of files and folders, in one comparable text (a link's own
// time is not restored: links are made at the very end).
// folder_times: false when the archive stores no folder entries (their times are then the run's).
std::string tree(const fs::path& root, bool folder_times = true) {
    std::string folders = folder_times ? "find . -mindepth 1 -type d -printf '%p %y %T@\\n'; " : "find . -mindepth 1 -type d -printf '%p/\\n'; ";
    auto r = testkit::run("cd " + quoted(root) + " && { " + folders + "find . ! -type l ! -type d -printf '%p %y %T@\\n'; "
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
    testkit::run("cd " + quoted(src) + " && touch -d '2020-01-02 03:04:05' empty sub/deeper sub . f0");
}

// Crashes a run over a copy of the archive files at each point of each round, then resumes it.
// parts: the archive's files in d (the first is the one opened); expected: the reference tree.
void crash_runs(const testkit::TempDir& d, const std::string& label, const std::vector<std::string>& parts,
                const std::string& expected, const std::string& free_space, bool folder_times = true) {
    const std::string tool = quoted(testkit::built("arkiv-tool"));
    bool any_crash = false;
    for (const char* point : POINTS) {
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE(label + " " + point + ":" + std::to_string(n));
            const fs::path w = d / "w";
            fs::remove_all(w);
            fs::create_directory(w);
            for (const auto& p : parts) fs::copy_file(d / p, w / p);
            const std::string cmd = tool + " shrink " + quoted(w / parts[0]) + " " + quoted(w / "out") + " --free-space " + free_space;
            auto crashed = testkit::run("ZARNIK_SHRINK_FAULT=" + std::string(point) + ":" + std::to_string(n) + " " + cmd);
            if (crashed.exit_code == 0) continue;  // this round has no such point
            ASSERT_EQ(crashed.exit_code, 77) << crashed.err;
            any_crash = true;
            const fs::path journal = w / (parts[0] + ".zarnik-shrink");
            if (fs::exists(journal) && testkit::have_tool("python3")) {
                auto parsed = testkit::run("python3 -c 'import tomllib,sys; tomllib.load(open(sys.argv[1],\"rb\"))' " + quoted(journal));
                EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
            }
            auto resumed = testkit::run(cmd);
            ASSERT_EQ(resumed.exit_code, 0) << resumed.err << resumed.out;
            EXPECT_EQ(tree(w / "out", folder_times), expected);
            for (const auto& p : parts) EXPECT_FALSE(fs::exists(w / p)) << p;
            for (const char* suffix : {".zarnik-shrink", ".zarnik-tail"})
                EXPECT_FALSE(fs::exists(w / (parts[0] + suffix))) << suffix;
        }
    }
    if (!any_crash) GTEST_SKIP() << "crash points are not compiled into this build";
}

void crash_suite(const Kind& kind) {
    TESTKIT_REQUIRE_TOOL("bsdtar");
    testkit::TempDir d;
    make_source(d / "src");
    auto made = testkit::run("cd " + quoted(d / "src") + " && " + kind.make);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_EQ(testkit::run("mkdir " + quoted(d / "ref") + " && bsdtar -xf " + quoted(d / kind.file) + " -C " + quoted(d / "ref")).exit_code, 0);
    crash_runs(d, kind.name, {kind.file}, tree(d / "ref"), kind.free_space);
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

// A RAR set made by our own writer, 8 KiB volumes holding several files each and files running on
// into the next volume. After each round's cut the shortened set is opened again, and the rounds
// after the first read their files through that reopened archive.
TEST(ShrinkCrash, RarVolumesWrittenByUs) {
    TESTKIT_REQUIRE_TOOL("unar");
    testkit::TempDir d;
    make_source(d / "src");
    auto made = testkit::run("cd " + quoted(d / "src") + " && " + quoted(testkit::built("arkiv-tool")) +
                             " create ../x.rar * --no-solid --volume 8192");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::vector<std::string> parts;
    for (int i = 1; fs::exists(d / ("x.part" + std::to_string(i) + ".rar")); ++i)
        parts.push_back("x.part" + std::to_string(i) + ".rar");
    ASSERT_GE(parts.size(), 3u);
    ASSERT_EQ(testkit::run("unar -q -D -o " + quoted(d / "ref") + " " + quoted(d / parts[0])).exit_code, 0);
    // Room for one volume's files and a little more: every volume is a round of its own.
    crash_runs(d, "rar", parts, tree(d / "ref"), "26000");
}

// A RAR 5 set of three volumes (one file runs through all three) from the committed fixtures: our
// RAR writer cannot make sets yet. unar is the reference.
TEST(ShrinkCrash, RarVolumes) {
    TESTKIT_REQUIRE_TOOL("unar");
    testkit::TempDir d;
    std::vector<std::string> parts;
    for (int i = 1; i <= 3; ++i) {
        parts.push_back("rar5-vols.part" + std::to_string(i) + ".rar");
        fs::copy_file(testkit::repo_fixture("rarfile/" + parts.back()), d / parts.back());
    }
    ASSERT_EQ(testkit::run("unar -q -o " + quoted(d / "ref") + " " + quoted(d / parts[0])).exit_code, 0);
    crash_runs(d, "rar", parts, tree(d / "ref", false), "300000", false);
}

}  // namespace

namespace {

// The order of the system calls that make a run safe: before each cut of the archive the journal was
// renamed into place, and before that journal the round's files were flushed.
TEST(ShrinkCrash, FlushesBeforeJournalAndJournalBeforeEachCut) {
    TESTKIT_REQUIRE_TOOL("strace");
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir d;
    make_source(d / "src");
    ASSERT_EQ(testkit::run("cd " + quoted(d / "src") + " && zip -qry ../x.zip .").exit_code, 0);
    auto traced = testkit::run("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + quoted(d / "trace") +
                               " -e trace=fsync,fdatasync,syncfs,rename,ftruncate,unlink " +
                               quoted(testkit::built("arkiv-tool")) + " shrink " + quoted(d / "x.zip") + " " + quoted(d / "out") +
                               " --free-space 16384");
    ASSERT_EQ(traced.exit_code, 0) << traced.err;
    std::vector<std::string> calls;
    {
        const auto bytes = testkit::read_file(d / "trace");
        const std::string text(bytes.begin(), bytes.end());
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) calls.push_back(text.substr(at, nl - at));
    }
    const std::string archive = "\"" + (d / "x.zip").string() + "\"";
    size_t cuts = 0, most_flushes = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        bool cut = calls[i].find("ftruncate(") != std::string::npos || calls[i].find("unlink(" + archive) != std::string::npos;
        if (!cut) continue;
        ++cuts;
        // Walk back: the latest rename is the journal's, and data was flushed before it.
        size_t r = i;
        while (r > 0 && calls[r].find("rename(") == std::string::npos) --r;
        ASSERT_NE(calls[r].find(".zarnik-shrink\""), std::string::npos) << calls[i];
        size_t flushes = 0;
        for (size_t k = r; k > 0 && calls[k - 1].find("rename(") == std::string::npos; --k)
            if (calls[k - 1].find("fsync(") != std::string::npos || calls[k - 1].find("syncfs(") != std::string::npos) ++flushes;
        // The previous rename's folder flush and the journal's own flush; a round with files adds
        // the flush of its files (one of the whole file system where the system has it) and of their
        // folders.
        EXPECT_GE(flushes, 2u) << calls[i];
        most_flushes = std::max(most_flushes, flushes);
    }
    EXPECT_GE(cuts, 2u);  // several rounds
    EXPECT_GE(most_flushes, 4u);
}

}  // namespace
