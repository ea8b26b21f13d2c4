/*
 * Checks the readers that wrap file or memory input, add what they hand out to a shared counter,
 * report the running total to a Progress and then look for cancellation. A Job ties one counter,
 * one progress sink and one control together, so readers built on the same Job add to the same
 * total. The tests compare the whole sequence of reported totals, which shows both the amounts and
 * the order of reporting and cancelling.
 */
#include <gtest/gtest.h>

#include "arkiv/create/counting.hpp"
#include "arkiv/create/inputs.hpp"
#include "testkit.hpp"

using namespace arkiv;
using create::ReadCounting;

namespace {

class Totals final : public Progress {
public:
    void set_total(uint64_t) override {}
    void set_done(uint64_t done) override { reported.push_back(done); }
    void set_entry(std::string_view) override {}
    std::vector<uint64_t> reported;
};

// Both the Job and its counting hold the same Totals. Members are initialised in declaration
// order, so totals has to stay above counting, whose initialiser uses it.
struct Job {
    std::shared_ptr<Totals> totals = std::make_shared<Totals>();
    ReadCounting counting{std::make_shared<create::ByteProgress>(), totals, std::make_shared<Control>()};
};

// Fails the test when read at all; answers with the bytes it is given otherwise.
class Untouchable final : public codecs::io::Reader {
public:
    codecs::io::IoResult<size_t> read(std::span<uint8_t>) override {
        ADD_FAILURE() << "the inner reader was read";
        // ADD_FAILURE does not leave the function, so a result is still needed; zero bytes reads
        // as the end of input.
        return size_t(0);
    }
};

codecs::io::File open(const std::filesystem::path& p) { return create::open_input_file(p).value(); }

}  // namespace

TEST(CountingFileReader, CountsEveryReadAndBypassesTheBufferForLargeReads) {
    testkit::TempDir dir;
    const auto data = testkit::random_bytes(create::CountingFileReader::BUFFER_SIZE + 100, 1);
    testkit::write_file(dir / "in", data);
    Job job;
    create::CountingFileReader reader(job.counting, open(dir / "in"));

    std::vector<uint8_t> small(10), large(create::CountingFileReader::BUFFER_SIZE);
    ASSERT_EQ(reader.read(large).value(), large.size());  // straight into the destination
    ASSERT_EQ(reader.read(small).value(), 10u);            // fills the buffer with the last 100
    ASSERT_EQ(reader.read(large).value(), 90u);            // the buffer's rest, not a direct read
    EXPECT_TRUE(std::equal(large.begin(), large.begin() + 90, data.end() - 90));
    ASSERT_EQ(reader.read(small).value(), 0u);
    // Bytes count when they are handed out, not when the buffer fetches them: the 100-byte refill
    // shows up as +10 and then +90. The read at the end adds nothing but still reports, hence the
    // repeated last total.
    EXPECT_EQ(job.totals->reported,
              (std::vector<uint64_t>{large.size(), large.size() + 10, data.size(), data.size()}));
}

TEST(CountingFileReader, EndOfFileStillChecksForCancellation) {
    testkit::TempDir dir;
    testkit::write_file(dir / "in", std::string("abc"));
    Job job;
    create::CountingFileReader reader(job.counting, open(dir / "in"));
    std::vector<uint8_t> out(8);
    ASSERT_EQ(reader.read(out).value(), 3u);
    job.counting.control->cancel();
    auto at_end = reader.read(out);
    ASSERT_FALSE(at_end);
    EXPECT_EQ(at_end.error().display(), "operation cancelled");
    // The cancelled read reports its unchanged total before the checkpoint fails, which gives the
    // second 3.
    EXPECT_EQ(job.totals->reported, (std::vector<uint64_t>{3, 3}));
}

TEST(BoundedCountingReader, StopsAtTheLimitAndAtZeroNeverReads) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    codecs::io::MemoryReader inner(data);
    Job job;
    create::BoundedCountingReader bounded(inner, 4, job.counting);
    std::vector<uint8_t> out(3);
    EXPECT_EQ(bounded.read(out).value(), 3u);
    // Three of the four allowed bytes are gone, so a request for three yields one, though the
    // inner reader still holds two.
    EXPECT_EQ(bounded.read(out).value(), 1u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(bounded.read(out).value(), 0u);

    Untouchable untouchable;
    create::BoundedCountingReader empty(untouchable, 0, job.counting);
    EXPECT_EQ(empty.read(out).value(), 0u);
    job.counting.control->cancel();
    auto cancelled = empty.read(out);
    ASSERT_FALSE(cancelled);
    auto ctx = OpContext::create();
    ctx.control = job.counting.control;
    EXPECT_EQ(Error::from_io(ctx, cancelled.error()).tag(), Error::Tag::Cancelled);
    // Both readers share the Job: 3, then 3 + 1 = 4, then 4 at the limit, then 4 twice from the
    // empty reader, the last time from the cancelled read.
    EXPECT_EQ(job.totals->reported, (std::vector<uint64_t>{3, 4, 4, 4, 4}));
}

TEST(BoundedCountingReader, BytesReadBeforeTheCancelledCheckpointStayCounted) {
    const std::vector<uint8_t> data = {1, 2, 3};
    codecs::io::MemoryReader inner(data);
    Job job;
    // Cancelling before the first read does not stop that read: its three bytes are taken and
    // counted, and only the checkpoint after it fails.
    job.counting.control->cancel();
    create::BoundedCountingReader bounded(inner, 3, job.counting);
    std::vector<uint8_t> out(3);
    auto result = bounded.read(out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "operation cancelled");
    EXPECT_EQ(job.counting.counter->total(), 3u);
}
