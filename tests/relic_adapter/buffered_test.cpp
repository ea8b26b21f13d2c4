/*
 * Holds the buffering reader to two things: its answers, by stepping it beside a plain
 * MemoryReader over the same bytes, and the reads it makes of the reader under it, taken from a
 * log. Both readers move in lockstep, so each step starts where the earlier ones left them.
 */
#include <gtest/gtest.h>

#include "arkiv/backend/relic/buffered.hpp"
#include "relic_fakes.hpp"
#include "testkit.hpp"

namespace {

using codecs::io::Whence;

// read_full through read_without_readahead.
codecs::io::IoResult<size_t> read_all_once(codecs::io::SeekReader& r, std::span<uint8_t> out) {
    // One call may return fewer bytes than asked, so the loop asks for the rest until out is full
    // or a call returns 0, the end of the data. A short count is then a success; a failed call
    // returns its error and drops the count so far.
    size_t done = 0;
    while (done < out.size()) {
        auto n = r.read_without_readahead(out.subspan(done));
        if (!n) return n;
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

// The buffered reader answers every read and seek as the plain reader under it would, reads without
// read-ahead included.
TEST(BufferedSeekReader, BehavesLikeTheReaderItBuffers) {
    auto bytes = testkit::random_bytes(300000, 21);
    codecs::io::MemoryReader plain(bytes);
    arkiv::backend::relic::BufferedSeekReader buffered(std::make_unique<codecs::io::MemoryReader>(bytes), 4096);
    struct Step {
        enum { Read, ReadOnce, Seek } op;
        int64_t value;
        Whence whence = Whence::Start;
    };
    // Positions carry over: reads of 10 and 100 and a seek of -50 give 60, then 20 more and +5000
    // give 5080. Ten bytes before the end a read of 100 gives 10 and the next gives 0. The seek to
    // 400000 lies past the 300000 bytes.
    const Step steps[] = {
        {Step::Read, 10},      {Step::Read, 100},           {Step::Seek, -50, Whence::Current},
        {Step::Read, 20},      {Step::Seek, 5000, Whence::Current}, {Step::Read, 10000},
        {Step::Seek, -10, Whence::End}, {Step::Read, 100},   {Step::Read, 100},
        {Step::Seek, -1, Whence::Start}, {Step::Seek, 299999, Whence::Start}, {Step::Read, 5},
        {Step::Seek, 400000, Whence::Start}, {Step::Read, 5}, {Step::Seek, 7, Whence::Start}, {Step::Read, 4096},
        {Step::Seek, 9000, Whence::Start}, {Step::ReadOnce, 300}, {Step::Read, 50}, {Step::ReadOnce, 20},
        {Step::Seek, -40, Whence::Current}, {Step::ReadOnce, 100}, {Step::ReadOnce, 5000},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        if (s.op != Step::Seek) {
            // Both start as zeros, so comparing them whole also shows a byte that only one reader
            // wrote past its count.
            std::vector<uint8_t> a(size_t(s.value)), b(size_t(s.value));
            auto na = codecs::io::read_full(plain, a);
            auto nb = s.op == Step::Read ? codecs::io::read_full(buffered, b) : read_all_once(buffered, b);
            ASSERT_TRUE(na && nb) << i;
            EXPECT_EQ(*na, *nb) << i;
            EXPECT_EQ(a, b) << i;
        } else {
            auto pa = plain.seek(s.value, s.whence);
            auto pb = buffered.seek(s.value, s.whence);
            EXPECT_EQ(bool(pa), bool(pb)) << i;
            if (pa && pb) {
                EXPECT_EQ(*pa, *pb) << i;
            }
        }
    }
}

// A read without read-ahead takes what is left in the buffer first, then only what it asks of the
// reader under it; a plain read after it fills the buffer again.
TEST(BufferedSeekReader, ReadWithoutReadaheadAsksOnlyForItsBytes) {
    auto log = std::make_shared<testkit::ReaderLog>();
    arkiv::backend::relic::BufferedSeekReader buffered(
        std::make_unique<testkit::CountingReader>(testkit::random_bytes(100000, 3), log), 4096);
    std::vector<uint8_t> out(300);
    ASSERT_TRUE(buffered.read(std::span(out).first(10)));
    ASSERT_TRUE(buffered.seek(50000, Whence::Start));
    auto n = buffered.read_without_readahead(out);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 300u);
    ASSERT_TRUE(buffered.read(std::span(out).first(10)));
    EXPECT_EQ(log->read_sizes, (std::vector<uint64_t>{4096, 300, 4096}));
    // The last fill left 4086 unread bytes, so these 300 come from the buffer and the log stays at
    // three reads.
    n = buffered.read_without_readahead(out);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 300u);
    EXPECT_EQ(log->read_sizes.size(), 3u);
}

}  // namespace
