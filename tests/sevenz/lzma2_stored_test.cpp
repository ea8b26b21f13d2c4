// Which multi-threaded LZMA2 chunks skip the LZMA encoder: only data the probe cannot shrink, also
// when its repeats lie far apart; the stored form decodes to the input as any LZMA2 piece does.
#include <gtest/gtest.h>

#include "codecs/decoder.hpp"
#include "containers/sevenz/lzma2_stored.hpp"
#include "testkit.hpp"

namespace {

namespace sz = containers::sevenz;

std::vector<uint8_t> repeated(const std::vector<uint8_t>& block, int times) {
    std::vector<uint8_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

TEST(Lzma2Stored, OnlyDataTheProbeCannotShrinkIsStored) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint64_t dictionary;
        bool stored;
    };
    const auto random_mib = testkit::random_bytes(1 << 20, 5);
    std::vector<uint8_t> mostly_random = testkit::random_bytes(3 << 20, 6);
    std::fill(mostly_random.begin(), mostly_random.begin() + (64 << 10), uint8_t('a'));
    const Case cases[] = {
        {"random", testkit::random_bytes(3 << 20, 1), 8 << 20, true},
        {"text", testkit::text_bytes(3 << 20, 2), 8 << 20, false},
        {"empty", {}, 8 << 20, false},
        // Repeats a mebibyte apart: within an 8 MiB dictionary's reach, LZMA would find them.
        {"random_mebibyte_repeated", repeated(random_mib, 3), 8 << 20, false},
        // 2% of runs saves more than the probe's mark, though the rest is random.
        {"random_with_a_run", mostly_random, 8 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sz::IncompressibleProbe probe(c.dictionary);
        EXPECT_EQ(probe.incompressible(c.data), c.stored);
        EXPECT_EQ(probe.incompressible(c.data), c.stored) << "a probe is reused for many chunks";
    }
}

TEST(Lzma2Stored, StoredPieceDecodesToItsInput) {
    // Sizes at and around the 64 KiB a stored chunk holds.
    for (size_t size : {size_t(1), size_t(65536), size_t(65537), size_t(200000)}) {
        SCOPED_TRACE(size);
        const auto input = testkit::random_bytes(size, size);
        std::vector<uint8_t> piece;
        sz::stored_piece(input, piece);
        EXPECT_EQ(piece.size(), size + 3 * ((size + 65535) / 65536));
        const uint8_t properties[] = {16};  // a 1 MiB dictionary
        auto decoder = codecs::Lzma2PieceDecoder::make(properties);
        ASSERT_TRUE(decoder);
        std::vector<uint8_t> out(size);
        auto r = (*decoder)->decode(piece, out, 1 << 20, [](size_t) { return true; });
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_TRUE(out == input);
    }
}

}  // namespace
