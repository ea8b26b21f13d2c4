// SquashFS: images made by mksquashfs with each compressor and layout option extract like
// unsquashfs and list like its long listing; hand-patched images pin the hostile cases.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "archive_reading.hpp"
#include "image_tree.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run;
using testkit::sh_quote;

void run_ok(const std::string& command) {
    auto r = run(command);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.err;
}

// "-rw-r--r--" and the like, as ls and unsquashfs print a mode.
uint32_t mode_of(const std::string& text) {
    uint32_t mode = 0;
    switch (text[0]) {
        case 'd': mode = 0040000; break;
        case 'l': mode = 0120000; break;
        case '-': mode = 0100000; break;
        default: mode = 0; break;  // devices, pipes and sockets carry their permission bits only
    }
    for (size_t i = 0; i < 9; ++i)
        if (text[1 + i] != '-') mode |= 1u << (8 - i);
    return mode;
}

// Mode, size (files) and name of every line of `unsquashfs -lln`, compared with our listing.
void expect_listing_like_unsquashfs(relic::Archive& archive, const fs::path& image) {
    auto r = run("unsquashfs -lln -d root " + sh_quote(image));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    size_t listed = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        if (!(fields >> mode >> owner >> size >> date >> time >> path) || !path.starts_with("root/")) continue;
        path = path.substr(5);
        ++listed;
        const auto* e = image_tree::find(archive, path);
        ASSERT_TRUE(e) << path;
        EXPECT_EQ(e->unix_mode.value_or(0) & 0170777, mode_of(mode)) << path;
        if (mode[0] == '-') {
            EXPECT_EQ(e->size, std::stoull(size)) << path;
        }
        if (mode[0] == 'l') {
            std::string arrow, target;
            fields >> arrow >> target;
            EXPECT_EQ(e->link_target, target) << path;
        }
    }
    EXPECT_EQ(listed, archive.entries().size());
}

void make_squashfs_tree(const fs::path& root) {
    reading::make_tree(root);
    testkit::write_file(root / "five_blocks.bin", testkit::random_bytes(5 * 4096 + 17, 5));
    run_ok("truncate -s 300000 " + sh_quote(root / "sparse.bin"));
    fs::create_symlink("sub/small.txt", root / "link");
}

// One image per option set, so that the mksquashfs runs spread over the test runner's jobs.
class MksquashfsImages : public testing::TestWithParam<const char*> {};

TEST_P(MksquashfsImages, ExtractLikeUnsquashfs) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    make_squashfs_tree(tmp / "in");
    const auto image = tmp / "x.sqfs";
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(image) + " -noappend -quiet -no-progress " + GetParam() +
           " >/dev/null");
    run_ok("unsquashfs -q -n -d " + sh_quote(tmp / "out") + " " + sh_quote(image) + " >/dev/null");
    auto archive = image_tree::open_file(relic::Kind::SquashFs, image);
    ASSERT_TRUE(archive) << archive.error().display();
    image_tree::expect_same_tree(**archive, tmp / "out");
    expect_listing_like_unsquashfs(**archive, image);
    EXPECT_TRUE((*archive)->info().solid);
    EXPECT_EQ((*archive)->info().format_name, "SquashFS");
}

INSTANTIATE_TEST_SUITE_P(Options, MksquashfsImages,
                         testing::Values("-comp gzip", "-comp lzma", "-comp xz", "-comp lz4", "-comp zstd", "-b 4096",
                                         "-b 1M", "-no-fragments", "-always-use-fragments", "-noI -noD -noF -noX"));

TEST(SquashfsTools, PipesListWithTheirPermissionsAndRootOnlyImagesAreEmpty) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in");
    run_ok("mkfifo -m 0640 " + sh_quote(tmp / "in" / "pipe"));
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "p.sqfs") + " -noappend -quiet >/dev/null");
    auto archive = image_tree::open_file(relic::Kind::SquashFs, tmp / "p.sqfs");
    ASSERT_TRUE(archive) << archive.error().display();
    ASSERT_EQ((*archive)->entries().size(), 1u);
    EXPECT_EQ((*archive)->entries()[0].unix_mode, 0640u);
    EXPECT_EQ((*archive)->entries()[0].size, 0u);

    fs::remove(tmp / "in" / "pipe");
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "e.sqfs") + " -noappend -quiet >/dev/null");
    auto empty = image_tree::open_file(relic::Kind::SquashFs, tmp / "e.sqfs");
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_TRUE((*empty)->entries().empty());
}

TEST(SquashfsTools, LzoAndDamagedImagesAreRefused) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    reading::make_tree(tmp / "in");
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "lzo.sqfs") + " -comp lzo -noappend -quiet >/dev/null");
    auto lzo = image_tree::open_file(relic::Kind::SquashFs, tmp / "lzo.sqfs");
    ASSERT_FALSE(lzo);
    EXPECT_EQ(lzo.error().display(), "unsupported: SquashFS compression lzo");

    auto not_one = reading::open_bytes(relic::Kind::SquashFs, {'h', 's', 'q'});
    ASSERT_FALSE(not_one);
    EXPECT_EQ(not_one.error().text(), "not a SquashFS image");

    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "x.sqfs") + " -noappend -quiet >/dev/null");
    auto bytes = testkit::read_file(tmp / "x.sqfs");
    auto wrong_version = bytes;
    wrong_version[28] = 3;
    auto bad = reading::open_bytes(relic::Kind::SquashFs, wrong_version);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "unsupported: SquashFS: version 3.0");
    // Every truncation either fails to open or fails to extract, and never crashes.
    for (size_t keep : {size_t(100), bytes.size() / 2, bytes.size() - 100}) {
        auto cut = reading::open_bytes(relic::Kind::SquashFs, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(keep)));
        if (cut)
            for (size_t i = 0; i < (*cut)->entries().size(); ++i) (void)reading::extract(**cut, i);
    }
}

// The offset of the only occurrence of text in bytes.
size_t find_once(const std::vector<uint8_t>& bytes, const std::string& text) {
    auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    EXPECT_NE(it, bytes.end()) << text;
    EXPECT_EQ(std::search(it + 1, bytes.end(), text.begin(), text.end()), bytes.end()) << text;
    return size_t(it - bytes.begin());
}

TEST(SquashfsPatched, FolderPointingAtItsParentIsListedNotEntered) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in" / "outer_dir" / "inner_dir");
    testkit::write_file(tmp / "in" / "outer_dir" / "file.txt", std::string("x"));
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "x.sqfs") +
           " -noappend -quiet -noI -noD -noF -noX -no-xattrs >/dev/null");
    auto bytes = testkit::read_file(tmp / "x.sqfs");
    // Directory entries: inode offset u16, inode number delta, type, name length - 1, name. The
    // inner folder's entry is made to name the outer folder's inode.
    const size_t outer = find_once(bytes, "outer_dir") - 8, inner = find_once(bytes, "inner_dir") - 8;
    bytes[inner] = bytes[outer];
    bytes[inner + 1] = bytes[outer + 1];
    const auto start = std::chrono::steady_clock::now();
    auto archive = reading::open_bytes(relic::Kind::SquashFs, bytes);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    std::vector<std::string> names;
    for (const auto& e : (*archive)->entries()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"outer_dir", "outer_dir/file.txt", "outer_dir/inner_dir"}));
}

}  // namespace
