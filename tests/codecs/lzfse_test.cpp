// LZFSE and LZVN: hand-built blocks, round trips through the test-side writer, hostile headers, and
// the same streams decoded by 7zz as the LZFSE chunks of a minimal UDIF image.
#include <gtest/gtest.h>

#include <string>

#include "codecs/lzfse.hpp"
#include "lzfse_writer.hpp"
#include "testkit.hpp"

namespace {

namespace w = testkit::lzfse;

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(uint8_t(b));
    return out;
}

void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    append(a, b);
    return a;
}

std::vector<uint8_t> lzvn_block(uint32_t raw, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> o;
    w::put32(o, w::LZVN);
    w::put32(o, raw);
    w::put32(o, uint32_t(payload.size()));
    append(o, payload);
    return o;
}

std::vector<uint8_t> end_marker() {
    std::vector<uint8_t> o;
    w::put32(o, w::END);
    return o;
}

codecs::Result<std::vector<uint8_t>> decode(const std::vector<uint8_t>& in, size_t room) {
    std::vector<uint8_t> out(room);
    auto n = codecs::lzfse::decode(in, out);
    if (!n) return std::unexpected(n.error());
    out.resize(*n);
    return out;
}

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Lzfse, HandBuiltBlocks) {
    // "abc" stored, then LZVN: 2 literals "xy", a small-distance match of 4 at distance 2
    // ("xyxy"), a nop, a previous-distance match of 3, then the end opcode.
    std::vector<uint8_t> s;
    w::raw_block(s, reinterpret_cast<const uint8_t*>("abc"), 3);
    append(s, lzvn_block(9, bytes({0xE2, 'x', 'y', (1 << 3) | 0, 2, 0x0E, 0xF3, 0x06, 0, 0, 0, 0, 0, 0, 0})));
    append(s, end_marker());
    auto out = decode(s, 64);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(text(*out), "abcxyxyxyxyx");
    // A match may reach back into an earlier block: distance 12 copies "abc".
    std::vector<uint8_t> t = s;
    t.resize(t.size() - 4);
    append(t, lzvn_block(3, bytes({0x07, 12, 0, 0x06, 0, 0, 0, 0, 0, 0, 0})));
    append(t, end_marker());
    out = decode(t, 64);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(text(*out), "abcxyxyxyxyxabc");
    EXPECT_EQ(codecs::lzfse::declared_size(t).value(), 15u);
}

struct Sample {
    const char* name;
    std::vector<uint8_t> data;
};

std::vector<Sample> samples() {
    std::vector<uint8_t> mixed = testkit::text_bytes(70000, 7);
    auto noise = testkit::random_bytes(30000, 8);
    append(mixed, noise);
    mixed.insert(mixed.end(), 5000, 'z');
    append(mixed, std::vector<uint8_t>(mixed.begin() + 1000, mixed.begin() + 41000));  // far matches
    return {{"empty", {}}, {"one", {'q'}}, {"text", testkit::text_bytes(50000, 3)},
            {"noise", testkit::random_bytes(40000, 4)}, {"mixed", mixed}};
}

TEST(Lzfse, RoundTripsEveryBlockKind) {
    for (const auto& sample : samples())
        for (auto kind : {w::Blocks::Raw, w::Blocks::Lzvn, w::Blocks::Fse, w::Blocks::Mixed}) {
            SCOPED_TRACE(std::string(sample.name) + " kind " + std::to_string(int(kind)));
            const auto stream = w::encode(sample.data, kind);
            auto out = decode(stream, sample.data.size());
            ASSERT_TRUE(out) << out.error().display();
            EXPECT_TRUE(*out == sample.data);
            auto bounded = codecs::lzfse::decode_bounded(stream, sample.data.size());
            ASSERT_TRUE(bounded);
            EXPECT_TRUE(*bounded == sample.data);
        }
}

