/*
 * Checks how the old library's records become the backend's listing: entry names, kinds and
 * fields, and the archive's own record with its totals. Most cases build a fake archive and read
 * entries() or info() without decoding anything. The last one runs the built command-line tool on
 * a real archive.
 */
#include <gtest/gtest.h>

#include "adapter_support.hpp"

namespace {

using namespace adapter_test;

TEST(RelicListing, NamesAreCleanedAndEmptyOnesTakeTheArchiveName) {
    // Backslashes become slashes and slashes at the end go, so "a\b\" gives "a/b". What is then
    // empty, as "/" is, takes the archive's file name without its last extension: disk.img.Z gives
    // disk.img.
    auto made = make({text_file("", "x"), text_file("/", "x"), text_file("a\\b\\", "x"), text_file("d/e", "x")},
                     "/data/old/disk.img.Z");
    auto e = made.backend->entries();
    EXPECT_EQ(e[0].name, "disk.img");
    EXPECT_EQ(e[1].name, "disk.img");
    EXPECT_EQ(e[2].name, "a/b");
    EXPECT_EQ(e[3].name, "d/e");
    // A path without a file name leaves nothing to derive a name from, so "data" stands in.
    EXPECT_EQ(make({text_file("", "x")}, "/").backend->entries()[0].name, "data");

    // A dot at the start does not begin an extension, so .hidden stays whole. A dot at the end is
    // an empty extension and goes. A slash at the end of the path is ignored, and ".." counts as
    // no name.
    const std::pair<const char*, const char*> defaults[] = {
        {"/x/disk.img.Z", "disk.img"}, {"/x/.hidden", ".hidden"}, {"/x/README", "README"},
        {"/x/..", "data"}, {"/", "data"}, {"rel/name.tar.", "name.tar"}, {"/x/y/", "y"},
    };
    for (auto [path, name] : defaults) EXPECT_EQ(arkiv::backend::relic::default_entry_name(path), name) << path;
}

TEST(RelicListing, EntryKindsAndFields) {
    auto link = text_file("l", "");
    link.entry.link_target = "t";
    auto mode_link = text_file("m", "");
    // The file type bits 0120000 mean a symbolic link, so the mode alone makes this one, with no
    // target to report.
    mode_link.entry.unix_mode = 0120755;
    auto dir = text_file("d", "");
    dir.entry.is_dir = true;
    // The folder flag wins over a link target.
    dir.entry.link_target = "ignored";
    auto plain = text_file("f", "abc");
    plain.entry.unix_mode = 0100644;
    plain.entry.mtime = relic::Time{1700000000, 5};
    plain.entry.crc32 = 0x1234;
    plain.entry.packed_size = 2;
    plain.entry.method = "Method 1";
    auto secret = encrypted("s", "zz", "pw");

    auto made = make({link, mode_link, dir, plain, secret});
    auto e = made.backend->entries();
    EXPECT_EQ(e[0].kind, arkiv::EntryKind::Symlink);
    EXPECT_EQ(e[0].link_target, "t");
    EXPECT_EQ(e[1].kind, arkiv::EntryKind::Symlink);
    EXPECT_FALSE(e[1].link_target);
    EXPECT_EQ(e[2].kind, arkiv::EntryKind::Folder);
    EXPECT_EQ(e[3].kind, arkiv::EntryKind::File);
    EXPECT_EQ(e[3].modified, (arkiv::Timestamp{1700000000, 5}));
    EXPECT_EQ(e[3].crc32, 0x1234u);
    EXPECT_EQ(e[3].packed_size, 2u);
    EXPECT_EQ(e[3].method, "Method 1");
    EXPECT_EQ(e[3].index, 3u);
    EXPECT_EQ(e[4].flags, arkiv::ENTRY_ENCRYPTED);
    // One encrypted entry is enough to set the flag on the archive.
    EXPECT_EQ(made.backend->info().flags, arkiv::ENTRY_ENCRYPTED);
    EXPECT_EQ(made.backend->info().folders, 1u);
    // Links count as files: l, m, f and s, with only the folder left out.
    EXPECT_EQ(made.backend->info().files, 4u);
    // The 3 bytes of "abc" and the 2 of "zz".
    EXPECT_EQ(made.backend->info().unpacked_size, 5u);
}

TEST(RelicListing, ArchiveRecord) {
    relic::ArchiveInfo legacy;
    legacy.format_name = "Arj";
    legacy.comment = "hello";
    legacy.physical_size = 777;
    legacy.solid = true;
    legacy.names_encrypted = true;
    auto b = arkiv::backend::relic::open(std::make_unique<testkit::FakeArchive>(std::vector<testkit::FakeMember>{}, legacy),
                                         "/a/b.arj", arkiv::Format::Arj, arkiv::Format::Tar, 3, 0);
    const auto& i = b->info();
    EXPECT_EQ(i.label, "/a/b.arj");
    EXPECT_EQ(i.method, "Arj");
    EXPECT_EQ(i.comment, "hello");
    EXPECT_EQ(i.packed_size, 777u);  // 0 passed: the legacy physical size
    EXPECT_EQ(i.volumes, 3u);        // the larger of 3 and the legacy 1
    EXPECT_TRUE(i.solid);
    EXPECT_TRUE(i.names_encrypted);
    EXPECT_EQ(i.inner, arkiv::Format::Tar);

    // The other side of each choice: an empty format name gives no method, a packed size passed in
    // (42) wins over the library's 777, and the library's 5 volumes win over the 1 passed.
    legacy.format_name.clear();
    legacy.volume_count = 5;
    auto c = arkiv::backend::relic::open(std::make_unique<testkit::FakeArchive>(std::vector<testkit::FakeMember>{}, legacy),
                                         "/a/b.arj", arkiv::Format::Arj, std::nullopt, 1, 42);
    EXPECT_FALSE(c->info().method);
    EXPECT_EQ(c->info().packed_size, 42u);
    EXPECT_EQ(c->info().volumes, 5u);
}

TEST(RelicListing, ArkivToolListsAnArjArchiveAsNotImplementedYet) {
    TESTKIT_REQUIRE_TOOL("arj");
    testkit::TempDir dir;
    testkit::write_file(dir / "a.txt", "some text for the archive\n");
    auto made = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && arj a -y old.arj a.txt");
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    auto listed = testkit::run(testkit::sh_quote(testkit::built("arkiv-tool").string()) + " list " +
                               testkit::sh_quote((dir / "old.arj").string()));
    // The tool must fail with this message and not print an empty listing. Both output streams are
    // searched, so it may appear on either.
    EXPECT_NE(listed.exit_code, 0);
    EXPECT_NE((listed.out + listed.err).find("not implemented yet: ARJ reader"), std::string::npos)
        << listed.out << listed.err;
}

}  // namespace
