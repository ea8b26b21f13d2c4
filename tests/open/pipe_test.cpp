/*
 * Checks a bounded pipe that hands bytes from writers to one reader, and the entry decoder that
 * runs a callback as the pipe's producer. Pipe::create returns both ends: a write waits once
 * PIPE_CAPACITY bytes are unread, and a read waits while the pipe is empty and a writer is still
 * open. The stream ends when the last writer closes, and a stored error comes after the data
 * already written. Dropping the reader makes writes fail, which is how a decoder learns to stop.
 * The tests show that a call is blocked by finding it still unfinished after 50 ms.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "arkiv/pipe.hpp"

using namespace arkiv;
using namespace std::chrono_literals;

namespace {

constexpr size_t MiB = 1 << 20;

// The i / 251 term keeps the bytes from repeating every 256, so a block lost or moved by a
// multiple of 256 still breaks the comparison. Byte 251 is 1757 + 1 = 1758, stored as 222.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

// Makes a single read, so the result is shorter than n when the pipe holds less. A failed read
// records a test failure and gives an empty string.
std::string read_text(PipeReader& r, size_t n) {
    std::string s(n, '\0');
    auto got = r.read(std::span(reinterpret_cast<uint8_t*>(s.data()), s.size()));
    EXPECT_TRUE(got);
    s.resize(got ? *got : 0);
    return s;
}

std::span<const uint8_t> text(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

TEST(Pipe, BoundedAt32MiB) {
    auto [writer, reader] = Pipe::create();
    auto data = pattern(40 * MiB);
    // write_some takes what fits and returns the count. No reader is running yet, so a blocking
    // write of all 40 MiB would hang here.
    auto accepted = writer.write_some(data);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted, PIPE_CAPACITY);

    // The full pipe holds the next write until the reader takes something.
    std::atomic<bool> finished{false};
    // The thread closes the writer after the last byte; without that the read loop below would
    // never see 0.
    std::thread rest([&] {
        auto r = writer.write(std::span(data).subspan(PIPE_CAPACITY));
        EXPECT_TRUE(r);
        finished = true;
        writer.close();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(finished);

    // The spare byte keeps the destination non-empty once all the data is in, so the final 0 means
    // the end of the stream and not a lack of room.
    std::vector<uint8_t> got(data.size() + 1);
    size_t total = 0;
    for (;;) {
        auto n = reader->read(std::span(got).subspan(total, std::min<size_t>(3 * MiB, got.size() - total)));
        ASSERT_TRUE(n);
        if (*n == 0) break;
        total += *n;
    }
    rest.join();
    EXPECT_EQ(total, data.size());
    got.resize(total);
    EXPECT_TRUE(got == data);
}

TEST(Pipe, ErrorAfterDataIsDeliveredOnceThenEnd) {
    auto [writer, reader] = Pipe::create();
    ASSERT_TRUE(writer.write(text("abc")));
    writer.store_error(codecs::io::IoError(codecs::io::IoKind::InvalidData, "first"));
    // Replaces the error stored just before: the reader gets "bad block" and never "first".
    writer.store_error(Error::corrupt("bad block").into_io());
    writer.close();

    EXPECT_EQ(read_text(*reader, 1), "a");
    // Asks for 10 and gets the 2 bytes left; the waiting error does not spoil this read but comes
    // with the next one.
    EXPECT_EQ(read_text(*reader, 10), "bc");
    uint8_t b[4];
    auto err = reader->read(b);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().display(), "archive is corrupt: bad block");
    // The archive error travels inside the I/O error, so its tag can still be read at the far end.
    ASSERT_NE(Error::carried_by(err.error()), nullptr);
    EXPECT_EQ(Error::carried_by(err.error())->tag(), Error::Tag::Corrupt);
    EXPECT_EQ(*reader->read(b), 0u);
    EXPECT_EQ(*reader->read(b), 0u);
}

TEST(Pipe, DataEndsWithTheLastWriter) {
    auto [writer, reader] = Pipe::create();
    // A clone counts as a writer of its own, so closing the first one does not end the data.
    PipeWriter second = writer.clone();
    writer.close();
    auto pending = std::async(std::launch::async, [&, r = reader.get()] {
        uint8_t b[8];
        return r->read(b);
    });
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(second.write(text("z")));
    EXPECT_EQ(*pending.get(), 1u);

    auto waiting_for_end = std::async(std::launch::async, [&, r = reader.get()] {
        uint8_t b[8];
        return r->read(b);
    });
    EXPECT_EQ(waiting_for_end.wait_for(50ms), std::future_status::timeout);
    second.close();
    EXPECT_EQ(*waiting_for_end.get(), 0u);
}

TEST(Pipe, DroppingTheReaderWakesABlockedWriter) {
    auto ends = Pipe::create();
    // Ten bytes more than the pipe holds: the write fills it and then waits for room that never
    // comes.
    std::vector<uint8_t> data(PIPE_CAPACITY + 10, 7);
    auto blocked = std::async(std::launch::async, [&] { return ends.writer.write(data); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    ends.reader.reset();
    auto r = blocked.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "broken pipe");
    EXPECT_FALSE(ends.writer.write(text("x")));
}

TEST(EntryDecoder, OutcomesReachTheReader) {
    // Data then success: the end of the data.
    auto ok = spawn_entry_decoder([](PipeWriter& w) -> Result<void> {
        if (auto r = w.write(text("entry bytes")); !r) return fail(Error::io(r.error()));
        return {};
    });
    std::vector<uint8_t> all(64);
    auto n = codecs::io::read_full(*ok, all);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(all.begin(), all.begin() + ptrdiff_t(*n)), "entry bytes");

    auto failing = spawn_entry_decoder([](PipeWriter& w) -> Result<void> {
        (void)w.write(text("xy"));
        return fail(Error::crc("a.txt"));
    });
    // The error wins over the two bytes written before it: read_full does not return them as a
    // short count.
    auto f = codecs::io::read_full(*failing, all);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().display(), "CRC mismatch in a.txt");

    // An exception is turned into a fixed error for the reader; its own text, "boom", is not
    // passed on.
    auto throwing = spawn_entry_decoder([](PipeWriter&) -> Result<void> { throw std::runtime_error("boom"); });
    auto t = codecs::io::read_full(*throwing, all);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(), "entry decoder panicked");
}

TEST(EntryDecoder, StopsWhenTheReaderIsDropped) {
    std::promise<std::string> ended;
    auto stream = spawn_entry_decoder([&ended](PipeWriter& w) -> Result<void> {
        std::vector<uint8_t> block(MiB, 1);
        for (;;) {
            if (auto r = w.write(block); !r) {
                ended.set_value(r.error().display());
                return fail(Error::io(r.error()));
            }
        }
    });
    uint8_t b[16];
    ASSERT_TRUE(stream->read(b));
    auto result = ended.get_future();
    stream.reset();
    // The time limit turns a decoder that never stops into a failure here rather than an endless
    // wait in get.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), "broken pipe");
}
