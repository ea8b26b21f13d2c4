/*
 * Checks the Huffman table that is built from code lengths alone, through both of its decoders:
 * lookup, which takes a left-justified 64-bit window, and lookup_serial, which pulls one bit at a
 * time from a callback. Small hand-worked codes pin down symbols, lengths and refused builds.
 * Random codes are then compared with naive_codes, an independent canonical assignment. Codes are
 * written as strings of '0' and '1', and window_of turns such a string into the window lookup
 * expects.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "relic/codec/huff.hpp"

using relic::codec::huff::Table;

namespace {

// The window of a code given as a string of bits, left-justified.
uint64_t window_of(const std::string& bits) {
    // The first character lands in bit 63, so "11" becomes 0xC000000000000000. Strings may hold at
    // most 64 characters, since the shift would go negative beyond that.
    uint64_t w = 0;
    for (size_t i = 0; i < bits.size(); ++i) w |= uint64_t(bits[i] == '1') << (63 - i);
    return w;
}

// The canonical code of every symbol, made the slow obvious way.
std::map<uint16_t, std::string> naive_codes(const std::vector<uint8_t>& lengths) {
    std::map<uint16_t, std::string> codes;
    // Codes count up within a length and gain a zero bit when the length grows. Lengths {2, 1, 2}
    // give symbol 1 the code 0. The counter then goes from 1 to 2, so symbol 0 gets 10 and symbol
    // 2 gets 11.
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != len) continue;
            std::string bits;
            for (uint32_t b = len; b-- > 0;) bits += (code >> b) & 1 ? '1' : '0';
            codes[uint16_t(s)] = bits;
            ++code;
        }
        code <<= 1;
    }
    return codes;
}

}  // namespace

TEST(Huff, SmallCodesFromTheirLengths) {
    struct Case {
        std::vector<uint8_t> lengths;
        std::vector<std::pair<std::string, int>> lookups;  // bits -> symbol, -1 for no match
    };
    // The last two cases are incomplete codes, which still build. With the single length 1, the
    // window "1" belongs to no symbol, and with all lengths zero nothing matches.
    const std::vector<Case> cases = {
        {{1, 1}, {{"0", 0}, {"1", 1}}},
        {{2, 1, 2}, {{"0", 1}, {"10", 0}, {"11", 2}}},
        {{1}, {{"0", 0}, {"1", -1}}},
        {{0, 0, 0}, {{"0", -1}, {"1111111111111111", -1}}},
    };
    for (const auto& c : cases) {
        Table t(7);
        ASSERT_TRUE(t.build(c.lengths));
        for (const auto& [bits, symbol] : c.lookups) {
            auto m = t.lookup(window_of(bits + std::string(16, '0')));
            if (symbol < 0) {
                EXPECT_FALSE(m) << bits;
            } else {
                ASSERT_TRUE(m) << bits;
                EXPECT_EQ(m->symbol, symbol) << bits;
                EXPECT_EQ(m->length, bits.size()) << bits;
            }
        }
    }
}

TEST(Huff, RefusedBuildsLeaveThePreviousCode) {
    Table t(8);
    ASSERT_TRUE(t.build(std::vector<uint8_t>{2, 1, 2}));
    // Three 1-bit codes need 3/2 of the code space, so the build is refused. The next one is
    // refused for a length above 16.
    EXPECT_FALSE(t.build(std::vector<uint8_t>{1, 1, 1}));
    EXPECT_FALSE(t.build(std::vector<uint8_t>{0, 17, 0}));
    // In the first code 11 is symbol 2, so this match shows that neither refused build disturbed
    // the table.
    auto m = t.lookup(window_of("11"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->symbol, 2);
    EXPECT_EQ(m->length, 2);
}

TEST(Huff, LongCodeBeyondTheFastTable) {
    // Lengths 1, 2, ..., 9, 10, 10: the two 10-bit codes lie past an 8-bit direct table.
    std::vector<uint8_t> lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};
    Table t(8);
    ASSERT_TRUE(t.build(lengths));
    // The two longest codes differ in their last bit alone, so both lookups must look past the
    // first 8 bits to tell symbol 10 from symbol 9.
    auto m = t.lookup(window_of("1111111111"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->symbol, 10);
    EXPECT_EQ(m->length, 10);
    m = t.lookup(window_of("1111111110"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->symbol, 9);
}

TEST(Huff, SerialLookupTakesExactlyTheCodesBits) {
    Table t(8);
    ASSERT_TRUE(t.build(std::vector<uint8_t>{3, 3, 2, 2, 2}));  // symbol 1 = 001... codes: 2->00 3->01 4->10 0->110 1->111
    // 111 is the code of symbol 1. The extra 0 is there to be left over, so reading one bit too
    // many would show up in taken.
    std::string stream = "111" "0";
    size_t taken = 0;
    auto next = [&]() -> std::expected<unsigned, int> {
        if (taken >= stream.size()) return std::unexpected(-1);
        return unsigned(stream[taken++] == '1');
    };
    auto r = t.lookup_serial(next);
    // The outer result carries an error of the bit source, the inner one tells whether a symbol
    // matched, so both are checked before the value is read.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, 1);
    EXPECT_EQ(taken, 3u);
    // A failing bit source's error comes back unchanged.
    taken = stream.size();
    auto e = t.lookup_serial(next);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), -1);
}

TEST(Huff, RandomCodesAgreeWithANaiveDecoder) {
    // The fixed seed makes each run test the same codes.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // Random lengths made complete or incomplete by a Kraft walk that never over-subscribes.
        size_t symbols = 2 + rng() % 300;
        std::vector<uint8_t> lengths(symbols, 0);
        // Code space is counted in units of 2^-16, so a code of length l costs 2^(16 - l). Length
        // 1 costs 32768, and two of those use up all 65536.
        uint64_t space = uint64_t(1) << 16;
        for (auto& len : lengths) {
            uint8_t l = uint8_t(rng() % 17);
            // A length that no longer fits leaves its symbol unused at 0. The sum therefore stays
            // within the space, and build has to accept it.
            if (l != 0 && (uint64_t(1) << (16 - l)) <= space) {
                len = l;
                space -= uint64_t(1) << (16 - l);
            }
        }
        // Direct tables of 6 to 11 bits meet codes of up to 16 bits, so matches can fall on either
        // side of the table's width.
        uint32_t fast_bits = 6 + rng() % 6;
        Table t(fast_bits);
        ASSERT_TRUE(t.build(lengths));
        auto codes = naive_codes(lengths);
        for (const auto& [symbol, bits] : codes) {
            // Random bits follow the code up to 32 in total, so a match that depended on what
            // comes after the code would fail.
            std::string padded = bits;
            while (padded.size() < 32) padded += (rng() & 1) ? '1' : '0';
            auto m = t.lookup(window_of(padded));
            ASSERT_TRUE(m) << "round " << round << " symbol " << symbol;
            EXPECT_EQ(m->symbol, symbol);
            EXPECT_EQ(m->length, bits.size());
            size_t taken = 0;
            auto serial = t.lookup_serial([&]() -> std::expected<unsigned, int> { return padded[taken++] == '1'; });
            ASSERT_TRUE(serial && *serial);
            EXPECT_EQ(**serial, symbol);
            EXPECT_EQ(taken, bits.size());
        }
    }
}