TEST(Lzfse, RefusesHostileStreams) {
    const auto data = testkit::text_bytes(30000, 5);
    const auto fse = w::encode(data, w::Blocks::Fse);
    const auto lzvn = w::encode(data, w::Blocks::Lzvn);
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    auto flipped = [](std::vector<uint8_t> v, size_t at) {
        v[at] ^= 0xFF;
        return v;
    };
    std::vector<uint8_t> huge_raw;
    w::put32(huge_raw, w::RAW);
    w::put32(huge_raw, 0xFFFFFFF0u);
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        size_t room;
    } cases[] = {
        {"empty input", {}, 100},
        {"no end marker", cut(lzvn, lzvn.size() - 4), data.size()},
        {"cut inside a block", cut(fse, fse.size() / 2), data.size()},
        {"unknown magic", bytes({'b', 'v', 'x', '9', 0, 0, 0, 0}), 100},
        {"raw size past the input", huge_raw, 100},
        {"output room too small", fse, data.size() - 1},
        {"lzvn room too small", lzvn, data.size() - 1},
        {"match before the start", cat(lzvn_block(3, bytes({0x07, 5, 0, 0x06, 0, 0, 0, 0, 0, 0, 0})), end_marker()), 10},
        {"match of distance 0", cat(lzvn_block(4, bytes({0xE1, 'a', 0x07, 0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0})), end_marker()), 10},
        {"undefined opcode", cat(lzvn_block(1, bytes({0x70, 0x06, 0, 0, 0, 0, 0, 0, 0})), end_marker()), 10},
        {"lzvn without its end opcode", cat(lzvn_block(1, bytes({0xE1, 'a'})), end_marker()), 10},
        {"lzvn end opcode cut short", cat(lzvn_block(1, bytes({0xE1, 'a', 0x06, 0})), end_marker()), 10},
        {"lzvn fewer bytes than declared", cat(lzvn_block(2, bytes({0xE1, 'a', 0x06, 0, 0, 0, 0, 0, 0, 0})), end_marker()), 10},
        {"damaged fse tables", flipped(fse, 40), data.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = decode(c.stream, c.room);
        EXPECT_FALSE(out);
        if (!out) {
            EXPECT_EQ(out.error().kind(), codecs::Error::Kind::Corrupt);
        }
    }
}

TEST(Lzfse, BoundedDecodeRefusesBeforeAllocating) {
    std::vector<uint8_t> s;
    for (int i = 0; i < 4; ++i) append(s, lzvn_block(0xFFFFFFFFu, bytes({0x06, 0, 0, 0, 0, 0, 0, 0})));
    append(s, end_marker());
    EXPECT_EQ(codecs::lzfse::declared_size(s).value(), 4 * uint64_t(0xFFFFFFFFu));
    auto out = codecs::lzfse::decode_bounded(s, 1u << 20);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), codecs::Error::Kind::LimitExceeded);
}

// ---- the independent decoder: 7zz reads LZFSE chunks (type 0x80000007) of a UDIF image ----

void put_be32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 3; i >= 0; --i) o.push_back(uint8_t(v >> (8 * i)));
}
void put_be64(std::vector<uint8_t>& o, uint64_t v) {
    put_be32(o, uint32_t(v >> 32));
    put_be32(o, uint32_t(v));
}

std::string base64(const std::vector<uint8_t>& in) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? uint32_t(in[i + 1]) << 8 : 0) |
                     (i + 2 < in.size() ? in[i + 2] : 0);
        out += A[(v >> 18) & 63];
        out += A[(v >> 12) & 63];
        out += i + 1 < in.size() ? A[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? A[v & 63] : '=';
    }
    return out;
}

