/*
 * Runs relic::util::extract_in_order over a mebibyte of seeded random bytes and checks which
 * members reach a recording sink, in what order and with what errors. Stream supplies the
 * callbacks that open the data and pick a start position, and it logs the position of each open,
 * so a test can tell a continued stream from a reopened one. RecordingSink is told beforehand when
 * to decline, cancel or refuse, and keeps what it received. The tests build both, run a batch and
 * compare the two records with the expected ones.
 */
#include <gtest/gtest.h>

#include "relic/util/in_order.hpp"
#include "relic_fakes.hpp"
#include "sha1_oracle.hpp"

namespace {

using relic::util::OrderedItem;
using testkit::RecordingSink;

// A decoded stream of known bytes; records where each stream was opened, and can be cut short.
struct Stream {
    std::vector<uint8_t> bytes = testkit::random_bytes(1 << 20, 11);
    std::vector<uint64_t> opened;
    size_t truncate_at = SIZE_MAX;
    std::vector<uint64_t> restarts;  // positions a stream can start at, besides 0

    // The callbacks capture this, so the Stream must stay alive and in place for as long as the
    // returned value is used.
    relic::util::OrderedStream format(bool with_digest = false) {
        relic::util::OrderedStream f;
        // The position is logged before the reader is built. start must not lie past the cut, or
        // the iterator range would run backwards.
        f.open_stream = [this](uint64_t start) -> relic::Result<std::unique_ptr<codecs::io::Reader>> {
            opened.push_back(start);
            size_t end = std::min(bytes.size(), truncate_at);
            return std::make_unique<codecs::io::OwnedMemoryReader>(
                std::vector<uint8_t>(bytes.begin() + ptrdiff_t(start), bytes.begin() + ptrdiff_t(end)));
        };
        // Answers with the greatest restart that is not past the offset, or 0. With 500000 as the
        // one restart, offset 600000 gives 500000 and offset 10 gives 0.
        f.stream_start = [this](uint64_t offset) {
            uint64_t best = 0;
            for (uint64_t r : restarts)
                if (r <= offset) best = std::max(best, r);
            return best;
        };
        f.with_digest = with_digest;
        f.verify = relic::util::accept_item;
        return f;
    }
    // The caller keeps offset + size within the 1048576 bytes.
    std::vector<uint8_t> at(uint64_t offset, uint64_t size) const {
        return {bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + size)};
    }
};

std::vector<size_t> finished_order(const RecordingSink& s) {
    std::vector<size_t> out;
    for (const auto& f : s.finished) out.push_back(f.index);
    return out;
}

TEST(InOrder, MembersComeInStreamOrderFromOneStreamWithDigestsOfTheirBytes) {
    Stream s;
    RecordingSink sink;
    std::map<size_t, std::string> digests;
    auto f = s.format(true);
    f.verify = [&](size_t index, const std::optional<relic::util::Digest>& d) -> relic::Result<void> {
        // Dereferencing the digest needs format(true); without it the optional may be empty.
        digests[index] = relic_test::hex(*d);
        return {};
    };
    // By offset the members span 100000 to 170000, 200000 to 250000 and 300000 to 305000, so index
    // 0 finishes last and a single pass from 0 serves them all.
    std::vector<OrderedItem> items = {{0, 300000, 5000}, {1, 100000, 70000}, {2, 200000, 50000}};
    ASSERT_TRUE(relic::util::extract_in_order(items, f, sink));
    EXPECT_EQ(finished_order(sink), (std::vector<size_t>{1, 2, 0}));
    EXPECT_EQ(s.opened, (std::vector<uint64_t>{0}));
    for (const auto& it : items) {
        EXPECT_EQ(sink.data[it.index], s.at(it.offset, it.size));
        EXPECT_EQ(digests[it.index], relic_test::sha1sum(s.at(it.offset, it.size)));
    }
}

TEST(InOrder, EqualOffsetsKeepRequestOrderAndReopenUnlessTheFirstIsEmpty) {
    for (uint64_t first_size : {uint64_t(0), uint64_t(10)}) {
        Stream s;
        RecordingSink sink;
        std::vector<OrderedItem> items = {{5, 100, first_size}, {3, 100, 20}};
        ASSERT_TRUE(relic::util::extract_in_order(items, s.format(), sink));
        EXPECT_EQ(finished_order(sink), (std::vector<size_t>{5, 3}));
        // An empty first member leaves the stream at 100, where the second begins. One of 10 bytes
        // leaves it at 110, already past 100, so a second open is needed.
        EXPECT_EQ(s.opened.size(), first_size == 0 ? 1u : 2u);
        EXPECT_EQ(sink.data[3], s.at(100, 20));
    }
}

