// Zero runs handed to an output file: kept as holes between and after buffered bytes, and counted
// against the unpacked-size limit like written bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "harness.hpp"
#include "testkit.hpp"

using namespace arkiv;
using namespace arkiv::backend::common;
using namespace sinktest;

namespace {

using testkit::bytes_of;

}  // namespace

// Comparing contents alone would also pass if the zeros had been written out, so the test checks
// the bytes first and then the disk space used.
TEST(ZeroRuns, HolesLandBetweenAndAfterTheBufferedBytes) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    auto f = file("disk.img", "");
    f.entry.size.reset();
    auto out = run.begin_entry(f.entry);
    ASSERT_TRUE(out);
    // "xyz" starts at offset 3 + 4194309 = 4194312, eight bytes past 4 MiB, so the data after the
    // hole does not begin on a block boundary. The whole file is a little over 7 MiB.
    const uint64_t gap = (4u << 20) + 5, tail = 3u << 20;
    // "abc" and "xyz" stay in the output's buffer until a zero run or the end drains it.
    ASSERT_TRUE(out->write(bytes_of("abc")));
    ASSERT_TRUE(out->write_zeros(gap));
    ASSERT_TRUE(out->write(bytes_of("xyz")));
    ASSERT_TRUE(out->write_zeros(tail));
    ASSERT_TRUE(run.complete_entry(f.entry, std::move(*out), std::nullopt));
    EXPECT_TRUE(run.finish().failures.empty());

    std::string expected = "abc" + std::string(gap, '\0') + "xyz" + std::string(tail, '\0');
    EXPECT_TRUE(slurp(tmp / "disk.img") == expected);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "disk.img").c_str(), &st), 0);
    // st_blocks counts 512-byte units whatever the block size of the file system. One MiB leaves
    // ample room for the blocks around "abc" and "xyz", yet is far below the 7 MiB of a fully
    // written file. The temporary folder must be on a file system that keeps holes.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 1u << 20) << "the zero runs were written out, not left as holes";
}

TEST(ZeroRuns, LimitPassedInsideAHoleStopsTheRun) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    req.max_unpacked_size = 1000;
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    auto f = file("disk.img", "");
    f.entry.size.reset();
    auto out = run.begin_entry(f.entry);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write(bytes_of("0123456789")));
    ASSERT_TRUE(out->write_zeros(990));  // exactly at the limit passes
    auto over = out->write_zeros(1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "unpacked size limit exceeded");
    EXPECT_TRUE(run.limit_hit());
    // The write's failure is handed on as an entry's failure would be, but since the limit was
    // hit, complete_entry returns an error that stops the run, with the run's own wording.
    auto done = run.complete_entry(f.entry, std::move(*out), over.error().display());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), "limit exceeded: unpacked size");
    EXPECT_FALSE(std::filesystem::exists(tmp / "disk.img"));
}

TEST(ZeroRuns, RunNearTwoToTheSixtyFourDoesNotWrapTheCounter) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    req.max_unpacked_size = 1u << 20;
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    auto f = file("disk.img", "");
    f.entry.size.reset();
    auto out = run.begin_entry(f.entry);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write_zeros(16));
    // Added plainly, 16 + (2^64 - 9) wraps round to 7, which is well under the limit and would let
    // the run through.
    auto over = out->write_zeros(UINT64_MAX - 8);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "unpacked size limit exceeded");
    out->discard();
}
