// EFI/Tiano LZH bodies: hand-built streams for the format's corners, and LHA -lh5-/-lh6-/-lh7- member
// bodies made by jlha, which share the format (14 position codes for -lh5-, up to 19 for the others).
#include <gtest/gtest.h>

#include <cstring>

#include "bit_writer.hpp"
#include "canonical_codes.hpp"
#include "codecs/bytes.hpp"
#include "corpora.hpp"
#include "relic/codec/lzh.hpp"
#include "testkit.hpp"

using relic::codec::lzh::decompress;
using relic_codec_test::canonical_codes;
using testkit::MsbBitWriter;

namespace {

// One block header. Trees given by lengths are sent through a pre-tree of nineteen 5-bit codes
// (symbol t has the code t); a constant tree is sent as count 0 and its symbol.
struct Block {
    uint32_t symbols;
    std::vector<uint8_t> literal;  // up to 510 lengths; empty: literal_constant
    uint32_t literal_constant = 0;
    std::vector<uint8_t> position;  // up to 26 lengths; empty: position_constant
    uint32_t position_constant = 0;
};

class LzhWriter {
public:
    explicit LzhWriter(uint32_t np) : pbit_(np >= 15 ? 5 : 4) {}

    void block(const Block& b) {
        w_.put(b.symbols, 16);
        w_.put(19, 5);
        for (uint32_t i = 0; i < 19; ++i) {
            w_.put(5, 3);
            if (i == 2) w_.put(0, 2);
        }
        if (b.literal.empty()) {
            w_.put(0, 9);
            w_.put(b.literal_constant, 9);
        } else {
            w_.put(uint32_t(b.literal.size()), 9);
            for (uint8_t len : b.literal) w_.put(len ? len + 2u : 0u, 5);
        }
        if (b.position.empty()) {
            w_.put(0, pbit_);
            w_.put(b.position_constant, pbit_);
        } else {
            w_.put(uint32_t(b.position.size()), pbit_);
            for (uint8_t len : b.position) {
                if (len < 7) {
                    w_.put(len, 3);
                } else {
                    w_.put(7, 3);
                    w_.put((1u << (len - 7)) - 1, len - 7);
                    w_.put(0, 1);
                }
            }
        }
        literal_ = canonical_codes(b.literal);
        position_ = canonical_codes(b.position);
    }
    void literal(uint32_t c) {
        if (!literal_.empty()) w_.put(literal_[c].first, literal_[c].second);
    }
    // A match of `length` bytes from d + 1 bytes back, coded with position symbol p.
    void match(uint32_t length, uint32_t p, uint32_t d) {
        literal(253 + length);
        if (!position_.empty()) w_.put(position_[p].first, position_[p].second);
        if (p >= 2) w_.put(d - (1u << (p - 1)), p - 1);
    }
    std::vector<uint8_t> finish() { return w_.finish(); }

private:
    uint32_t pbit_;
    MsbBitWriter w_;
    std::vector<std::pair<uint32_t, uint32_t>> literal_, position_;
};

std::vector<uint8_t> lengths_for(size_t count, std::initializer_list<std::pair<size_t, uint8_t>> set) {
    std::vector<uint8_t> v(count, 0);
    for (auto [s, len] : set) v[s] = len;
    return v;
}

std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

TEST(EfiLzh, HandBuiltStreams) {
    // 'a' 'b', then 3 bytes from 2 back (position symbol 1), then 3 from 1 back (symbol 0).
    LzhWriter copies(19);
    copies.block({4, lengths_for(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), 0, {1, 1}});
    copies.literal('a');
    copies.literal('b');
    copies.match(3, 1, 1);
    copies.match(3, 0, 0);
    auto r = decompress(copies.finish(), 8, 19);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(text_of(*r), "ababaaaa");

    // A constant literal tree takes no bits per symbol.
    LzhWriter constant(14);
    constant.block({5, {}, 'A', {}, 0});
    r = decompress(constant.finish(), 5, 14);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(text_of(*r), "AAAAA");

    // A pre-tree sent as the constant 3 gives every literal length 1: two symbols make a code.
    MsbBitWriter two;
    two.put(3, 16);
    two.put(0, 5), two.put(3, 5);  // pre-tree: constant 3
    two.put(2, 9);                 // two literal lengths, both 1
    two.put(0, 4), two.put(0, 4);  // position tree: constant 0
    two.put(0b011, 3);
    r = decompress(two.finish(), 3, 14);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, (std::vector<uint8_t>{0, 1, 1}));

    // Size 0 reads nothing.
    r = decompress({}, 0, 19);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
}

TEST(EfiLzh, DistanceLimitFollowsThePositionCodeCount) {
    // 16,385 literals, then a 3-byte match from 16,385 back (d = 16,384, position symbol 15).
    auto stream = [](uint32_t np) {
        LzhWriter w(np);
        w.block({16385, {}, 'x', {}, 0});
        std::vector<uint8_t> position(16, 0);
        position[15] = 1;
        position[0] = 1;
        w.block({1, lengths_for(257, {{256, 1}, {'y', 1}}), 0, position});
        w.match(3, 15, 16384);
        return w.finish();
    };
    auto ok = decompress(stream(19), 16388, 19);
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->size(), 16388u);
    auto refused = decompress(stream(14), 16388, 14);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "corrupt data: bad LZH data");
}

