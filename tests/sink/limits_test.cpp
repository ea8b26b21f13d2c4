// The unpacked-size, entry-count and ratio limits, and cancelling inside an entry.
#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"
#include "testkit.hpp"

using namespace arkiv;
using namespace arkiv::backend::common;
using namespace sinktest;
namespace fs = std::filesystem;

namespace {

using testkit::bytes_of;

// Pushes extractions past their configured limits, or cancels them inside an entry, and checks
// both the error that comes back and what is left on disk. The first three tests hand numbered
// fake entries to drive; the last two call begin_entry and then complete_entry or discard
// themselves, because they must act while an output is still open. The helper here clears the size
// of a fake entry, so nothing can be refused on its declared size and only bytes really written
// can reach the limit.
FakeEntry undeclared(std::string name, std::string data) {
    auto f = file(std::move(name), std::move(data));
    f.entry.size.reset();
    return f;
}

}  // namespace

TEST(Limits, RealBytesPastTheLimitStopTheRun) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    req.max_unpacked_size = 10;
    // Without keep_broken the failed file would be removed, and its contents could not be compared
    // below.
    req.keep_broken = true;
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    auto result = drive(run, numbered({undeclared("f", "0123456789A"), file("never", "x")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "limit exceeded: unpacked size");
    EXPECT_TRUE(run.limit_hit());
    auto s = run.finish();
    // The failure is recorded under the entry with its own wording, while the run as a whole ends
    // with the "limit exceeded" error above; the two texts are separate.
    ASSERT_EQ(s.failures.size(), 1u);
    EXPECT_EQ(s.failures[0].message, "unpacked size limit exceeded");
    EXPECT_EQ(slurp(tmp / "f"), "0123456789A");  // the bytes of the failing write are in the file
    EXPECT_FALSE(fs::exists(tmp / "never"));
}

TEST(Limits, DeclaredSizesAreCheckedBeforeOpening) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    req.max_unpacked_size = 10;
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    // The declared sizes add up as 6 + 4 = 10, which is allowed; d/c would make 11, so it is
    // refused before a file for it appears.
    auto result = drive(run, numbered({folder("d"), file("d/a", "123456"), file("d/b", "1234"), file("d/c", "1")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "limit exceeded: unpacked size");
    EXPECT_EQ(slurp(tmp / "d" / "b"), "1234");  // exactly at the limit passes
    EXPECT_FALSE(fs::exists(tmp / "d" / "c"));
}

TEST(Limits, EntryCountAndRatio) {
    struct Case {
        std::optional<uint64_t> max_entries;
        std::optional<uint32_t> max_ratio;
        uint64_t packed;
        std::vector<FakeEntry> entries;
        std::optional<std::string> error;
    };
    auto links = [] {
        // Folders never count; a link counts even when skip_links then skips it.
        return numbered({folder("a"), folder("b"), file("f", "x"), soft_link("l", "f"), file("g", "y")});
    };
    // links() holds three counted entries (f, l and g), so a maximum of 2 fails and 3 passes. For
    // the ratio, 20 + 10 = 30 unpacked bytes over 10 packed gives 3: too much for a maximum of 2,
    // and still allowed when the maximum is 3.
    const Case cases[] = {
        {2, std::nullopt, 0, links(), "limit exceeded: entry count"},
        {3, std::nullopt, 0, links(), std::nullopt},
        {std::nullopt, 2, 10, numbered({file("a", std::string(20, 'a')), file("b", std::string(10, 'b'))}),
         "limit exceeded: compression ratio"},
        {std::nullopt, 3, 10, numbered({file("a", std::string(20, 'a')), file("b", std::string(10, 'b'))}), std::nullopt},
        {std::nullopt, 1, 0, numbered({file("a", std::string(20, 'a'))}), std::nullopt},  // no packed size, no check
    };
    for (const auto& c : cases) {
        testkit::TempDir tmp;
        auto req = request_into(tmp.path());
        req.max_entries = c.max_entries;
        req.max_ratio = c.max_ratio;
        req.skip_links = true;
        auto ctx = OpContext::create();
        auto run = Extraction::create(req, ctx, c.packed);
        auto result = drive(run, c.entries);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().display(), *c.error);
        } else {
            EXPECT_TRUE(result) << result.error().display();
        }
    }
}

TEST(Limits, ThreadsShareOneWrittenTotal) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    // One block of 9000 fits under 12000, but two make 18000, so exactly one write must fail,
    // whichever thread gets there first.
    req.max_unpacked_size = 12000;
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    auto a = undeclared("a", ""), b = undeclared("b", "");
    auto out_a = run.begin_entry(a.entry);
    auto out_b = run.begin_entry(b.entry);
    ASSERT_TRUE(out_a && out_b);
    // Each block is larger than the 8 KiB buffer, so it goes straight to the file; alone each would
    // pass the limit.
    std::string block(9000, 'z');
    codecs::io::IoResult<void> ra, rb;
    // Each thread uses its own output and stores its own result, and both are joined before the
    // results are read, so the run's shared total is what the two compete for.
    std::thread ta([&] { ra = out_a->write(bytes_of(block)); });
    std::thread tb([&] { rb = out_b->write(bytes_of(block)); });
    ta.join();
    tb.join();
    EXPECT_NE(bool(ra), bool(rb));
    EXPECT_EQ((ra ? rb : ra).error().display(), "unpacked size limit exceeded");
    EXPECT_TRUE(run.limit_hit());
    // Even if the write to a succeeded and no failure is passed, completing it must return the
    // limit error, because the limit was hit by the run and not just by one entry.
    auto done = run.complete_entry(a.entry, std::move(*out_a), ra ? std::nullopt : std::optional(ra.error().display()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), "limit exceeded: unpacked size");
    out_b->discard();
    EXPECT_FALSE(fs::exists(tmp / "b"));
}

TEST(Limits, CancellingInsideAFile) {
    struct Case {
        bool keep_broken;
        bool discard;  // else completed with the failure
        bool file_stays;
    };
    // The file stays only when it is completed with the failure and keep_broken is set; discard
    // removes it even with keep_broken.
    const Case cases[] = {{false, false, false}, {true, false, true}, {true, true, false}, {false, true, false}};
    for (const auto& c : cases) {
        testkit::TempDir tmp;
        auto req = request_into(tmp.path());
        req.keep_broken = c.keep_broken;
        auto ctx = OpContext::create();
        auto run = Extraction::create(req, ctx, 0);
        auto e = undeclared("big", "");
        auto out = run.begin_entry(e.entry);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->write(bytes_of(std::string(100, 'x'))));
        ctx.control->cancel();
        // The error arrives after the 50 bytes were accepted, so a kept file holds 100 + 50 = 150
        // bytes.
        auto w = out->write_some(bytes_of(std::string(50, 'y')));
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().display(), "operation cancelled");
        if (c.discard) {
            out->discard();
        } else {
            auto done = run.complete_entry(e.entry, std::move(*out), w.error().display());
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().tag(), Error::Tag::Cancelled);
        }
        EXPECT_EQ(fs::exists(tmp / "big"), c.file_stays);
        if (c.file_stays) {
            EXPECT_EQ(fs::file_size(tmp / "big"), 150u);  // the cancelled write was taken
        }  // the cancelled write was taken
        auto s = run.finish();
        // Completing with a failure records it in the summary; discarding records nothing, and in
        // neither case does the entry count as a file.
        EXPECT_EQ(s.failures.size(), c.discard ? 0u : 1u);
        EXPECT_EQ(s.files, 0u);
    }
}
