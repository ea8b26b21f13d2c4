// Entry names to output paths, and the overwrite policy against what is already in the destination.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "arkiv/backend/common/paths.hpp"
#include "harness.hpp"
#include "scripted_prompter.hpp"
#include "testkit.hpp"

using namespace arkiv;
using namespace arkiv::backend::common;
using namespace sinktest;
using testkit::ScriptedPrompter;
namespace fs = std::filesystem;

// Checks how an entry name becomes a path under the destination, and what happens when something
// already sits at that path. The first two tests call the path functions directly, with no files
// involved: one joins a raw name to a destination or refuses it, the other applies the path mode
// to get a relative path. The remaining tests send entries through a whole Extraction, so skips,
// recorded failures and prompts can be compared with what is on disk. An overwrite policy decides
// between existing files and new ones, but it has no say over an existing directory.
TEST(JoinEntryPath, NamesStayUnderTheDestination) {
    struct Case {
        std::string name;
        std::optional<std::string> under;  // absent: UnsafePath
    };
    // A ".." removes the part before it, so a/../b becomes b, while a/../../b would climb above
    // the start and is refused. Backslashes separate parts just as slashes do. A drive or a
    // leading slash is dropped only at the front, which is why x/C:/f keeps its middle part. Names
    // that come down to nothing, such as ".", are refused too. The explicit length 3 keeps the NUL
    // inside the string, and it turns into an underscore.
    const Case cases[] = {
        {"../../etc/passwd", std::nullopt},
        {"a/../../b", std::nullopt},
        {"a/../b", "b"},
        {"/etc/passwd", "etc/passwd"},
        {"C:\\dir\\f.txt", "dir/f.txt"},
        {"c:/x", "x"},
        {"x/C:/f", "x/C:/f"},
        {"a//b/./c", "a/b/c"},
        {std::string("a\0b", 3), "a_b"},
        {".", std::nullopt},
        {"./", std::nullopt},
        {"..\\..\\win.ini", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = join_entry_path("/dest", c.name);
        if (!c.under) {
            ASSERT_FALSE(got) << c.name;
            // The message quotes the name as stored in the archive, not a cleaned form of it.
            EXPECT_EQ(got.error().display(), "unsafe path in archive: " + c.name);
        } else {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, fs::path("/dest") / *c.under) << c.name;
        }
    }
}

TEST(RelativeOutputPath, PathModes) {
    struct Case {
        ExtractPathMode mode;
        std::string name;
        std::string rel;
    };
    // Prefixes match whole parts: docs/ takes docs/a/b.txt to a/b.txt but leaves docsX/y alone,
    // and /docs does not match the shorter doc. An entry that is the prefix itself gives an empty
    // path, and a prefix of just "/" strips nothing. Flattening ignores a trailing slash, so a/b/
    // gives b and not an empty name.
    const Case cases[] = {
        {ExtractPathMode::full(), "a/b/", "a/b"},
        {ExtractPathMode::full(), "///", ""},
        {ExtractPathMode::flatten(), "a/b/c.txt", "c.txt"},
        {ExtractPathMode::flatten(), "a/b/", "b"},
        {ExtractPathMode::strip_prefix("docs/"), "docs/a/b.txt", "a/b.txt"},
        {ExtractPathMode::strip_prefix("docs/"), "docs//a", "a"},
        {ExtractPathMode::strip_prefix("docs/"), "docs", ""},
        {ExtractPathMode::strip_prefix("docs/"), "docs/", ""},
        {ExtractPathMode::strip_prefix("docs/"), "docsX/y", "docsX/y"},
        {ExtractPathMode::strip_prefix("/docs"), "doc", "doc"},
        {ExtractPathMode::strip_prefix("/"), "docs/a", "docs/a"},
    };
    for (const auto& c : cases) {
        ExtractRequest r;
        r.path_mode = c.mode;
        EXPECT_EQ(relative_output_path(r, c.name), c.rel) << c.name << " under " << c.mode.prefix;
    }
}