TEST(InOrder, ADeclinedMemberIsSkippedOverInTheSameStream) {
    Stream s;
    RecordingSink sink;
    sink.declined = {1};
    // After member 0 the stream stands at 10; reaching 30 means passing the declined bytes 10 to
    // 20 and the gap behind them.
    std::vector<OrderedItem> items = {{0, 0, 10}, {1, 10, 10}, {2, 30, 10}};
    ASSERT_TRUE(relic::util::extract_in_order(items, s.format(), sink));
    EXPECT_EQ(finished_order(sink), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(s.opened.size(), 1u);
    EXPECT_EQ(sink.data[2], s.at(30, 10));
}

TEST(InOrder, ANearerRestartPointOpensANewStream) {
    Stream s;
    s.restarts = {500000};
    RecordingSink sink;
    std::vector<OrderedItem> items = {{0, 10, 10}, {1, 600000, 10}};
    ASSERT_TRUE(relic::util::extract_in_order(items, s.format(), sink));
    // The first member leaves the stream at 20. Restarting at 500000 saves reading nearly half a
    // million bytes on the way to 600000.
    EXPECT_EQ(s.opened, (std::vector<uint64_t>{0, 500000}));
    EXPECT_EQ(sink.data[1], s.at(600000, 10));
}

TEST(InOrder, AMemberRunningIntoTheEndFailsAndTheNextReopens) {
    Stream s;
    s.truncate_at = 1000;
    RecordingSink sink;
    // The data ends at 1000. Member 1 needs bytes up to 1100 and fails; member 2 lies behind that
    // point, so the stream is reopened at 0; member 3 is sought onward from 970 and meets the end
    // without a third open.
    std::vector<OrderedItem> items = {{0, 0, 100}, {1, 900, 200}, {2, 950, 20}, {3, 2000, 5}};
    auto r = relic::util::extract_in_order(items, s.format(), sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "corrupt data: unexpected end of data");
    ASSERT_EQ(sink.finished.size(), 4u);
    EXPECT_TRUE(sink.finished[0].bytes);
    EXPECT_EQ(sink.finished[1].error->display(), "corrupt data: unexpected end of data");
    EXPECT_EQ(sink.finished[2].bytes, 20u);
    EXPECT_FALSE(sink.finished[3].bytes);
    EXPECT_EQ(s.opened, (std::vector<uint64_t>{0, 0}));
}

TEST(InOrder, StopsAtOnceOnCancelFromTheSink) {
    Stream s;
    RecordingSink sink;
    sink.stop_after = 1;
    std::vector<OrderedItem> items = {{0, 0, 10}, {1, 10, 10}, {2, 20, 10}};
    auto r = relic::util::extract_in_order(items, s.format(), sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Cancelled);
    EXPECT_EQ(finished_order(sink), (std::vector<size_t>{0}));
    // The sink is not even asked for a writer for member 1.
    EXPECT_EQ(sink.opened, (std::vector<size_t>{0}));
}

TEST(InOrder, ALongGapStopsWhenTheSinkSaysSo) {
    Stream s;
    RecordingSink sink;
    sink.keep_going_limit = 1;
    std::vector<OrderedItem> items = {{0, 900000, 10}};
    auto r = relic::util::extract_in_order(items, s.format(), sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Cancelled);
    // A cancel while skipping towards a member still reports that member as finished, with the
    // error.
    EXPECT_EQ(sink.finished.at(0).error->tag(), relic::Error::Tag::Cancelled);
}

TEST(InOrder, OpenAndVerifyFailuresFailTheirMemberOnly) {
    Stream s;
    RecordingSink sink;
    auto f = s.format();
    // Copied before the callback is replaced, since the wrapper calls it.
    auto real_open = f.open_stream;
    f.open_stream = [&](uint64_t start) -> relic::Result<std::unique_ptr<codecs::io::Reader>> {
        if (s.opened.empty()) {
            s.opened.push_back(start);
            // A successful result holding a null reader, which must be treated as a failed open.
            // Logging the start above makes the next call take the real path.
            return std::unique_ptr<codecs::io::Reader>{};
        }
        return real_open(start);
    };
    f.verify = [](size_t index, const std::optional<relic::util::Digest>&) -> relic::Result<void> {
        if (index == 1) return std::unexpected(relic::Error::crc());
        return {};
    };
    std::vector<OrderedItem> items = {{0, 0, 10}, {1, 10, 10}, {2, 20, 10}};
    auto r = relic::util::extract_in_order(items, f, sink);
    ASSERT_FALSE(r);
    // The batch goes on after a member fails, yet returns the first error, not the later Crc.
    EXPECT_EQ(r.error().display(), "corrupt data: stream unavailable");
    EXPECT_EQ(sink.finished[1].error->tag(), relic::Error::Tag::Crc);
    EXPECT_EQ(sink.finished[2].bytes, 10u);
}

TEST(InOrder, AnOpenWriterErrorEndsTheBatch) {
    Stream s;
    RecordingSink sink;
    sink.writer_error_at = 1;
    std::vector<OrderedItem> items = {{0, 0, 10}, {1, 10, 10}, {2, 20, 10}};
    auto r = relic::util::extract_in_order(items, s.format(), sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "sink refused");
    // Unlike a failed read or verify, a refused writer reports no finish for its member and leaves
    // the rest untouched.
    EXPECT_EQ(finished_order(sink), (std::vector<size_t>{0}));
}

}  // namespace
