/*
 * Checks the shared, cached view of a reader, and the copy loops and writers that move bytes on
 * from it. Most of the source tests compare what they read with known random bytes, and count the
 * reads and seeks that reached the underlying reader to tell whether the cache answered. The copy
 * and writer tests pass in progress objects that refuse at a chosen moment and check how much had
 * gone through by then. The digest test compares its hash with the sha1sum tool.
 */
#include <gtest/gtest.h>

#include <thread>

#include "relic/source.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"
#include "relic_fakes.hpp"
#include "sha1_oracle.hpp"
#include "testkit.hpp"

namespace {

using testkit::CountingReader;
using testkit::ReaderLog;

// The source takes the reader over, so the log, shared with that reader, is the way to see its
// calls. The bytes member keeps the expected content for comparison.
struct Fixture {
    std::shared_ptr<ReaderLog> log = std::make_shared<ReaderLog>();
    std::vector<uint8_t> bytes;
    relic::SharedSource source;

    static Fixture make(size_t n) {
        auto log = std::make_shared<ReaderLog>();
        auto bytes = testkit::random_bytes(n, 7);
        auto source = relic::SharedSource::create(std::make_unique<CountingReader>(bytes, log));
        EXPECT_TRUE(source);
        // Creating the source already seeks to learn the length. Clearing the log lets each test
        // count from zero.
        log->read_sizes.clear();
        log->seeks.clear();
        return Fixture{log, bytes, *source};
    }
    // Underlying reads since the last call.
    size_t reads() {
        // Counting also clears the sizes, so a test that looks at read_sizes itself has to do so
        // before calling this.
        size_t n = log->read_sizes.size();
        log->read_sizes.clear();
        return n;
    }
};

// The result is cut to what was really read, so a short read shows up as a shorter vector. A
// failed read is recorded as a test failure and gives an empty one.
std::vector<uint8_t> read_at(const relic::SharedSource& s, uint64_t pos, size_t n) {
    std::vector<uint8_t> out(n);
    auto got = s.read_at(pos, out);
    EXPECT_TRUE(got);
    out.resize(got ? *got : 0);
    return out;
}

// The caller must keep at + n within b; nothing here checks it.
std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return {b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + n)};
}

TEST(SharedSource, SmallReadsShareOneCacheFill) {
    auto f = Fixture::make(200000);
    EXPECT_EQ(read_at(f.source, 0, 100), slice(f.bytes, 0, 100));
    EXPECT_EQ(read_at(f.source, 1000, 100), slice(f.bytes, 1000, 100));
    // One fill of 65,536 bytes from offset 0 covers both reads.
    EXPECT_EQ(f.log->read_sizes, (std::vector<uint64_t>{65536}));
    f.reads();
    // Bytes 65,500 to 65,599 cross the end of the cache at 65,536. The refill starts at the
    // position asked for, not at the next block boundary, so a single read serves the whole
    // request.
    EXPECT_EQ(read_at(f.source, 65500, 100), slice(f.bytes, 65500, 100));
    EXPECT_EQ(f.log->seeks.back(), 65500u);
    EXPECT_EQ(f.reads(), 1u);
}

TEST(SharedSource, LargeReadsBypassTheCache) {
    auto f = Fixture::make(200000);
    EXPECT_EQ(read_at(f.source, 10, 40000), slice(f.bytes, 10, 40000));
    EXPECT_EQ(f.reads(), 1u);
    // The range just read was not cached.
    EXPECT_EQ(read_at(f.source, 20, 10), slice(f.bytes, 20, 10));
    EXPECT_EQ(f.reads(), 1u);
}

TEST(SharedSource, UncachedReadsTakeOnlyWhatIsAskedAndKeepTheCache) {
    auto f = Fixture::make(200000);
    read_at(f.source, 0, 100);
    f.reads();
    std::vector<uint8_t> out(300);
    auto got = f.source.read_at_uncached(120000, out);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 300u);
    EXPECT_EQ(out, slice(f.bytes, 120000, 300));
    // Exactly the 300 bytes asked for, not a whole cache fill.
    EXPECT_EQ(f.log->read_sizes, (std::vector<uint64_t>{300}));
    f.reads();
    // The cache filled before still serves its range.
    EXPECT_EQ(read_at(f.source, 1000, 100), slice(f.bytes, 1000, 100));
    EXPECT_EQ(f.reads(), 0u);
    // Past the end: what is there.
    got = f.source.read_at_uncached(199900, out);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 100u);
}

TEST(SharedSource, SequentialUncachedReadsNeedNoSeek) {
    auto f = Fixture::make(200000);
    read_at(f.source, 0, 40000);
    // The first large read left the reader at 40,000, just where the next one starts, so a seek
    // there would be wasted.
    size_t seeks = f.log->seeks.size();
    EXPECT_EQ(read_at(f.source, 40000, 40000), slice(f.bytes, 40000, 40000));
    EXPECT_EQ(f.log->seeks.size(), seeks);
}

