// Handing whole buffers through the entry pipe, as the decode-ahead thread does: a buffer is queued
// without a copy only when it fits beside what is queued, comes back as a spare once the reader is
// done with it, and a gone reader fails the hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "arkiv/pipe.hpp"

namespace {

constexpr size_t MiB = 1 << 20;

TEST(PipeBuffers, HandedOverWhenTheyFitAndGivenBackAsSpares) {
    auto [writer, reader] = arkiv::Pipe::create();
    codecs::FillBuffer first(12 * MiB, 1);
    const uint8_t* first_data = first.data();
    ASSERT_TRUE(writer.write_buffer(std::move(first)));
    EXPECT_TRUE(writer.take_spare().empty());

    // 24 MiB more would pass 32 MiB: the hand-over waits until the reader has taken the first.
    std::atomic<bool> handed{false};
    std::thread second([&, w = &writer] {
        EXPECT_TRUE(w->write_buffer(codecs::FillBuffer(24 * MiB, 2)));
        handed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(handed);
    std::vector<uint8_t> out(MiB);
    ASSERT_EQ(reader->read(out).value_or(0), MiB);
    EXPECT_EQ(out[0], 1);
    second.join();
    EXPECT_TRUE(handed);

    // Reading on into the second buffer gives the first back, the same memory and length.
    size_t total = MiB;
    while (total <= 12 * MiB) total += reader->read(out).value_or(0);
    EXPECT_EQ(out[0], 2);
    auto spare = writer.take_spare();
    EXPECT_EQ(spare.data(), first_data);
    EXPECT_EQ(spare.size(), 12 * MiB);

    reader.reset();
    auto refused = writer.write_buffer(codecs::FillBuffer(16, 3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "broken pipe");
}

}  // namespace
