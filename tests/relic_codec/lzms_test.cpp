// LZMS pieces that wimlib's chunks do not pin down on their own: input checks, slot counts, the
// length-limited code rebuild and the x86 translation undo.
#include <gtest/gtest.h>

#include "codecs/bytes.hpp"
#include "relic/codec/lzms.hpp"

namespace lzms = relic::codec::lzms;

TEST(Lzms, InputsRefusedBeforeDecoding) {
    std::vector<uint8_t> ff = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    for (const auto& input : {std::vector<uint8_t>(6, 0), std::vector<uint8_t>(9, 0), ff}) {
        std::vector<uint8_t> out(100);
        auto r = lzms::decode(input, out);
        ASSERT_FALSE(r) << input.size();
        EXPECT_EQ(r.error().display(), "corrupt data: bad LZMS data");
    }
}

TEST(Lzms, OffsetSlotCounts) {
    for (auto [size, slots] : {std::pair<uint64_t, uint32_t>{0, 2}, {1, 2}, {2, 2}, {3, 2}, {32768, 142},
                               {31910, 142}, {31909, 141}, {65536, 171}, {uint64_t(1) << 40, 799}}) {
        EXPECT_EQ(lzms::offset_slot_count(size), slots) << size;
    }
}

TEST(Lzms, LengthLimitedCodes) {
    std::vector<uint32_t> equal(300, 5);
    std::vector<uint8_t> lengths(300);
    lzms::limited_lengths(equal, lengths);
    for (size_t s = 0; s < 300; ++s) EXPECT_EQ(lengths[s], s < 88 ? 9 : 8) << s;

    // Fibonacci frequencies make a Huffman tree 24 deep; the limit keeps 15 bits and a complete code.
    std::vector<uint32_t> fib = {1, 1};
    while (fib.size() < 25) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
    lengths.assign(fib.size(), 0);
    lzms::limited_lengths(fib, lengths);
    double kraft = 0;
    for (uint8_t len : lengths) {
        EXPECT_GE(len, 1);
        EXPECT_LE(len, 15);
        kraft += 1.0 / double(1u << len);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);

    // Fewer than three used symbols still give two 1-bit codes.
    std::vector<uint8_t> small(4);
    lzms::limited_lengths(std::vector<uint32_t>{0, 0, 7, 0}, small);
    EXPECT_EQ(small, (std::vector<uint8_t>{1, 0, 1, 0}));
    lzms::limited_lengths(std::vector<uint32_t>{3, 0, 0, 0}, small);
    EXPECT_EQ(small, (std::vector<uint8_t>{1, 1, 0, 0}));
}

TEST(Lzms, LiteralCodeRebuildsAfter1024Symbols) {
    // All-zero backward bits decode symbol 0 (every code 8 bits long at first) again and again.
    std::vector<uint8_t> input(4096, 0);
    lzms::RangeDecoder forward(input);
    lzms::BackwardBits bits(input, forward);
    lzms::AdaptiveCode code(256, 1024, 9);
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(code.decode_symbol(bits), 0u);
    EXPECT_EQ(code.frequencies()[0], 1024u);
    EXPECT_EQ(code.lengths()[0], 8);
    ASSERT_EQ(code.decode_symbol(bits), 0u);
    // Rebuilt from 1025 and 255 ones, then halved plus one.
    EXPECT_EQ(code.lengths()[0], 1);
    EXPECT_EQ(code.frequencies()[0], 513u);
    EXPECT_EQ(code.frequencies()[1], 1u);
    EXPECT_EQ(bits.status(), lzms::BackwardBits::Status::Ok);
}

TEST(Lzms, X86TranslationUndo) {
    auto e8_at = [](std::vector<uint8_t>& v, size_t at, uint32_t operand) {
        v[at] = 0xE8;
        codecs::set_le32(&v[at + 1], operand);
    };
    // Equal targets at 1 and 100 make 104 the nearest; an E8 at 200 is then translated, one at 700
    // (596 bytes on) is not. The first instruction never is.
    for (auto [second, translated] : {std::pair<size_t, bool>{200, true}, {700, false}}) {
        std::vector<uint8_t> v(800, 0);
        e8_at(v, 1, 99);
        e8_at(v, 100, 0);
        e8_at(v, second, 1000);
        lzms::x86_filter(v);
        EXPECT_EQ(codecs::le32(&v[2]), 99u);
        EXPECT_EQ(codecs::le32(&v[101]), 0u);
        EXPECT_EQ(codecs::le32(&v[second + 1]), translated ? 1000u - uint32_t(second) : 1000u) << second;
    }
    // Operands wrap as 32-bit values.
    std::vector<uint8_t> wrap(800, 0);
    e8_at(wrap, 1, 99);
    e8_at(wrap, 100, 0);
    e8_at(wrap, 200, 5);
    lzms::x86_filter(wrap);
    EXPECT_EQ(codecs::le32(&wrap[201]), 5u - 200u);
    // 17 bytes or fewer are left alone.
    std::vector<uint8_t> tiny(17, 0);
    e8_at(tiny, 1, 99);
    auto before = tiny;
    lzms::x86_filter(tiny);
    EXPECT_EQ(tiny, before);
}