TEST(SharedSource, AFailedRefillLeavesTheCacheEmpty) {
    auto f = Fixture::make(200000);
    read_at(f.source, 0, 100);
    // One read is logged so far, so the read with index 1 is the one that fails.
    f.log->fail_read = f.log->read_sizes.size();  // the next refill's read
    std::vector<uint8_t> out(10);
    EXPECT_FALSE(f.source.read_at(100000, out));
    f.log->fail_read.reset();
    f.reads();
    // The old cache (at 0) is gone: a read inside it refills.
    EXPECT_EQ(read_at(f.source, 5, 10), slice(f.bytes, 5, 10));
    EXPECT_EQ(f.reads(), 1u);
}

TEST(SharedSource, ReadsAtTheEdgesOfTheWindow) {
    auto f = Fixture::make(1000);
    // A read starting exactly at the end succeeds with no bytes and does not trouble the reader.
    EXPECT_TRUE(read_at(f.source, 1000, 10).empty());
    EXPECT_EQ(f.reads(), 0u);
    EXPECT_EQ(read_at(f.source, 996, 10), slice(f.bytes, 996, 4));

    auto inner = f.source.window(100, 50);
    EXPECT_EQ(inner.len(), 50u);
    // Positions count from the start of the window: 40 is byte 140 of the source, and 10 of the 20
    // bytes asked for are left before the window ends at 150.
    EXPECT_EQ(read_at(inner, 40, 20), slice(f.bytes, 140, 10));
    // A window that starts past the end is cut to length 0 and is no error.
    auto beyond = f.source.window(5000, 10);
    EXPECT_EQ(beyond.len(), 0u);
    EXPECT_TRUE(read_at(beyond, 0, 10).empty());
}

TEST(SharedSource, VectorReadsCheckTheCountBeforeAllocating) {
    auto f = Fixture::make(1000);
    auto exact = f.source.read_exact_vec(990, 10);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, slice(f.bytes, 990, 10));
    // 990 + 11 is one byte past the end. A count of 2^62 could never be allocated, so getting the
    // ordinary error back shows that the length is compared first.
    for (uint64_t n : {uint64_t(11), uint64_t(1) << 62}) {
        auto r = f.source.read_exact_vec(990, n);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "corrupt data: unexpected end of data");
    }
    auto up_to = f.source.read_vec_up_to(990, uint64_t(1) << 62);
    ASSERT_TRUE(up_to);
    EXPECT_EQ(*up_to, slice(f.bytes, 990, 10));
    // Unlike the exact read, this one takes a start past the end as no bytes, not as a failure.
    EXPECT_TRUE(f.source.read_vec_up_to(2000, 5)->empty());
}

TEST(SharedSource, StreamInterfaceSeeks) {
    auto f = Fixture::make(1000);
    auto handle = f.source.window(100, 500);
    // Ten bytes back from position 0 would fall before the window, so the seek is refused and the
    // position stays where it was.
    auto bad = handle.seek(-10, codecs::io::Whence::Current);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), codecs::io::IoKind::InvalidInput);
    EXPECT_EQ(bad.error().display(), "bad seek");
    EXPECT_EQ(*handle.position(), 0u);
    // 500 - 20 = 480 within the window, which is byte 580 of the source. The read of 50 bytes then
    // gets the 20 that remain.
    EXPECT_EQ(*handle.seek(-20, codecs::io::Whence::End), 480u);
    std::vector<uint8_t> out(50);
    EXPECT_EQ(*handle.read(out), 20u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 20), slice(f.bytes, 580, 20));
    // Seeking past the end is allowed; the next read just finds nothing.
    EXPECT_EQ(*handle.seek(900, codecs::io::Whence::Start), 900u);
    EXPECT_EQ(*handle.read(out), 0u);
}

// The reader is handed over with the call, so a failing create has to free it itself.
TEST(SharedSource, AFailingSeekToTheEndReleasesTheReader) {
    auto log = std::make_shared<ReaderLog>();
    log->fail_seeks = true;
    auto s = relic::SharedSource::create(std::make_unique<CountingReader>(std::vector<uint8_t>(10), log));
    ASSERT_FALSE(s);
    EXPECT_TRUE(log->released);
}

