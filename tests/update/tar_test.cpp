// Tar update on archives made by GNU tar in each of its formats: kept members keep every field
// (checked with tar -d against a tree in the expected state), long names and targets, PAX records
// and a large sparse file included.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using testkit::run;
using testkit::run_ok;
using update_test::adds;
using update_test::deletes;
using update_test::q;
using update_test::renames;
using update_test::run_update;

namespace {

// A folder name of 150 bytes, or for ustar (which splits only at a "/") two of 70.
std::string deep_folder(bool long_components) {
    return long_components ? std::string(150, 'd') : std::string(70, 'd') + "/" + std::string(70, 'e');
}

// The tree every format can hold; gnu and posix also get 150-byte names and targets and a sparse
// 9 GiB file.
void make_tree(const fs::path& src, bool long_components) {
    const std::string deep = deep_folder(long_components);
    testkit::write_file(src / deep / "file.txt", testkit::text_bytes(30000, 1));
    testkit::write_file(src / "a.txt", std::string("first\n"));
    testkit::write_file(src / "gone.txt", std::string("deleted\n"));
    fs::create_symlink(long_components ? deep + "/file.txt" : "a.txt", src / "link");
    fs::create_directories(src / "folder");
    if (long_components) {
        fs::create_symlink(std::string(150, 't'), src / "long_target");
        run_ok("truncate -s 9G " + q(src / "sparse"));
        run_ok("printf data | dd of=" + q(src / "sparse") + " bs=1 seek=5000000000 conv=notrunc 2>/dev/null");
    }
    // Fixed times so that a copy of the tree compares equal.
    run_ok("find " + q(src) + " -exec touch -h -d 2020-01-02T03:04:05 {} +");
}

void expect_matches_tree(const fs::path& tar, const fs::path& tree) {
    // The sparse file's 9 GiB of holes would be read in full; its header is checked below.
    auto d = run("tar --exclude=sparse -df " + q(tar) + " -C " + q(tree));
    EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
    if (fs::exists(tree / "sparse")) {
        auto sizes = run("tar -tvf " + q(tar) + " | grep sparse").out;
        EXPECT_NE(sizes.find(" 9663676416 "), std::string::npos) << sizes;
        auto data = run("bsdtar -tvf " + q(tar) + " | grep sparse").out;
        EXPECT_NE(data.find(" 9663676416 "), std::string::npos) << data;
    }
    auto b = run("bsdtar -tvf " + q(tar));
    EXPECT_EQ(b.exit_code, 0) << b.err;
    // Every member of the tree is listed, nothing more.
    auto listed = run("tar -tf " + q(tar) + " | sed 's|^\\./||; s|/$||' | grep -v '^\\.\\?$' | sort").out;
    auto present = run("cd " + q(tree) + " && find . -mindepth 1 | sed 's|^\\./||' | sort").out;
    EXPECT_EQ(listed, present);
}

}  // namespace

class TarFormats : public ::testing::TestWithParam<const char*> {};

TEST_P(TarFormats, DeleteRenameAndAddKeepEveryOtherMember) {
    TESTKIT_REQUIRE_TOOL("tar");
    TESTKIT_REQUIRE_TOOL("bsdtar");
    const std::string format = GetParam();
    testkit::TempDir dir;
    const fs::path tree = dir / "tree";
    make_tree(tree, format != "ustar");
    const fs::path tar = dir / "t.tar";
    run_ok("tar -cf " + q(tar) + " --format=" + format + (format != "ustar" ? " -S" : "") + " -C " + q(tree) + " .");
    expect_matches_tree(tar, tree);
    auto ctx = arkiv::OpContext::create();

    ASSERT_TRUE(run_update(tar, deletes(tar, {"gone.txt"}, ctx)).has_value());
    fs::remove(tree / "gone.txt");
    expect_matches_tree(tar, tree);

    // Into the deep folder under a name that needs the long form (a prefix split for ustar).
    const std::string deep = deep_folder(format != "ustar");
    const std::string renamed = deep + "/" + std::string(90, 'n') + ".txt";
    ASSERT_TRUE(run_update(tar, renames(tar, "a.txt", renamed, ctx)).has_value());
    fs::rename(tree / "a.txt", tree / renamed);
    expect_matches_tree(tar, tree);

    testkit::write_file(dir / "new.txt", std::string("new\n"));
    run_ok("touch -d 2021-05-06T07:08:09 " + q(dir / "new.txt"));
    ASSERT_TRUE(run_update(tar, adds({dir / "new.txt"})).has_value());
    fs::copy_file(dir / "new.txt", tree / "new.txt", fs::copy_options::copy_symlinks);
    run_ok("touch -d 2021-05-06T07:08:09 " + q(tree / "new.txt"));
    expect_matches_tree(tar, tree);
}

INSTANTIATE_TEST_SUITE_P(TarUpdate, TarFormats, ::testing::Values("gnu", "posix", "ustar"),
                         [](const auto& info) { return std::string(info.param); });

TEST(TarUpdate, CompressedTarIsRefused) {
    TESTKIT_REQUIRE_TOOL("tar");
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "a", std::string("a"));
    run_ok("tar -czf " + q(dir / "t.tar.gz") + " -C " + q(dir / "src") + " .");
    const auto before = testkit::read_file(dir / "t.tar.gz");
    arkiv::CreateOptions o;
    o.format = uint8_t(arkiv::Format::Tar);
    auto r = arkiv::update::update_archive(dir / "t.tar.gz", {}, o, arkiv::OpContext::create());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::Unsupported);
    EXPECT_EQ(r.error().format(), arkiv::Format::Gzip);
    EXPECT_EQ(testkit::read_file(dir / "t.tar.gz"), before);
}
