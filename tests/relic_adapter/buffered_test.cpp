#include <gtest/gtest.h>

#include "arkiv/backend/relic/buffered.hpp"
#include "testkit.hpp"

namespace {

using codecs::io::Whence;

// The buffered reader answers every read and seek as the plain reader under it would.
TEST(BufferedSeekReader, BehavesLikeTheReaderItBuffers) {
    auto bytes = testkit::random_bytes(300000, 21);
    codecs::io::MemoryReader plain(bytes);
    arkiv::backend::relic::BufferedSeekReader buffered(std::make_unique<codecs::io::MemoryReader>(bytes), 4096);
    struct Step {
        enum { Read, Seek } op;
        int64_t value;
        Whence whence = Whence::Start;
    };
    const Step steps[] = {
        {Step::Read, 10},      {Step::Read, 100},           {Step::Seek, -50, Whence::Current},
        {Step::Read, 20},      {Step::Seek, 5000, Whence::Current}, {Step::Read, 10000},
        {Step::Seek, -10, Whence::End}, {Step::Read, 100},   {Step::Read, 100},
        {Step::Seek, -1, Whence::Start}, {Step::Seek, 299999, Whence::Start}, {Step::Read, 5},
        {Step::Seek, 400000, Whence::Start}, {Step::Read, 5}, {Step::Seek, 7, Whence::Start}, {Step::Read, 4096},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        if (s.op == Step::Read) {
            std::vector<uint8_t> a(size_t(s.value)), b(size_t(s.value));
            auto na = codecs::io::read_full(plain, a);
            auto nb = codecs::io::read_full(buffered, b);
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

}  // namespace
