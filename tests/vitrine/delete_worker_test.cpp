// Deleting disk items on the worker: permanent deletion in order with the first failure stopping it,
// links removed and never followed, and one report per request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testkit.hpp"
#include "vitrine/dialogs/delete_worker.hpp"

using namespace vitrine;
namespace fs = std::filesystem;

namespace {

// The tree has files at two depths and a link to a path that does not exist, so a removal must
// handle nested folders and must not need a link's target. The folders come first because the
// files and the link are created inside them.
void make_tree(const fs::path& root) {
    fs::create_directories(root / "sub/deeper");
    testkit::write_file(root / "top.txt", "t");
    testkit::write_file(root / "sub/deeper/leaf.txt", "l");
    fs::create_symlink("/nonexistent", root / "sub/dangling");
}

}  // namespace

TEST(DeleteWorker, FoldersGoWithEverythingInThemAndLinksAloneWithoutTheirTargets) {
    testkit::TempDir dir;
    make_tree(dir / "tree");
    // The target has the same contents as the tree, so following either link would delete files
    // that are checked at the end.
    make_tree(dir / "target");
    testkit::write_file(dir / "file", "f");
    fs::create_directory_symlink(dir / "target", dir / "link_to_folder");
    // A link inside a folder being removed is unlinked, not walked.
    fs::create_directory_symlink(dir / "target", dir / "tree/sub/inner_link");

    auto removed = dialogs::remove_all_permanently({dir / "tree", dir / "file", dir / "link_to_folder"});
    ASSERT_TRUE(removed) << removed.error();
    // symlink_status looks at the entry itself. A plain exists would follow a link and answer for
    // its target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_FALSE(fs::exists(dir / "file"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link_to_folder")));
    EXPECT_TRUE(fs::exists(dir / "target/sub/deeper/leaf.txt"));
    EXPECT_TRUE(fs::exists(dir / "target/top.txt"));
    // An empty list is a success, not an error.
    EXPECT_TRUE(dialogs::remove_all_permanently({}));
}

TEST(DeleteWorker, AMissingPathFailsAndStopsTheRest) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a", "a");
    testkit::write_file(dir / "c", "c");
    // The paths are handled in the given order: "a" is gone before the missing path fails, nothing
    // brings it back, and "c" is never reached. The error is the system's message alone, without
    // the path.
    auto removed = dialogs::remove_all_permanently({dir / "a", dir / "gone", dir / "c"});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(fs::exists(dir / "c"));
}

TEST(DeleteWorker, AFolderThatCannotBeEmptiedStopsTheLoop) {
    // Permissions do not hold back the superuser: the check runs again as nobody.
    if (geteuid() == 0) {
        // The result is used as the front of a command line, and an empty one means that the
        // switch of user is not possible here. /proc/<pid>/exe starts this same program; the
        // number is spelled out because /proc/self would mean whichever process resolves it. The
        // filter picks only this test, and the child, no longer root, goes past this branch to the
        // real check.
        const std::string nobody = testkit::as_nobody();
        if (nobody.empty()) GTEST_SKIP() << "this test program cannot run as nobody";
        auto child = testkit::run(nobody + " /proc/" + std::to_string(getpid()) +
                                  "/exe --gtest_filter=DeleteWorker.AFolderThatCannotBeEmptiedStopsTheLoop");
        EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
        return;
    }
    testkit::TempDir dir;
    testkit::write_file(dir / "first", "1");
    fs::create_directories(dir / "locked");
    testkit::write_file(dir / "locked/inside", "i");
    testkit::write_file(dir / "third", "3");
    // Read and execute still let the folder be listed and entered, but removing an entry needs
    // write permission on the folder that holds it, so "inside" cannot be unlinked.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    auto [sender, receiver] = codecs::unbounded_channel<viewer::WindowEvent>();
    // The worker is called directly on this thread and its report is expected by the time it
    // returns, so one try_recv is enough and no polling is needed.
    dialogs::delete_files_worker({{dir / "first", dir / "locked", dir / "third"}, 3, true}, sender);
    auto event = receiver.try_recv();
    // Write permission comes back before the assertions: a failing ASSERT leaves the test at once,
    // and the locked folder could then not be emptied during cleanup.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    ASSERT_TRUE(event);
    const auto& report = std::get<viewer::DiskDeleted>(*event);
    EXPECT_TRUE(report.permanent);
    ASSERT_TRUE(std::holds_alternative<std::string>(report.result));
    // One report covers the whole request and carries the first error only; it does not say that
    // "first" was already deleted.
    EXPECT_EQ(std::get<std::string>(report.result), "Permission denied");
    EXPECT_FALSE(fs::exists(dir / "first"));
    EXPECT_TRUE(fs::exists(dir / "locked/inside"));
    EXPECT_TRUE(fs::exists(dir / "third"));
}

