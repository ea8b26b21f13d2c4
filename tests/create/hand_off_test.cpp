#include <gtest/gtest.h>

#include <algorithm>

#include "arkiv/create/hand_off.hpp"

using arkiv::create::HandOffWriter;

namespace {

// Keeps what it is given; fails every write once `fail_after` bytes were taken.
class Collecting final : public codecs::io::Writer {
public:
    explicit Collecting(size_t fail_after = SIZE_MAX) : fail_after_(fail_after) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (bytes.size() + data.size() > fail_after_) return codecs::io::io_fail(codecs::io::IoKind::Other, "disk full");
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    std::vector<uint8_t> bytes;

private:
    size_t fail_after_;
};

std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

}  // namespace

// Writes and in-place fills of odd sizes that straddle piece boundaries, more pieces than are ever
// allocated, arrive whole and in order; an in-place fill may use less than the room it asked for,
// as a short read does.
TEST(HandOffWriter, DeliversEveryByteInOrder) {
    const auto input = counting_bytes(HandOffWriter::PIECES * HandOffWriter::PIECE + 12345);
    Collecting inner;
    HandOffWriter writer(inner);
    std::span<const uint8_t> rest(input);
    bool in_place = false;
    for (size_t step = 1; !rest.empty(); step = step * 3 + 1, in_place = !in_place) {
        const size_t n = std::max<size_t>(std::min(rest.size(), step % (3 * HandOffWriter::PIECE / 2)), 1);
        if (in_place) {
            const auto room = writer.room(n);
            ASSERT_FALSE(room.empty());
            ASSERT_LE(room.size(), n);
            const size_t used = std::max<size_t>(room.size() - room.size() / 3, 1);
            std::copy_n(rest.begin(), used, room.begin());
            ASSERT_TRUE(writer.filled(used));
            rest = rest.subspan(used);
        } else {
            ASSERT_TRUE(writer.write(rest.first(n)));
            rest = rest.subspan(n);
        }
    }
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(inner.bytes, input);
    EXPECT_FALSE(writer.write(std::span(input).first(1)));
}

TEST(HandOffWriter, FinishWithNothingWrittenSucceeds) {
    Collecting inner;
    HandOffWriter writer(inner);
    EXPECT_TRUE(writer.finish());
    EXPECT_TRUE(inner.bytes.empty());
}

// The inner writer's failure reaches the producer: from a later write when the producer is far
// enough ahead to wait for a piece, else from finish; nothing after it is written.
TEST(HandOffWriter, InnerFailureReachesTheProducer) {
    struct Case {
        size_t written;
        size_t fail_after;
    };
    for (const Case c : {Case{HandOffWriter::PIECE * (HandOffWriter::PIECES + 4), HandOffWriter::PIECE},
                         Case{100, 10}}) {
        SCOPED_TRACE(c.written);
        const auto input = counting_bytes(c.written);
        Collecting inner(c.fail_after);
        HandOffWriter writer(inner);
        bool failed = false;
        for (size_t at = 0; at < input.size() && !failed; at += 65536) {
            auto w = writer.write(std::span(input).subspan(at, std::min<size_t>(65536, input.size() - at)));
            failed = !w;
            if (failed) {
                EXPECT_EQ(w.error().display(), "disk full");
            }
        }
        auto f = writer.finish();
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().display(), "disk full");
        EXPECT_LE(inner.bytes.size(), c.fail_after);
    }
}

// Dropped without finish (the producer failed): the thread stops and nothing waits forever.
TEST(HandOffWriter, DroppedUnfinishedStops) {
    Collecting inner;
    {
        HandOffWriter writer(inner);
        const auto input = counting_bytes(3 * HandOffWriter::PIECE);
        ASSERT_TRUE(writer.write(input));
    }
    EXPECT_LE(inner.bytes.size(), 3 * HandOffWriter::PIECE);
    EXPECT_EQ(inner.bytes.size() % HandOffWriter::PIECE, 0u);
}