TEST(OutputPath, UnsafeAndEmptyNamesAreSkipped) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    // Three entries are skipped but only two are failures: "///" comes down to an empty relative
    // path and is passed over silently, while the climbing name and "." are recorded as unsafe.
    // None of them stops the run, so the last entry is still written as ok.
    auto entries = numbered({file("../../etc/passwd", "x"), file("///", "x"), file(".", "x"), file("a/../ok", "y")});
    ASSERT_TRUE(drive(run, entries));
    auto s = run.finish();
    EXPECT_EQ(s.skipped, 3u);
    EXPECT_EQ(s.files, 1u);
    ASSERT_EQ(s.failures.size(), 2u);
    EXPECT_EQ(s.failures[0].entry, "../../etc/passwd");
    EXPECT_EQ(s.failures[0].message, "unsafe path: unsafe path in archive: ../../etc/passwd");
    EXPECT_EQ(s.failures[1].message, "unsafe path: unsafe path in archive: .");
    EXPECT_EQ(slurp(tmp / "ok"), "y");
    // The single item is ok, so the refused names left nothing behind in the destination, not even
    // a parent folder.
    EXPECT_EQ(snapshot(tmp.path()).size(), 1u);
}

TEST(OutputPath, FlattenedFolderLandsDirectlyUnderTheDestination) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    req.path_mode = ExtractPathMode::flatten();
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    // The folder a/b/ becomes b, with no a above it, and c.txt lands beside b instead of inside
    // it, since each entry keeps only its own last part.
    ASSERT_TRUE(drive(run, numbered({folder("a/b/"), file("a/b/c.txt", "c")})));
    EXPECT_EQ(run.finish().folders, 1u);
    EXPECT_TRUE(fs::is_directory(tmp / "b"));
    EXPECT_EQ(slurp(tmp / "c.txt"), "c");
}

TEST(OutputPath, ExistingFolderIsNeverReplaced) {
    for (auto policy : {OverwritePolicy::Ask, OverwritePolicy::Overwrite, OverwritePolicy::Skip,
                        OverwritePolicy::Rename, OverwritePolicy::Newer}) {
        testkit::TempDir tmp;
        fs::create_directory(tmp / "x");
        testkit::write_file(tmp / "x" / "keep", std::string("k"));
        // The scripted answer would permit the overwrite, so the empty list of asked names below
        // shows that the directory is noticed before the Ask policy puts its question. Rename does
        // not look for a free name here either; the entry is skipped under each policy in the
        // loop.
        auto prompter = std::make_shared<ScriptedPrompter>(std::vector{OverwriteChoice::Overwrite});
        auto ctx = OpContext::create();
        ctx.prompter = prompter;
        auto req = request_into(tmp.path(), policy);
        auto run = Extraction::create(req, ctx, 0);
        ASSERT_TRUE(drive(run, numbered({file("x", "data")})));
        auto s = run.finish();
        EXPECT_EQ(s.skipped, 1u);
        ASSERT_EQ(s.failures.size(), 1u);
        EXPECT_EQ(s.failures[0].message, "unsafe path: " + (tmp / "x").string() + " is an existing directory");
        EXPECT_TRUE(prompter->overwrite_names().empty());
        EXPECT_EQ(slurp(tmp / "x" / "keep"), "k");
    }
}

