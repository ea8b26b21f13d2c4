// Real jobs through the test driver: extractions compared with the reference tools' own, tests of
// damaged archives, cancellation, and the refusals of the repair job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <map>

#include "conveyor/execute.hpp"
#include "osbridge/trash.hpp"
#include "testkit.hpp"

namespace conveyor {
namespace {

namespace fs = std::filesystem;
using testkit::run;
using testkit::sh_quote;
using testkit::TempDir;

// Every file's content and every folder under root, by relative path.
std::map<std::string, std::string> tree(const fs::path& root) {
    // Comparing two such maps checks names, contents and empty folders, but not times or
    // permissions.
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Paths are taken relative to root, so trees in different places can be equal.
        auto rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            found[rel] = "<folder>";
        } else {
            auto bytes = testkit::read_file(e.path());
            found[rel] = std::string(bytes.begin(), bytes.end());
        }
    }
    return found;
}

// The arguments go to the shell as they stand, so callers quote each path themselves. The driver's
// exit code and both its outputs come back in the result.
testkit::RunResult job(const std::string& args) {
    return run(sh_quote(testkit::built("arkiv-tool").string()) + " job " + args);
}

// Two top-level items ("a.txt", "d/"), or one top folder ("top/") holding them.
void make_inputs(const fs::path& root, bool single_top) {
    fs::path base = single_top ? root / "top" : root;
    // Creating the innermost folder creates its parents as well, base included.
    fs::create_directories(base / "d" / "e");
    testkit::write_file(base / "a.txt", std::string("alpha\n"));
    testkit::write_file(base / "d" / "b.bin", testkit::random_bytes(300'000, 7));
    testkit::write_file(base / "d" / "e" / "c.txt", testkit::text_bytes(50'000, 3));
}

TEST(JobTool, ExtractionsEqualTheReferenceTools) {
    TESTKIT_REQUIRE_TOOL("zip");
    TESTKIT_REQUIRE_TOOL("unzip");
    TESTKIT_REQUIRE_TOOL("7zz");
    TESTKIT_REQUIRE_TOOL("bsdtar");
    TempDir tmp;
    fs::create_directories(tmp / "two");
    fs::create_directories(tmp / "one");
    make_inputs(tmp / "two", false);
    make_inputs(tmp / "one", true);
    fs::copy_file(testkit::repo_fixture("rarfile/rar5-subdirs.rar"), tmp / "subdirs.rar");
    struct Case {
        // The command in make builds the archive; reference unpacks it with the other tool into
        // REF, a placeholder that is replaced below.
        std::string archive, make, reference;
        bool into_stem;  // Smart puts two top-level items into DEST/stem
    };
    // Starts a command line in a folder under tmp. The "&&" keeps the rest from running elsewhere
    // if that folder is missing.
    auto in = [&](const std::string& dir) { return "cd " + sh_quote((tmp / dir).string()) + " && "; };
    for (const Case& c : {
             Case{"two.zip", in("two") + "zip -qr ../two.zip a.txt d", "unzip -q two.zip -d REF", true},
             Case{"one.7z", in("one") + "7zz a -bd -bso0 ../one.7z top", "7zz x -bd -bso0 one.7z -oREF", false},
             Case{"two.tar.gz", in("two") + "bsdtar -czf ../two.tar.gz a.txt d",
                  "mkdir REF && bsdtar -xf two.tar.gz -C REF", true},
             Case{"subdirs.rar", "true", "mkdir REF && bsdtar -xf subdirs.rar -C REF", false},
         }) {
        SCOPED_TRACE(c.archive);
        // For the RAR case this runs "true", since its archive was copied from the fixture above.
        ASSERT_EQ(run(c.make).exit_code, 0);
        std::string ref = "ref-" + c.archive, out = "out-" + c.archive;
        std::string reference = c.reference;
        // Replaces each REF, of which the tar lines have two. The loop ends because the inserted
        // name begins with a lowercase "ref-" and the archive names hold no "REF".
        for (size_t at; (at = reference.find("REF")) != std::string::npos;) reference.replace(at, 3, ref);
        ASSERT_EQ(run(in(".") + reference).exit_code, 0);
        auto r = job("extract " + sh_quote((tmp / c.archive).string()) + " " + sh_quote((tmp / out).string()));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // The whole output is compared, so a prompt or an error count in between would fail the
        // case.
        EXPECT_EQ(r.out, "added 1\nstarted 1\nfinished 1 Finished\n");
        fs::path extracted = tmp / out;
        if (c.into_stem) {
            // The name is cut at its first dot, so "two.tar.gz" gives "two", without a leftover
            // ".tar".
            extracted /= c.archive.substr(0, c.archive.find('.'));
            EXPECT_EQ(fs::directory_entry(extracted).is_directory(), true);
        }
        EXPECT_EQ(tree(extracted), tree(tmp / ref));
    }
}

TEST(JobTool, FolderModesPlaceTheOutput) {
    TESTKIT_REQUIRE_TOOL("zip");
    TempDir tmp;
    fs::create_directories(tmp / "one");
    make_inputs(tmp / "one", true);
    ASSERT_EQ(run("cd " + sh_quote((tmp / "one").string()) + " && zip -qr ../one.zip top").exit_code, 0);
    // The archive has one top folder, so smart places it as never does, straight into the output
    // folder. Only always adds a folder "one", named after the archive.
    for (auto [mode, top] : {std::pair{"always", "one/top/a.txt"}, {"never", "top/a.txt"}, {"smart", "top/a.txt"}}) {
        fs::path out = tmp / (std::string("out-") + mode);
        auto r = job(sh_quote("extract") + " " + sh_quote((tmp / "one.zip").string()) + " " + sh_quote(out.string()) +
                     " --folder " + mode);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(fs::exists(out / top)) << mode;
    }
}

TEST(JobTool, ATestThatFindsADamagedEntryEndsWithItsErrorCount) {
    TESTKIT_REQUIRE_TOOL("zip");
    TempDir tmp;
    testkit::write_file(tmp / "good.txt", std::string("good data good data\n"));
    testkit::write_file(tmp / "bad.txt", std::string("MARKER-bad-data-bad-data\n"));
    // With -0 the data is stored uncompressed, so the marker can be found in the archive's bytes.
    ASSERT_EQ(run("cd " + sh_quote(tmp.path().string()) + " && zip -q0 t.zip good.txt bad.txt").exit_code, 0);
    auto bytes = testkit::read_file(tmp / "t.zip");
    std::string text(bytes.begin(), bytes.end());
    // The marker stands only in the content of bad.txt and not in a file name, so the match lies
    // in the entry's data.
    auto at = text.find("MARKER");
    ASSERT_NE(at, std::string::npos);
    // One flipped bit turns 'M' (0x4D) into 'm' (0x6D). Length and headers stay as they were, so
    // the archive still opens.
    bytes[at] ^= 0x20;  // stored data: the entry's CRC no longer matches
    testkit::write_file(tmp / "t.zip", bytes);
    auto r = job("test " + sh_quote((tmp / "t.zip").string()));
    // The job itself counts as Finished although an entry is damaged; the exit code and the error
    // count are what report it.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "added 1\nstarted 1\nfinished 1 Finished 1 errors\n");
}

TEST(JobTool, PasswordsComeFromTheSpecThenFromTheQuestion) {
    TESTKIT_REQUIRE_TOOL("zip");
    TempDir tmp;
    testkit::write_file(tmp / "s.txt", std::string("secret text\n"));
    ASSERT_EQ(run("cd " + sh_quote(tmp.path().string()) + " && zip -q -P right e.zip s.txt").exit_code, 0);
    std::string archive = sh_quote((tmp / "e.zip").string());
    auto right = job("extract " + archive + " " + sh_quote((tmp / "ok").string()) + " -p right");
    // No prompt line appears: the password given with -p was enough.
    EXPECT_EQ(right.out, "added 1\nstarted 1\nfinished 1 Finished\n");
    // The content is compared too, which shows that the entry was really decrypted.
    EXPECT_EQ(tree(tmp / "ok"), (std::map<std::string, std::string>{{"s.txt", "secret text\n"}}));
    // A wrong preset password is not given twice: the next attempt is asked, and the driver gives up.
    auto wrong = job("test " + archive + " -p wrong");
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_NE(wrong.out.find("prompt 1 password 1\n"), std::string::npos) << wrong.out;
    // The status after the id is left open here; the exit code above already shows that the job
    // did not succeed.
    EXPECT_NE(wrong.out.find("finished 1 "), std::string::npos) << wrong.out;
}

TEST(JobTool, AJobCancelledBeforeItStartsLeavesNoOutput) {
    TESTKIT_REQUIRE_TOOL("zip");
    TempDir tmp;
    make_inputs(tmp.path(), false);
    ASSERT_EQ(run("cd " + sh_quote(tmp.path().string()) + " && zip -qr t.zip a.txt d").exit_code, 0);
    auto r = job("extract " + sh_quote((tmp / "t.zip").string()) + " " + sh_quote((tmp / "out").string()) +
                 " --cancel-after-ms 0");
    EXPECT_EQ(r.exit_code, 1);
    // Cancelled at once it ends before its start, or, when its thread was quicker, at the opening's
    // first checkpoint: either way before anything is written.
    EXPECT_TRUE(r.out == "added 1\nfinished 1 Cancelled\n" || r.out == "added 1\nstarted 1\nfinished 1 Cancelled\n")
        << r.out;
    // Not even an empty destination folder may be left behind.
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

// A created archive passes the reference tool's test; deleting afterwards removes exactly what was
// stored (the excluded file and its folder stay), and nothing when the archive lies inside a source.
TEST(JobTool, CreateStoresTheFilteredInputsAndDeletesOnlyThose) {
    TESTKIT_REQUIRE_TOOL("7zz");
    TempDir dir;
    make_inputs(dir / "src", false);
    // The excluded file lies inside d next to files that are stored, so d cannot be removed as a
    // whole.
    testkit::write_file(dir / "src" / "d" / "skip.log", std::string("kept\n"));
    const fs::path out = dir / "out.zip";
    // The mask is in single quotes so that the shell hands it on and does not expand it.
    auto created = job("create " + sh_quote(out.string()) + " " + sh_quote((dir / "src" / "a.txt").string()) + " " +
                       sh_quote((dir / "src" / "d").string()) + " --exclude '*.log' --delete-after");
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    EXPECT_NE(created.out.find("Finished"), std::string::npos) << created.out;
    EXPECT_EQ(run("7zz t " + sh_quote(out.string()) + " >/dev/null").exit_code, 0);
    auto listing = run("7zz l -ba " + sh_quote(out.string()));
    EXPECT_EQ(listing.out.find("skip.log"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("c.txt"), std::string::npos) << listing.out;
    // The stored a.txt, d/b.bin and d/e are gone, the emptied folder e included. Only d remains,
    // because it still holds the excluded file.
    EXPECT_EQ(tree(dir / "src"), (std::map<std::string, std::string>{{"d", "<folder>"}, {"d/skip.log", "kept\n"}}));

    // The archive inside its own source: created, nothing deleted, and the job says why.
    make_inputs(dir / "inside", false);
    // Taken before the job runs, as the archive will appear inside this same folder.
    const auto before = tree(dir / "inside");
    auto kept = job("create " + sh_quote((dir / "inside" / "self.zip").string()) + " " +
                    sh_quote((dir / "inside").string()) + " --delete-after");
    // Keeping the sources although their deletion was asked for makes the exit code nonzero, even
    // though the archive was written.
    EXPECT_NE(kept.exit_code, 0);
    EXPECT_NE(kept.out.find("the files were kept"), std::string::npos) << kept.out;
    auto after = tree(dir / "inside");
    // The new archive is the one permitted difference, so it is taken out before the trees are
    // compared.
    after.erase("self.zip");
    EXPECT_EQ(after, before);
}

// A create whose filter leaves nothing writes nothing; a cancelled one leaves no output behind.
TEST(JobTool, CreateWithNothingLeftOrCancelledWritesNothing) {
    TempDir dir;
    make_inputs(dir / "src", false);
    // The mask covers the only input, so the filter leaves an empty list.
    auto empty = job("create " + sh_quote((dir / "none.zip").string()) + " " +
                     sh_quote((dir / "src" / "a.txt").string()) + " --exclude '*.txt'");
    EXPECT_NE(empty.out.find("no files match the selected filters"), std::string::npos) << empty.out;
    auto cancelled = job("create " + sh_quote((dir / "c.zip").string()) + " " + sh_quote((dir / "src").string()) +
                         " --cancel-after-ms 0");
    EXPECT_NE(cancelled.out.find("Cancelled"), std::string::npos) << cancelled.out;
    // Checks the whole scratch folder, so a temporary file left beside the intended output would
    // fail it as well as the output itself.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_TRUE(e.path().filename() == "src") << e.path();
}

// A shrink-extract job places the output as an extraction does (two top-level items: a folder named
// after the archive) and consumes the archive.
TEST(Executor, ShrinkExtractJobsChooseTheFolderAndConsumeTheArchive) {
    TESTKIT_REQUIRE_TOOL("zip");
    TempDir dir;
    make_inputs(dir / "src", false);
    // Zipping "." from inside src makes a.txt and d the top-level items; src itself is not part of
    // the stored names.
    ASSERT_EQ(run("cd " + sh_quote((dir / "src").string()) + " && zip -qr ../data.zip .").exit_code, 0);
    ShrinkExtractJob job{.archive = dir / "data.zip", .keep_free = 0, .folder = FolderMode::Smart};
    // Only the base folder is given here. The one actually chosen, out/data, is reported back in
    // the outcome.
    job.request.destination = dir / "out";
    auto outcome = job::execute(std::move(job), arkiv::OpContext::create());
    auto* extracted = std::get_if<outcome::Extracted>(&outcome);
    // The message is read only if the outcome is Failed, since std::get throws on any other kind.
    ASSERT_TRUE(extracted) << (std::holds_alternative<outcome::Failed>(outcome)
                                   ? std::get<outcome::Failed>(outcome).message
                                   : "");
    EXPECT_EQ(extracted->destination, dir / "out" / "data");
    EXPECT_EQ(tree(dir / "out" / "data"), tree(dir / "src"));
    // The archive is used up by the extraction, while src was only the model for the comparison.
    EXPECT_FALSE(fs::exists(dir / "data.zip"));
}

TEST(Executor, RepairIsRefusedWithTheReasonThatApplies) {
    TESTKIT_REQUIRE_TOOL("zip");
    TempDir tmp;
    testkit::write_file(tmp / "f.txt", std::string("x"));
    ASSERT_EQ(run("cd " + sh_quote(tmp.path().string()) + " && zip -q a.zip f.txt").exit_code, 0);
    auto rar = testkit::repo_fixture("rarfile/rar5-subdirs.rar");
    // The three copies have the same bytes. "set.part2.rar" is refused as part of a volume set and
    // "single.rar" for another reason, so the difference comes from the file names.
    fs::copy_file(rar, tmp / "single.rar");
    fs::copy_file(rar, tmp / "set.part1.rar");
    fs::copy_file(rar, tmp / "set.part2.rar");
    for (auto [archive, message] : {
             std::pair{"a.zip", "ZIP does not support repairing archives"},
             {"set.part2.rar", "RAR does not support repairing volume sets"},
             {"single.rar", "RAR does not support recovery records"},
         }) {
        // The outcome is a value in the Failed state and not an exception, so the message can be
        // compared exactly.
        auto result = job::execute(RepairJob{tmp / archive, tmp / "fixed.rar"}, arkiv::OpContext::create());
        ASSERT_TRUE(std::holds_alternative<outcome::Failed>(result)) << archive;
        EXPECT_EQ(std::get<outcome::Failed>(result).message, message);
    }
    // None of the three refusals may leave the output file behind.
    EXPECT_FALSE(fs::exists(tmp / "fixed.rar"));
}

TEST(Executor, SmartFolderCountsDistinctTopLevelNamesOfTheSelection) {
    auto entries = [](std::vector<std::string> names) {
        std::vector<arkiv::Entry> list;
        // The index equals the position in the list, and the selection picks entries by that
        // number.
        for (uint32_t i = 0; i < names.size(); ++i) list.push_back(arkiv::Entry{.name = names[i], .index = i});
        return list;
    };
    using Selection = std::optional<std::vector<uint32_t>>;
    struct Case {
        std::vector<std::string> names;
        Selection selection;
        bool into_stem;
    };
    for (const Case& c : {
             // Two or more different first components call for a folder. "./top/a", "top//b" and
             // "top" all count as "top", and a backslash separates like a slash. Selection {1}
             // leaves only "b", hence one name and no folder; an empty list needs none either.
             Case{{"top/a", "top/b"}, {}, false},
             Case{{"a", "b"}, {}, true},
             Case{{"./top/a", "top//b", "top"}, {}, false},
             Case{{"top\\a", "top/b"}, {}, false},
             Case{{"top\\a", "other/b"}, {}, true},
             Case{{"a", "b", "c"}, Selection{{1}}, false},
             Case{{}, {}, false},
         }) {
        auto list = entries(c.names);
        // Both endings of "pack.tar.gz" are dropped, so the folder is "pack" and not "pack.tar".
        auto d = job::extract_destination("/out", "/in/pack.tar.gz", FolderMode::Smart, list, c.selection);
        EXPECT_EQ(d, c.into_stem ? fs::path("/out/pack") : fs::path("/out")) << ::testing::PrintToString(c.names);
    }
    // Always adds the folder without regard to the entries, even for an empty list.
    EXPECT_EQ(job::extract_destination("/out", "/in/pack.zip", FolderMode::Always, {}, {}), fs::path("/out/pack"));
    // Two top-level names would make Smart add a folder; Never does not.
    EXPECT_EQ(job::extract_destination("/out", "/in/pack.zip", FolderMode::Never, entries({"a", "b"}), {}),
              fs::path("/out"));
}

}  // namespace
}  // namespace conveyor

namespace conveyor {
namespace {

// Builds a create job that removes its sources afterwards in the given way. The masks go into the
// job's filter, and what they exclude is neither stored nor removed.
CreateJob deleting_create(const fs::path& out, std::vector<fs::path> sources, SourceDeletion deletion,
                          std::vector<std::string> masks = {}) {
    CreateJob job{.sources = std::move(sources), .output = out, .deletion = deletion};
    if (deletion == SourceDeletion::Trash)
        job.move_to_trash = [](std::span<const fs::path> paths) -> std::expected<void, std::string> {
            // The job expects a plain string as its error, so only the message of the bridge's
            // error is passed on.
            if (auto moved = osbridge::move_to_trash(paths); !moved) return std::unexpected(moved.error().message);
            return {};
        };
    job.options.delete_sources = true;
    job.filter.masks = std::move(masks);
    return job;
}

// Re-runs this test in a child with a scratch data home (GIO reads XDG_DATA_HOME once per process),
// or as nobody (permissions do not hold back the superuser); false in the child.
bool rerun_in_child(const std::string& test, const std::string& prefix) {
    // This process's own number is used, because /proc/self would stand for whichever process
    // opens the path. The filter limits the child to the one test, and its output is shown here if
    // it fails.
    auto child = run(prefix + " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=" + test);
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    return true;
}

}  // namespace

// To the Trash: a folder goes whole when everything in it was stored, a folder with an excluded file
// stays with that file while its stored files go, and the archive itself is never trashed.
TEST(Executor, CreateMovesTheStoredSourcesToTheTrash) {
    if (!testkit::have_tool("trash-list")) GTEST_SKIP() << "trash-cli is not installed";
    // Set only for the child. Its absence means this is the outer run, which starts the child and
    // returns.
    const char* data_home = std::getenv("ZARNIK_SCRATCH_TRASH");
    if (data_home == nullptr) {
        TempDir scratch;
        std::string home = sh_quote((scratch / "data").string());
        // The data home has to be in the environment before the program starts, which is why the
        // test is run again and does not just set the variable.
        rerun_in_child("Executor.CreateMovesTheStoredSourcesToTheTrash",
                       "mkdir " + home + " && ZARNIK_SCRATCH_TRASH=" + home + " XDG_DATA_HOME=" + home);
        return;
    }
    // The sources lie next to the data home and so on the same file system. Files from another
    // mount could go to a Trash on that mount, where the listing below is not meant to look.
    TempDir dir(fs::path(data_home).parent_path());
    testkit::write_file(dir / "src" / "a.txt", std::string("a"));
    testkit::write_file(dir / "src" / "mixed" / "b.txt", std::string("b"));
    testkit::write_file(dir / "src" / "mixed" / "x.tmp", std::string("kept"));
    testkit::write_file(dir / "src" / "whole" / "c.txt", std::string("c"));
    // A job given no Trash deletes nothing in its place.
    const auto sources_before = tree(dir / "src");
    CreateJob without_trash = deleting_create(dir / "first.zip", {dir / "src"}, SourceDeletion::Trash, {"*.tmp"});
    // Takes away the callback that deleting_create has set, while the job still asks for the
    // Trash.
    without_trash.move_to_trash = nullptr;
    auto refused = job::execute(std::move(without_trash), arkiv::OpContext::create());
    ASSERT_TRUE(std::holds_alternative<outcome::Failed>(refused));
    EXPECT_NE(std::get<outcome::Failed>(refused).message.find("no Trash here"), std::string::npos);
    // The refusal must not turn into a permanent deletion, so the sources are compared whole.
    EXPECT_EQ(tree(dir / "src"), sources_before);
    // Clears the way for the second job, and is no error if the file does not exist.
    fs::remove(dir / "first.zip");

    auto outcome = job::execute(deleting_create(dir / "out.zip", {dir / "src"}, SourceDeletion::Trash, {"*.tmp"}),
                                arkiv::OpContext::create());
    ASSERT_TRUE(std::holds_alternative<outcome::Created>(outcome)) << std::get<outcome::Failed>(outcome).message;
    // The folder src stays as well, because mixed remains in it with the excluded file.
    EXPECT_EQ(tree(dir / "src"), (std::map<std::string, std::string>{{"mixed", "<folder>"}, {"mixed/x.tmp", "kept"}}));
    auto listed = run("trash-list").out;
    // The line end is part of the search, so "src/whole" must be listed as a folder of its own and
    // not just as the start of a longer path.
    for (const char* gone : {"src/a.txt", "src/mixed/b.txt", "src/whole"})
        EXPECT_NE(listed.find((dir / gone).string() + "\n"), std::string::npos) << gone << "\n" << listed;
    // For the same reason the entry for src/mixed/b.txt does not count as one for src/mixed.
    EXPECT_EQ(listed.find((dir / "src" / "mixed").string() + "\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("out.zip"), std::string::npos) << listed;
    EXPECT_TRUE(fs::exists(dir / "out.zip"));
}

// Permanently, in order: the first file that cannot be removed ends the deletion.
TEST(Executor, PermanentDeletionStopsAtTheFirstFailure) {
    // The superuser could delete from a read-only folder, so the failure this test needs would not
    // occur.
    if (geteuid() == 0) {
        const std::string nobody = testkit::as_nobody();
        if (nobody.empty()) GTEST_SKIP() << "this test program cannot run as nobody";
        rerun_in_child("Executor.PermanentDeletionStopsAtTheFirstFailure", nobody);
        return;
    }
    TempDir dir;
    testkit::write_file(dir / "a.txt", std::string("a"));
    testkit::write_file(dir / "ro" / "b.txt", std::string("b"));
    testkit::write_file(dir / "z.txt", std::string("z"));
    // Without write permission on the folder, b.txt can still be read into the archive, but its
    // name cannot be removed.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto outcome = job::execute(
        deleting_create(dir / "out.zip", {dir / "a.txt", dir / "ro", dir / "z.txt"}, SourceDeletion::Permanent),
        arkiv::OpContext::create());
    // Restored before the first check, because a failing ASSERT leaves the function and the
    // scratch folder must still be removable.
    fs::permissions(dir / "ro", fs::perms::owner_all);
    ASSERT_TRUE(std::holds_alternative<outcome::Failed>(outcome));
    // The sources are handled in the order given: a.txt comes before the failure and is gone,
    // z.txt comes after it and is untouched.
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    EXPECT_TRUE(fs::exists(dir / "ro" / "b.txt"));
    EXPECT_TRUE(fs::exists(dir / "z.txt"));
    // The archive was complete before the deletion began and is kept although the job ends as
    // Failed.
    EXPECT_TRUE(fs::exists(dir / "out.zip"));
}

}  // namespace conveyor
