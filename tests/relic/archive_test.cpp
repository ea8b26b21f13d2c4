/*
 * Pins down how a batch extraction behaves compared with extracting one entry, using an in-memory
 * archive and a sink that records its calls. Each batch test sets the sink's knobs, runs
 * extract_batch once, then reads back what the sink recorded and, where it matters, which entries
 * the archive was asked for. The point is the precedence of outcomes: an entry's own failure lets
 * the batch go on, while a refusal by the sink ends it. The final test covers the mapping between
 * relic errors and I/O errors.
 */
#include <gtest/gtest.h>

#include "relic/archive.hpp"
#include "relic_fakes.hpp"

namespace {

using testkit::FakeArchive;
using testkit::FakeMember;
using testkit::RecordingSink;

// The listed size is taken from the data, so size and content agree.
FakeMember member(std::string name, std::string data, std::optional<relic::Error> failure = std::nullopt) {
    FakeMember m;
    m.entry.name = std::move(name);
    m.entry.size = data.size();
    m.data.assign(data.begin(), data.end());
    m.failure = std::move(failure);
    return m;
}

// Only the middle entry can fail, which shows what a batch does both before and after a failure.
FakeArchive three(std::optional<relic::Error> second_failure = std::nullopt) {
    return FakeArchive({member("a", "alpha"), member("b", "beta", std::move(second_failure)), member("c", "gamma")});
}

const std::vector<size_t> ALL = {0, 1, 2};

TEST(RelicArchive, ExtractPastTheEndIsUnsupportedAndWritesNothing) {
    auto archive = three();
    codecs::io::VectorWriter out;
    relic::GoOn go;
    // Three entries have indexes 0 to 2, so 3 is the first bad one.
    auto r = archive.extract(3, std::nullopt, out, go);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Unsupported);
    EXPECT_EQ(r.error().display(), "unsupported: item index 3 out of range");
    EXPECT_TRUE(out.bytes.empty());
}

TEST(RelicArchive, DefaultBatchWithoutWritersAsksNothing) {
    auto archive = three();
    RecordingSink sink;
    // With all three indexes declined there is nothing to extract, and the batch still counts as a
    // success.
    sink.declined = {0, 1, 2};
    EXPECT_TRUE(archive.extract_batch(ALL, std::nullopt, sink));
    EXPECT_TRUE(sink.finished.empty());
    EXPECT_TRUE(sink.asked.empty());
    EXPECT_TRUE(archive.extracted.empty());
}

TEST(RelicArchive, DefaultBatchReportsEveryEntryAndReturnsTheFirstFailure) {
    auto archive = three(relic::Error::crc());
    RecordingSink sink;
    auto r = archive.extract_batch(ALL, std::nullopt, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Crc);
    ASSERT_EQ(sink.finished.size(), 3u);
    // "alpha" and "gamma" have 5 bytes each; the failure between them is reported but does not
    // stop the batch.
    EXPECT_EQ(sink.finished[0].bytes, 5u);
    EXPECT_EQ(sink.finished[1].error->tag(), relic::Error::Tag::Crc);
    EXPECT_EQ(sink.finished[2].bytes, 5u);
    EXPECT_EQ(sink.asked, (std::vector<uint64_t>{5, 5}));  // not asked after the failing entry
    EXPECT_EQ(std::string(sink.data[2].begin(), sink.data[2].end()), "gamma");
}

TEST(RelicArchive, DefaultBatchStopsWhenTheSinkSaysSo) {
    auto archive = three();
    RecordingSink sink;
    // The stop comes after entry 0 is complete, so its result stays recorded and entries 1 and 2
    // are not touched.
    sink.stop_after = 1;
    auto r = archive.extract_batch(ALL, std::nullopt, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Cancelled);
    ASSERT_EQ(sink.finished.size(), 1u);
    EXPECT_EQ(sink.finished[0].index, 0u);
    EXPECT_EQ(archive.extracted, (std::vector<size_t>{0}));
}

TEST(RelicArchive, OpenWriterErrorEndsTheBatchEvenAfterAFailure) {
    auto archive = three(relic::Error::crc());
    RecordingSink sink;
    // Entry 1 has already failed with a CRC error, yet the sink's refusal at entry 2 is what the
    // batch returns.
    sink.writer_error_at = 2;
    auto r = archive.extract_batch(ALL, std::nullopt, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Io);
    EXPECT_EQ(r.error().display(), "sink refused");
    EXPECT_EQ(sink.finished.size(), 2u);
}

TEST(RelicArchive, TheSinksKeepGoingStopsALongMemberInsideTheBatch) {
    // The member holds 4 * 65536 = 262144 bytes; two permitted steps let 2 * 65536 = 131072
    // through before the cancel.
    FakeMember big = member("big", std::string(4 << 16, 'x'));
    FakeArchive archive({big});
    RecordingSink sink;
    sink.keep_going_limit = 2;
    auto r = archive.extract_batch(std::vector<size_t>{0}, std::nullopt, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Cancelled);
    EXPECT_EQ(sink.data[0].size(), 2u << 16);
}

TEST(RelicError, ConversionsThroughIoErrors) {
    // The CRC tag must survive being wrapped as an I/O error and unwrapped again.
    EXPECT_EQ(relic::Error::from_io(relic::Error::crc().into_io()).tag(), relic::Error::Tag::Crc);
    auto eof = relic::Error::from_io(codecs::io::IoError(codecs::io::IoKind::UnexpectedEof, "eof"));
    EXPECT_EQ(eof.display(), "corrupt data: unexpected end of data");
    auto other = relic::Error::from_io(codecs::io::IoError(codecs::io::IoKind::Other, "disk gone"));
    EXPECT_EQ(other.tag(), relic::Error::Tag::Io);
    EXPECT_EQ(other.display(), "disk gone");
}

}  // namespace