TEST(DeleteWorker, TheTrashTakesEveryPathAndTheReportCountsThem) {
    if (!testkit::have_tool("trash-list")) GTEST_SKIP() << "trash-cli is not installed";
    // GIO reads XDG_DATA_HOME once per process: the check runs in a process of its own with the
    // scratch folder as the data home.
    const char* data_home = std::getenv("ZARNIK_SCRATCH_TRASH");
    // The variable is set only in the child, so its absence marks the outer run, which starts the
    // child, checks its exit code and returns. The scratch folder lives in this block and so
    // outlasts the child, which works inside it.
    if (data_home == nullptr) {
        testkit::TempDir scratch;
        std::string home = testkit::sh_quote((scratch / "data").string());
        auto child = testkit::run("mkdir " + home + " && ZARNIK_SCRATCH_TRASH=" + home + " XDG_DATA_HOME=" + home +
                                  " /proc/" + std::to_string(getpid()) +
                                  "/exe --gtest_filter=DeleteWorker.TheTrashTakesEveryPathAndTheReportCountsThem");
        EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
        return;
    }
    // The items lie on the data home's file system, so they go to its Trash.
    testkit::TempDir dir(fs::path(data_home).parent_path());
    fs::create_directories(dir / "folder/sub");
    testkit::write_file(dir / "folder/sub/x", "x");
    testkit::write_file(dir / "one.txt", "1");
    testkit::write_file(dir / "two.txt", "2");

    auto [sender, receiver] = codecs::unbounded_channel<viewer::WindowEvent>();
    dialogs::delete_files_worker({{dir / "one.txt", dir / "folder", dir / "two.txt"}, 3, false}, sender);
    auto event = receiver.try_recv();
    ASSERT_TRUE(event);
    const auto& report = std::get<viewer::DiskDeleted>(*event);
    EXPECT_FALSE(report.permanent);
    // The error text after << is read only when the assertion fails, which is when the result
    // holds a string.
    ASSERT_TRUE(std::holds_alternative<uint64_t>(report.result)) << std::get<std::string>(report.result);
    // The count is of requested paths, not of files: the folder with its contents counts as one,
    // so two files and a folder give 3.
    EXPECT_EQ(std::get<uint64_t>(report.result), 3u);
    EXPECT_FALSE(fs::exists(dir / "one.txt"));
    EXPECT_FALSE(fs::exists(dir / "folder"));
    // trash-list inherits XDG_DATA_HOME from this process, so it reads the scratch Trash, and it
    // prints the original path of each item.
    auto listed = testkit::run("trash-list");
    EXPECT_NE(listed.out.find((dir / "one.txt").string()), std::string::npos) << listed.out << listed.err;
    EXPECT_NE(listed.out.find((dir / "folder").string()), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find((dir / "two.txt").string()), std::string::npos) << listed.out;

    // A missing path is the one error of the request.
    dialogs::delete_files_worker({{dir / "gone.txt"}, 1, false}, sender);
    // The first report has been taken from the channel, so this one belongs to the second request.
    // The reference report points into event, so the result is fetched anew below.
    event = receiver.try_recv();
    ASSERT_TRUE(event);
    EXPECT_TRUE(std::holds_alternative<std::string>(std::get<viewer::DiskDeleted>(*event).result));
}