TEST(OutputPath, RenameFindsTheFirstFreeName) {
    struct Case {
        std::vector<std::string> existing;
        std::string entry;
        std::string written;
    };
    // The number goes before the last dot, so archive.tar.gz becomes archive.tar (1).gz. A leading
    // dot does not start an extension, but a trailing one does: .profile gives .profile (1), and
    // notes. gives notes (1). with its dot at the end. In the first case a (1).txt is taken as
    // well, so the count moves on to 2.
    const Case cases[] = {
        {{"a.txt", "a (1).txt"}, "a.txt", "a (2).txt"},
        {{"notes."}, "notes.", "notes (1)."},
        {{"notes"}, "notes", "notes (1)"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        {{".profile"}, ".profile", ".profile (1)"},
    };
    for (const auto& c : cases) {
        testkit::TempDir tmp;
        for (const auto& e : c.existing) testkit::write_file(tmp / e, std::string("old"));
        auto req = request_into(tmp.path(), OverwritePolicy::Rename);
        auto ctx = OpContext::create();
        auto run = Extraction::create(req, ctx, 0);
        ASSERT_TRUE(drive(run, numbered({file(c.entry, "new")})));
        EXPECT_EQ(run.finish().files, 1u);
        EXPECT_EQ(slurp(tmp / c.written), "new") << c.entry;
        for (const auto& e : c.existing) EXPECT_EQ(slurp(tmp / e), "old");
    }
}

TEST(OutputPath, RenameTreatsADanglingLinkAsTaken) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "a.txt", std::string("old"));
    // A check that follows links would find no target and call a (1).txt free; writing through the
    // link would then create the file nowhere.
    fs::create_symlink("nowhere", tmp / "a (1).txt");
    auto req = request_into(tmp.path(), OverwritePolicy::Rename);
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    ASSERT_TRUE(drive(run, numbered({file("a.txt", "new")})));
    EXPECT_EQ(slurp(tmp / "a (2).txt"), "new");
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST(OutputPath, NewerComparesNanoseconds) {
    const Timestamp existing{1'600'000'000, 500};
    struct Case {
        std::optional<Timestamp> entry_time;
        bool overwritten;
    };
    // Only a strictly later time overwrites: 500 against 500 nanoseconds is skipped, 501 is
    // written. Seconds are compared first, so 1'599'999'999 with 999'999'999 nanoseconds is still
    // older. An entry without a time overwrites.
    const Case cases[] = {
        {Timestamp{1'600'000'000, 500}, false},
        {Timestamp{1'600'000'000, 501}, true},
        {Timestamp{1'599'999'999, 999'999'999}, false},
        {Timestamp{1'600'000'001, 0}, true},
        {std::nullopt, true},
    };
    for (const auto& c : cases) {
        testkit::TempDir tmp;
        testkit::write_file(tmp / "f", std::string("old"));
        // The first element is the access time, which UTIME_OMIT leaves unchanged; the second sets
        // the modification time that the policy compares.
        struct timespec ts[2] = {{0, UTIME_OMIT}, {existing.seconds, long(existing.nanoseconds)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "f").c_str(), ts, 0), 0);
        auto req = request_into(tmp.path(), OverwritePolicy::Newer);
        auto ctx = OpContext::create();
        auto run = Extraction::create(req, ctx, 0);
        auto e = file("f", "new");
        e.entry.modified = c.entry_time;
        ASSERT_TRUE(drive(run, numbered({e})));
        auto s = run.finish();
        EXPECT_EQ(slurp(tmp / "f"), c.overwritten ? "new" : "old");
        EXPECT_EQ(s.skipped, c.overwritten ? 0u : 1u);
    }
}

TEST(OutputPath, AskFollowsTheScriptedAnswers) {
    using C = OverwriteChoice;
    struct Case {
        std::vector<C> answers;
        size_t questions;
        std::vector<std::string> contents;  // of f0..f3 afterwards; "new" where written in place
        std::vector<std::string> renamed;   // files that must exist as "fN (1)"
        bool cancelled = false;
    };
    // An "All" answer settles the files after it: in the second case f0 is skipped and the answer
    // for f1 also covers f2 and f3, so two questions suffice. A renamed file leaves the old
    // contents under its own name and puts the new ones under "fN (1)". C(9) is outside the known
    // choices and must end the run like Cancel.
    const Case cases[] = {
        {{C::Overwrite, C::Skip, C::Rename, C::SkipAll}, 4, {"new", "old", "old", "old"}, {"f2"}},
        {{C::Skip, C::OverwriteAll}, 2, {"old", "new", "new", "new"}, {}},
        {{C::RenameAll}, 1, {"old", "old", "old", "old"}, {"f0", "f1", "f2", "f3"}},
        {{C::Overwrite, C::Cancel}, 2, {"new", "old", "old", "old"}, {}, true},
        {{C::Overwrite, C(9)}, 2, {"new", "old", "old", "old"}, {}, true},
    };
    for (const auto& c : cases) {
        testkit::TempDir tmp;
        std::vector<FakeEntry> entries;
        for (int i = 0; i < 4; ++i) {
            std::string name = "f" + std::to_string(i);
            testkit::write_file(tmp / name, std::string("old"));
            entries.push_back(file(name, "new"));
        }
        auto prompter = std::make_shared<ScriptedPrompter>(c.answers);
        auto ctx = OpContext::create();
        ctx.prompter = prompter;
        auto req = request_into(tmp.path(), OverwritePolicy::Ask);
        auto run = Extraction::create(req, ctx, 0);
        auto result = drive(run, numbered(entries));
        if (c.cancelled) {
            ASSERT_FALSE(result);
            // Cancelling does not undo earlier work: f0, already overwritten, keeps its new
            // contents, and the files from f1 on stay old.
            EXPECT_EQ(result.error().tag(), Error::Tag::Cancelled);
        } else {
            ASSERT_TRUE(result);
        }
        EXPECT_EQ(prompter->overwrite_names().size(), c.questions);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(slurp(tmp / ("f" + std::to_string(i))), c.contents[size_t(i)]) << i;
        for (const auto& r : c.renamed) EXPECT_EQ(slurp(tmp / (r + " (1)")), "new") << r;
    }
}
