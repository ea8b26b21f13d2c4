// Layouts of archives made by the reference tools.
#include <gtest/gtest.h>

#include <filesystem>

#include "arkiv/shrink/engine.hpp"
#include "testkit.hpp"

namespace {
namespace fs = std::filesystem;
using namespace arkiv::shrink;

// Runs a shell command inside the temporary folder. A non-zero exit is recorded as a failure with
// the command and its error output, but the test goes on, so later checks may fail as a
// consequence.
std::string in(const testkit::TempDir& d, const std::string& cmd) {
    auto r = testkit::run("cd " + testkit::sh_quote(d.path().string()) + " && " + cmd);
    EXPECT_EQ(r.exit_code, 0) << cmd << "\n" << r.err;
    return r.out;
}

arkiv::Result<engine::OpenedArchive> open(const fs::path& p) { return engine::open(p, arkiv::OpContext::create()); }

TEST(ShrinkLayout, ZipAfterAStub) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir d;
    testkit::write_file(d / "a", testkit::random_bytes(5000, 1));
    testkit::write_file(d / "b", std::string("bee"));
    // Puts 4096 zero bytes in front of a plain zip. The offsets stored in it are then 4096 too
    // low, and zip -A rewrites them to fit the longer file.
    in(d, "zip -q0 plain.zip a b && head -c 4096 /dev/zero > x.zip && cat plain.zip >> x.zip && zip -qA x.zip");
    auto a = open(d / "x.zip");
    ASSERT_TRUE(a) << a.error().display();
    ASSERT_EQ(a->layout.batches.size(), 2u);
    // Starts are positions in the whole file, stub included, so cutting at one never reaches into
    // the stub.
    EXPECT_EQ(a->layout.batches[0].start, 4096u);
    EXPECT_LT(a->layout.batches[0].start, a->layout.batches[1].start);
    // The tail is the central directory and end record, up to the file's end.
    EXPECT_EQ(a->layout.tail_start + a->layout.tail.size(), fs::file_size(d / "x.zip"));
    // The last entry's data runs right up to the central directory, with no gap between them.
    EXPECT_EQ(a->layout.tail_start, a->layout.batches[1].end);

    // Laid out again with a limit, entries at and above it are left out.
    auto again = a->backend->layout(a->layout.batches[1].start);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->batches.size(), 1u);
}

TEST(ShrinkLayout, Solid7zWithEmptyFiles) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir d;
    fs::create_directory(d / "s");
    // The seed differs per file, so the ten contents are not copies of each other.
    for (int i = 0; i < 10; ++i) testkit::write_file(d / ("s/f" + std::to_string(i)), testkit::text_bytes(3000, uint64_t(i)));
    testkit::write_file(d / "s/e1", std::string());
    testkit::write_file(d / "s/e2", std::string());
    // With -ms=on the files are packed into a solid block, which cannot be given up piece by
    // piece.
    in(d, "cd s && 7zz a -ms=on ../x.7z . >/dev/null");
    auto a = open(d / "x.7z");
    ASSERT_TRUE(a) << a.error().display();
    ASSERT_EQ(a->layout.batches.size(), 2u);
    // The ten files with data share the solid block and so form one batch. The two empty files
    // have no packed data and get a batch of their own.
    EXPECT_EQ(a->layout.batches[0].indices.size(), 10u);
    // A 7z file opens with a 32-byte signature header, and the packed data follows it.
    EXPECT_EQ(a->layout.batches[0].start, 32u);
    EXPECT_EQ(a->layout.batches[1].indices.size(), 2u);
    // A batch without data starts where the tail does, so cutting there takes nothing from the
    // packed block.
    EXPECT_EQ(a->layout.batches[1].start, a->layout.tail_start);
    EXPECT_EQ(a->layout.tail_start + a->layout.tail.size(), fs::file_size(d / "x.7z"));
}

TEST(ShrinkLayout, TarMembersStartAtTheirOwnHeaders) {
    testkit::TempDir d;
    testkit::write_file(d / "a", std::string(700, 'a'));
    testkit::write_file(d / "b", std::string());
    testkit::write_file(d / "c", std::string("c"));
    // The ustar format adds no extension headers here, so the offsets below can be worked out by
    // hand.
    in(d, "tar --format=ustar -cf x.tar a b c");
    auto a = open(d / "x.tar");
    ASSERT_TRUE(a) << a.error().display();
    std::vector<uint64_t> starts;
    for (const auto& b : a->layout.batches) starts.push_back(b.start);
    // Headers take 512 bytes and data is padded to 512. File a needs 512 + 1024 = 1536 bytes, the
    // empty b only its header, which puts c at 2048, and c takes 1024, which puts the tail at
    // 3072.
    EXPECT_EQ(starts, (std::vector<uint64_t>{0, 1536, 2048}));
    EXPECT_EQ(a->layout.tail_start, 3072u);

    // A long name's extension header belongs to its member.
    std::string long_name(150, 'n');
    // At 150 characters without a slash the name does not fit ustar's 100-byte name field, so the
    // pax format writes an extension header before the member.
    testkit::write_file(d / long_name, std::string("x"));
    in(d, "tar --format=pax -cf long.tar a " + long_name);
    auto l = open(d / "long.tar");
    ASSERT_TRUE(l) << l.error().display();
    ASSERT_EQ(l->layout.batches.size(), 2u);
    // Were the batch to start at the plain header, the extension header would lie in a gap between
    // the two batches and be left behind by a cut.
    EXPECT_EQ(l->layout.batches[1].start, l->layout.batches[0].end);
}

TEST(ShrinkLayout, Refusals) {
    testkit::TempDir d;
    testkit::write_file(d / "sparse", std::string());
    // A 1 MiB hole followed by one byte. The -S option makes tar look for the hole and store the
    // member as sparse.
    in(d, "truncate -s 1M sparse && printf x >> sparse && tar --format=pax -S -cf sparse.tar sparse");
    in(d, "tar czf x.tgz sparse");
    std::pair<const char*, const char*> cases[] = {
        {"sparse.tar", "TAR does not support shrink-extract of sparse files"},
        {"x.tgz", "GZip does not support shrink-extract"},
    };
    for (auto [name, text] : cases) {
        auto r = open(d / name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().display(), text);
    }
}

}  // namespace