// Both handles use the same reader and cache, so one thread's seek and read must not be split by
// the other's. If they were, bytes from the wrong position would come back and the comparison
// would fail.
TEST(SharedSource, TwoThreadsReadOneStateThroughTheirOwnCopies) {
    auto f = Fixture::make(1 << 20);
    auto worker = [&](relic::SharedSource s, uint64_t seed, bool* ok) {
        *ok = true;
        uint64_t x = seed;
        for (int i = 0; i < 2000; ++i) {
            // An odd factor and an odd addend flip the lowest bit at each step, so the lengths
            // below alternate between 50,000, which passes the cache by, and 100, which uses it.
            // Seeds 1 and 2 start the threads on opposite lengths. The multiplication is meant to
            // wrap.
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            // The modulus keeps pos + 50,000 inside the source, so a short read is a real failure.
            uint64_t pos = (x >> 20) % ((1 << 20) - 50000);
            size_t n = (x & 1) ? 50000 : 100;
            std::vector<uint8_t> out(n);
            auto got = s.read_at(pos, out);
            if (!got || *got != n || !std::equal(out.begin(), out.end(), f.bytes.begin() + ptrdiff_t(pos))) *ok = false;
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread t1(worker, f.source, 1, &ok1);
    // A window over the whole source is a second way to get a handle on the same state.
    std::thread t2(worker, f.source.window(0, 1 << 20), 2, &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

// A progress that stops after a number of keep_going answers.
class StopAfterCalls final : public relic::Progress {
public:
    explicit StopAfterCalls(uint64_t calls) : calls_(calls) {}
    // The count goes up after the comparison: with a limit of 2 the answers are yes, yes, no.
    bool keep_going() override { return asked++ < calls_; }
    bool advance(uint64_t) override { return true; }
    uint64_t asked = 0;

private:
    uint64_t calls_;
};

TEST(CopyLoops, CopyRangeWritesWhatExistsThenReportsTheShortInput) {
    auto f = Fixture::make(300000);
    codecs::io::VectorWriter out;
    relic::GoOn go;
    // From offset 100 there are 299,900 bytes, fewer than the 400,000 asked for. They are written
    // before the error comes back, so the caller must expect partial output.
    auto r = relic::util::copy_range(f.source, 100, 400000, out, go);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "corrupt data: unexpected end of data");
    EXPECT_EQ(out.bytes, slice(f.bytes, 100, 299900));
}

TEST(CopyLoops, ZeroBytesReadAndWriteNothing) {
    auto log = std::make_shared<ReaderLog>();
    CountingReader reader(std::vector<uint8_t>(10), log);
    codecs::io::VectorWriter out;
    relic::GoOn go;
    EXPECT_EQ(*relic::util::copy_exact(reader, 0, out, go), 0u);
    EXPECT_TRUE(relic::util::skip_bytes(reader, 0, go));
    EXPECT_TRUE(log->read_sizes.empty());
    EXPECT_TRUE(out.bytes.empty());
}

TEST(CopyLoops, LongLoopsStopWhenAskedToPer256KiB) {
    std::vector<uint8_t> big(3 * relic::util::COPY_CHUNK);
    codecs::io::MemoryReader a(big), b(big);
    codecs::io::VectorWriter out;
    // The question comes before each chunk. Two yeses let two chunks through to the output, and
    // one yes leaves the skipping reader one chunk in.
    StopAfterCalls copy_stop(2), skip_stop(1);
    auto copied = relic::util::copy_exact(a, big.size(), out, copy_stop);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().tag(), relic::Error::Tag::Cancelled);
    EXPECT_EQ(out.bytes.size(), 2 * relic::util::COPY_CHUNK);
    auto skipped = relic::util::skip_bytes(b, big.size(), skip_stop);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().tag(), relic::Error::Tag::Cancelled);
    EXPECT_EQ(*b.position(), relic::util::COPY_CHUNK);
}

TEST(CopyLoops, CopyExactOfATruncatedStream) {
    std::vector<uint8_t> small(10);
    codecs::io::MemoryReader r(small);
    codecs::io::VectorWriter out;
    relic::GoOn go;
    auto copied = relic::util::copy_exact(r, 11, out, go);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().display(), "corrupt data: unexpected end of data");
}

// Refuses when bytes are reported, not when asked whether to go on, so it reaches the stop that
// follows a write.
class RefusingProgress final : public relic::Progress {
public:
    bool keep_going() override { return true; }
    bool advance(uint64_t) override { return false; }
};

TEST(Writers, AProgressSayingStopComesBackAsCancelled) {
    codecs::io::VectorWriter sink;
    RefusingProgress stop;
    relic::util::ProgressWriter w(sink, stop);
    EXPECT_TRUE(w.write({}));  // nothing reported for an empty write
    auto r = w.write(std::vector<uint8_t>{1, 2, 3});
    ASSERT_FALSE(r);
    // The writer can return nothing but an I/O error, so the cancellation travels inside one and
    // from_io takes it out again.
    EXPECT_EQ(relic::Error::from_io(r.error()).tag(), relic::Error::Tag::Cancelled);
    // The three bytes count as written even though the call that wrote them failed.
    EXPECT_EQ(w.written(), 3u);
}

TEST(Writers, DigestWriterHashesWhatPasses) {
    auto data = testkit::random_bytes(300000, 3);
    codecs::io::VectorWriter sink;
    relic::GoOn go;
    relic::util::ProgressWriter pw(sink, go);
    // Bytes go through the digest to the progress writer and on to the sink. The flag turns
    // hashing on; with false, finish has no digest to give.
    relic::util::DigestWriter dw(pw, true);
    // Two uneven pieces show that the hash runs on across calls.
    ASSERT_TRUE(dw.write(std::span(data).first(1000)));
    ASSERT_TRUE(dw.write(std::span(data).subspan(1000)));
    auto digest = dw.finish();
    ASSERT_TRUE(digest);
    EXPECT_EQ(relic_test::hex(*digest), relic_test::sha1sum(data));
    EXPECT_EQ(sink.bytes, data);
    relic::util::DigestWriter none(pw, false);
    EXPECT_FALSE(none.finish());
}

}  // namespace