TEST(EfiLzh, MalformedStreamsFailWithTheirText) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        uint64_t size;
        uint32_t np;
        const char* error;
    };
    std::vector<Case> cases;

    cases.push_back({"block size 0", std::vector<uint8_t>(8, 0), 10, 19, "corrupt data: bad LZH data"});

    MsbBitWriter three;
    three.put(3, 16);
    three.put(0, 5), three.put(3, 5);
    three.put(3, 9);  // three 1-bit literal codes over-subscribe
    cases.push_back({"three 1-bit literals", three.finish(), 3, 14, "corrupt data: bad LZH literal table"});

    // Constant pre-tree, two literal codes, then a position count of 27 (5-bit counts with NP 19).
    MsbBitWriter wide;
    wide.put(1, 16);
    wide.put(0, 5), wide.put(3, 5);
    wide.put(2, 9);
    wide.put(27, 5);
    cases.push_back({"27 position codes", wide.finish(), 1, 19, "corrupt data: bad LZH table"});

    LzhWriter longer(14);
    longer.block({6, {}, 'A', {}, 0});
    cases.push_back({"last block longer than the output", longer.finish(), 5, 14, "corrupt data: bad LZH data"});

    LzhWriter short_input(14);
    short_input.block({5, {}, 'A', {}, 0});
    cases.push_back({"second block past the input", short_input.finish(), 6, 14, "corrupt data: bad LZH data"});

    LzhWriter early(19);
    early.block({2, lengths_for(257, {{'a', 1}, {256, 1}}), 0, {1, 1}});
    early.literal('a');
    early.match(3, 1, 1);  // 2 bytes back after 1 byte
    cases.push_back({"match before the first byte", early.finish(), 4, 19, "corrupt data: bad LZH data"});

    for (const auto& c : cases) {
        auto r = decompress(c.input, c.size, c.np);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().display(), c.error) << c.name;
    }
}

TEST(EfiLzh, DeclaredSizeIsNotTrusted) {
    // 4 GiB from a few bytes: refused by the default limit, and with the limit lifted the stream
    // fails when its input runs out rather than after reserving the declared size.
    LzhWriter w(19);
    w.block({5, {}, 'A', {}, 0});
    const auto stream = w.finish();
    auto limited = decompress(stream, 0xFFFFFFFFu, 19);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().tag(), relic::Error::Tag::Unsupported);
    auto unlimited = decompress(stream, 0xFFFFFFFFu, 19, UINT64_MAX);
    ASSERT_FALSE(unlimited);
    EXPECT_EQ(unlimited.error().display(), "corrupt data: bad LZH data");
}

TEST(EfiLzh, LhaMemberBodiesFromJlha) {
    TESTKIT_REQUIRE_TOOL("jlha");
    testkit::TempDir dir;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"text.txt", testkit::text_bytes(300000, 5)},
        {"code.bin", relic_codec_test::x86_code(200000)},
        {"zeros.bin", std::vector<uint8_t>(70000, 0)},
        {"small.txt", testkit::text_bytes(40, 9)},
    };
    std::string names;
    for (const auto& [name, bytes] : files) {
        testkit::write_file(dir / name, bytes);
        names += " " + name;
    }
    for (auto [method, np] : {std::pair{"5", 14u}, {"6", 19u}, {"7", 19u}}) {
        SCOPED_TRACE(std::string("-lh") + method + "-");
        std::string archive = std::string("a") + method + ".lzh";
        auto run = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && jlha c0o" + method + " " + archive +
                                names + " >/dev/null 2>&1");
        ASSERT_EQ(run.exit_code, 0);
        auto lzh = testkit::read_file(dir / archive);
        // Level-0 headers: size, checksum, method, packed size, original size, ..., name, CRC.
        size_t members = 0;
        for (size_t at = 0; at + 22 <= lzh.size() && lzh[at] != 0;) {
            size_t header = lzh[at] + 2u;
            std::string m(lzh.begin() + ptrdiff_t(at + 2), lzh.begin() + ptrdiff_t(at + 7));
            uint32_t packed = codecs::le32(&lzh[at + 7]);
            uint32_t original = codecs::le32(&lzh[at + 11]);
            std::string name(lzh.begin() + ptrdiff_t(at + 22), lzh.begin() + ptrdiff_t(at + 22 + lzh[at + 21]));
            ASSERT_LE(at + header + packed, lzh.size());
            std::span<const uint8_t> body(&lzh[at + header], packed);
            auto expected = std::find_if(files.begin(), files.end(), [&](auto& f) { return f.first == name; });
            ASSERT_NE(expected, files.end()) << name;
            if (m == std::string("-lh") + method + "-") {
                auto r = decompress(body, original, np);
                ASSERT_TRUE(r) << name << ": " << r.error().display();
                EXPECT_TRUE(*r == expected->second) << name;
                ++members;
            }
            at += header + packed;
        }
        EXPECT_GE(members, 3u);
    }
}