// One blkx table whose chunks are the given LZFSE streams, each decoding to `sectors` sectors.
std::vector<uint8_t> udif_image(const std::vector<std::vector<uint8_t>>& streams, const std::vector<uint64_t>& sectors) {
    std::vector<uint8_t> image, mish;
    uint64_t total = 0;
    for (auto s : sectors) total += s;
    mish.insert(mish.end(), {'m', 'i', 's', 'h'});
    put_be32(mish, 1);
    put_be64(mish, 0);
    put_be64(mish, total);
    put_be64(mish, 0);
    put_be32(mish, 0);
    put_be32(mish, 0);
    mish.resize(mish.size() + 24 + 136, 0);
    put_be32(mish, uint32_t(streams.size() + 1));
    uint64_t sector = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        put_be32(mish, 0x80000007u);
        put_be32(mish, 0);
        put_be64(mish, sector);
        put_be64(mish, sectors[i]);
        put_be64(mish, image.size());
        put_be64(mish, streams[i].size());
        append(image, streams[i]);
        sector += sectors[i];
    }
    put_be32(mish, 0xFFFFFFFFu);
    put_be32(mish, 0);
    put_be64(mish, sector);
    put_be64(mish, 0);
    put_be64(mish, image.size());
    put_be64(mish, 0);
    const uint64_t data_len = image.size();
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>resource-fork</key>\n<dict>\n"
        "<key>blkx</key>\n<array>\n<dict>\n<key>Attributes</key>\n<string>0x0050</string>\n<key>CFName</key>\n"
        "<string>whole disk (Apple_Free : 0)</string>\n<key>Data</key>\n<data>" + base64(mish) +
        "</data>\n<key>ID</key>\n<string>0</string>\n<key>Name</key>\n<string>whole disk (Apple_Free : 0)</string>\n"
        "</dict>\n</array>\n</dict>\n</dict>\n</plist>\n";
    const uint64_t xml_offset = image.size();
    image.insert(image.end(), plist.begin(), plist.end());
    std::vector<uint8_t> koly;
    koly.insert(koly.end(), {'k', 'o', 'l', 'y'});
    put_be32(koly, 4);
    put_be32(koly, 512);
    put_be32(koly, 1);
    put_be64(koly, 0);
    put_be64(koly, 0);
    put_be64(koly, data_len);
    put_be64(koly, 0);
    put_be64(koly, 0);
    put_be32(koly, 1);
    put_be32(koly, 1);
    koly.resize(216, 0);
    put_be64(koly, xml_offset);
    put_be64(koly, plist.size());
    koly.resize(488, 0);
    put_be32(koly, 1);
    put_be64(koly, total);
    koly.resize(512, 0);
    append(image, koly);
    return image;
}

TEST(Lzfse, SevenZipDecodesTheSameChunks) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    // 7zz counts stored (bvx-) blocks as errors, so the chunks hold LZVN and FSE blocks only. It also
    // refuses any block that follows an FSE block inside one chunk, so each FSE chunk is one block;
    // the LZVN chunk has several, with matches reaching into earlier blocks.
    auto prose = testkit::text_bytes(40 * 512, 11);
    auto mixed = testkit::text_bytes(30 * 512, 12);
    auto noise = testkit::random_bytes(10 * 512, 13);
    append(mixed, noise);
    append(mixed, std::vector<uint8_t>(mixed.begin(), mixed.begin() + 20 * 512));
    const std::vector<std::vector<uint8_t>> plain = {prose, prose, mixed};
    const std::vector<std::vector<uint8_t>> streams = {w::encode(prose, w::Blocks::Lzvn, 5000),
                                                       w::encode(prose, w::Blocks::Fse, prose.size()),
                                                       w::encode(mixed, w::Blocks::Fse, mixed.size())};
    std::vector<uint64_t> sectors;
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < plain.size(); ++i) {
        sectors.push_back(plain[i].size() / 512);
        append(expected, plain[i]);
        auto ours = decode(streams[i], plain[i].size());
        ASSERT_TRUE(ours) << ours.error().display();
        EXPECT_TRUE(*ours == plain[i]);
    }
    testkit::write_file(dir / "img.dmg", udif_image(streams, sectors));
    auto r = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && 7zz e -so -tdmg img.dmg 2>err.txt > out.bin; echo $?");
    auto got = testkit::read_file(dir / "out.bin");
    EXPECT_EQ(got.size(), expected.size()) << r.out << text(testkit::read_file(dir / "err.txt"));
    EXPECT_TRUE(got == expected);
}

}  // namespace
