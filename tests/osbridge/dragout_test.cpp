// Dragging out, the parts every platform shares: where the icons go, how a produced item reaches the
// drop's folder, and the URI lists both directions of a drag carry.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "osbridge/dragout.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace osbridge::dragout;

TEST(DragIcons, FirstFiveFanOutTheRestLieOnTheFifth) {
    const double offsets[] = {0, 6, 12, 18, 24, 24, 24};
    for (size_t j = 0; j < std::size(offsets); ++j) {
        IconFrame frame = icon_frame(j, 100, 200);
        EXPECT_EQ(frame.x, 100 - 24 + offsets[j]) << j;
        EXPECT_EQ(frame.y, 200 - 24 - offsets[j]) << j;
        EXPECT_EQ(frame.width, 48);
        EXPECT_EQ(frame.height, 48);
    }
}

// docs/ with a file and a subfolder holding another, and a link that must stay a link.
void make_tree(const fs::path& root) {
    fs::create_directories(root / "sub");
    testkit::write_file(root / "a.txt", std::string("alpha"));
    testkit::write_file(root / "sub" / "b.bin", testkit::random_bytes(70000, 3));
    fs::create_symlink("a.txt", root / "link");
}

void expect_tree(const fs::path& root) {
    EXPECT_EQ(testkit::read_file(root / "a.txt"), std::vector<uint8_t>({'a', 'l', 'p', 'h', 'a'}));
    EXPECT_EQ(testkit::read_file(root / "sub" / "b.bin"), testkit::random_bytes(70000, 3));
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_EQ(fs::read_symlink(root / "link"), "a.txt");
}

TEST(MoveItem, FolderWithinOneFileSystemIsRenamed) {
    testkit::TempDir dir;
    make_tree(dir / "docs");
    ASSERT_TRUE(move_item(dir / "docs", dir / "drop"));
    expect_tree(dir / "drop");
    EXPECT_FALSE(fs::exists(dir / "docs"));
}

// Across file systems the rename fails: the folder is copied (parents made) and the source removed.
// A tmpfs mounted in a mount namespace of a child process of our own gives the second file system.
TEST(MoveItem, FolderAcrossFileSystemsIsCopiedThenRemoved) {
    testkit::TempDir dir;
    make_tree(dir / "docs");
    fs::create_directory(dir / "mnt");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (dir / "mnt").c_str(), "tmpfs", 0, "size=16m") != 0)
            _exit(77);
        auto moved = move_item(dir / "docs", dir / "mnt" / "deep" / "drop");
        bool ok =
            moved && fs::exists(dir / "mnt" / "deep" / "drop" / "sub" / "b.bin") &&
            testkit::read_file(dir / "mnt" / "deep" / "drop" / "sub" / "b.bin") == testkit::random_bytes(70000, 3) &&
            fs::is_symlink(dir / "mnt" / "deep" / "drop" / "link") && !fs::exists(dir / "docs");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MoveItem, MissingSourceFailsAndMakesNothing) {
    testkit::TempDir dir;
    auto moved = move_item(dir / "never-written", dir / "drop");
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().find("never-written"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "drop"));
}

TEST(UriList, PathsRoundTripThroughFileUrls) {
    const std::vector<fs::path> paths = {
        "/tmp/plain.txt",      "/tmp/a blank",     "/tmp/100%",
        "/tmp/#hash#",         "/tmp/line\nbreak", "/tmp/cr\rlf",
        "/tmp/\xff\xfe bytes", "/tmp/q?x=1&y",     "/tmp/caf\xC3\xA9/d\xC3\xA9j\xC3\xA0",
    };
    std::string list = encode_uri_list(paths);
    // Nothing that ends a line, starts a comment or ends a URL's path travels unencoded.
    EXPECT_EQ(size_t(std::count(list.begin(), list.end(), '\n')), paths.size());
    EXPECT_EQ(list.find_first_of("#?"), std::string::npos);
    EXPECT_EQ(file_url("/tmp/a blank#"), "file:///tmp/a%20blank%23");
    EXPECT_EQ(decode_uri_list(list), paths);
}

TEST(UriList, DecodingSkipsCommentsBlankLinesAndForeignUrls) {
    std::string text =
        "# a comment\r\nfile:///one\r\n\r\nhttp://host/x\r\nfile://elsewhere/y\nfile:///two\n"
        "file:///bad%zz\r\nrelative\r\nfile://localhost/three";
    EXPECT_EQ(decode_uri_list(text), (std::vector<fs::path>{"/one", "/two", "/three"}));
    EXPECT_TRUE(decode_uri_list("").empty());
    EXPECT_TRUE(decode_uri_list("\r\n\r\n").empty());
}

}  // namespace
