// LZFSE and LZVN: hand-built blocks, round trips through the test-side writer and our encoder,
// hostile headers, and the same streams decoded by 7zz as the LZFSE chunks of a minimal UDIF image.
#include <gtest/gtest.h>

#include <string>

#include "codecs/bytes.hpp"
#include "codecs/lzfse.hpp"
#include "../relic_disk/udif_writer.hpp"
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
        for (auto kind : {w::Blocks::Raw, w::Blocks::Lzvn, w::Blocks::Fse, w::Blocks::FseV1, w::Blocks::Mixed}) {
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

// A one-block bvx2 stream with the 8 bytes in front of its L, M, D bits cut out: the stream's first
// 8-byte load would then take literal bytes.
std::vector<uint8_t> without_lmd_lead(std::vector<uint8_t> s) {
    const uint64_t f1 = codecs::le64(s.data() + 16), f2 = codecs::le64(s.data() + 24);
    const size_t lmd_at = size_t(f2 & 0xffffffff) + size_t((codecs::le64(s.data() + 8) >> 20) & 0xfffff);
    s.erase(s.begin() + ptrdiff_t(lmd_at), s.begin() + ptrdiff_t(lmd_at + 8));
    codecs::set_le64(s.data() + 16, f1 - (uint64_t(8) << 40));
    return s;
}

std::vector<uint8_t> fse_raw_size(std::vector<uint8_t> s, uint32_t raw) {
    codecs::set_le32(s.data() + 4, raw);
    return s;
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
        {"fse lmd stream without its 8 leading bytes", without_lmd_lead(w::encode(data, w::Blocks::Fse, data.size())), data.size()},
        {"fse block longer than it declares", fse_raw_size(w::encode(data, w::Blocks::Fse, data.size()), 1000), data.size()},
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

TEST(Lzfse, EncoderRoundTrips) {
    // Distances at the edges of each opcode's range, runs longer than one match opcode, and input
    // past the 4 MiB block size.
    std::vector<uint8_t> edges = testkit::random_bytes(70000, 21);
    for (size_t d : {1u, 2u, 0x5FFu, 0x600u, 0x3FFFu, 0x4000u, 0xFFFFu, 0x10000u}) {
        for (size_t i = 0; i < 40; ++i) edges.push_back(edges[edges.size() - d]);
        append(edges, testkit::random_bytes(5, d));
    }
    edges.insert(edges.end(), 3000, 'r');
    auto big = testkit::text_bytes((4 << 20) + 777, 22);
    auto cases = samples();
    cases.push_back({"edges", edges});
    cases.push_back({"big", big});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stream = codecs::lzfse::encode(c.data);
        auto out = codecs::lzfse::decode_bounded(stream, c.data.size());
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_TRUE(*out == c.data);
    }
    EXPECT_EQ(codecs::lzfse::encode({}).size(), 4u);
    // The encoder writes into room sized in advance for its worst case: literal runs just long
    // enough for a 2-byte opcode, each followed by a short match from far back.
    std::vector<uint8_t> worst = testkit::random_bytes(0x8000, 24);
    for (uint64_t seed = 25; worst.size() < (5 << 20);) {
        append(worst, testkit::random_bytes(16, seed++));
        for (size_t i = 0; i < 5; ++i) worst.push_back(worst[worst.size() - 0x7000]);
    }
    const auto worst_stream = codecs::lzfse::encode(worst);
    auto worst_back = codecs::lzfse::decode_bounded(worst_stream, worst.size());
    ASSERT_TRUE(worst_back) << worst_back.error().display();
    EXPECT_TRUE(*worst_back == worst);
    const auto noise = testkit::random_bytes(1 << 20, 23);
    EXPECT_LT(codecs::lzfse::encode(noise).size(), noise.size() + noise.size() / 100);
    EXPECT_LT(codecs::lzfse::encode(big).size(), big.size() / 2);
}

// ---- the independent decoder: 7zz reads LZFSE chunks (type 0x80000007) of a UDIF image ----

struct Chunk {
    std::string name;
    std::vector<uint8_t> plain;  // whole sectors
    std::vector<uint8_t> stream;
};

// Each chunk decoded by us and, as the one chunk of an image, by 7zz.
void expect_both_decode(const std::vector<Chunk>& chunks) {
    for (const auto& c : chunks) {
        SCOPED_TRACE(c.name);
        auto ours = decode(c.stream, c.plain.size());
        ASSERT_TRUE(ours) << ours.error().display();
        EXPECT_TRUE(*ours == c.plain);
        ASSERT_EQ(c.plain.size() % 512, 0u);
        udif::Table table;
        table.chunks.push_back({udif::LZFSE, 0, c.plain.size() / 512, c.stream});
        udif::Options options;
        options.sector_count = c.plain.size() / 512;
        testkit::TempDir dir;
        testkit::write_file(dir / "img.dmg", udif::write({table}, options));
        auto r = testkit::run("cd " + testkit::sh_quote(dir.path().string()) +
                              " && 7zz e -so -tdmg img.dmg 2>err.txt > out.bin");
        EXPECT_EQ(r.exit_code, 0) << text(testkit::read_file(dir / "err.txt"));
        EXPECT_TRUE(testkit::read_file(dir / "out.bin") == c.plain);
    }
}

// One LZVN block of every opcode class, with matches at distance 1 and 65,535, whose output fills
// whole sectors.
Chunk every_lzvn_opcode() {
    std::vector<uint8_t> ops, plain;
    const auto noise = testkit::random_bytes(70000, 31);
    size_t used = 0;
    auto lits = [&](size_t n) {
        ops.insert(ops.end(), noise.begin() + ptrdiff_t(used), noise.begin() + ptrdiff_t(used + n));
        plain.insert(plain.end(), noise.begin() + ptrdiff_t(used), noise.begin() + ptrdiff_t(used + n));
        used += n;
    };
    auto copy = [&](size_t d, size_t m) {
        for (size_t i = 0; i < m; ++i) plain.push_back(plain[plain.size() - d]);
    };
    ops.insert(ops.end(), {0xE0, 200 - 16});  // large literal run
    lits(200);
    ops.push_back(0xE5);  // small literal run
    lits(5);
    ops.insert(ops.end(), {0x48, 0x01});  // small distance: L 1, M 4, D 1
    lits(1);
    copy(1, 4);
    ops.push_back(0x96);  // previous distance: L 2, M 5
    lits(2);
    copy(1, 5);
    ops.push_back(0xF7);  // small match, previous distance
    copy(1, 7);
    ops.insert(ops.end(), {0xF0, 100 - 16});  // large match
    copy(1, 100);
    ops.insert(ops.end(), {0xA4, 0xB1, 0x04});  // medium distance: L 0, M 20, D 300
    copy(300, 20);
    ops.insert(ops.end(), {0x0E, 0x16});  // the two nops
    while (plain.size() < 66000) {
        ops.insert(ops.end(), {0xE0, 255});
        lits(271);
    }
    ops.insert(ops.end(), {0xCF, 0xFF, 0xFF});  // large distance: L 3, M 4, D 65,535
    lits(3);
    copy(0xFFFF, 4);
    ops.insert(ops.end(), {0x0F, 0x10, 0x00});  // large distance, L 0, M 4, D 16
    copy(16, 4);
    for (size_t rest = (512 - plain.size() % 512) % 512; rest;) {
        const size_t m = std::min<size_t>(rest, 15);
        ops.push_back(uint8_t(0xF0 | m));
        copy(16, m);
        rest -= m;
    }
    ops.insert(ops.end(), {0x06, 0, 0, 0, 0, 0, 0, 0});
    return {"every LZVN opcode", plain, cat(lzvn_block(uint32_t(plain.size()), ops), end_marker())};
}

TEST(Lzfse, SevenZipDecodesHandBuiltStreams) {
    TESTKIT_REQUIRE_TOOL("7zz");
    // 7zz counts stored (bvx-) blocks as errors and has no bvx1 decoder, so those are checked on ours
    // alone (above). FSE blocks may be followed by further blocks of any kind in one chunk.
    auto prose = testkit::text_bytes(40 * 512, 11);
    auto mixed = testkit::text_bytes(30 * 512, 12);
    append(mixed, testkit::random_bytes(10 * 512, 13));
    append(mixed, std::vector<uint8_t>(mixed.begin(), mixed.begin() + 20 * 512));
    auto fse_then_lzvn = [](const std::vector<uint8_t>& data, size_t split) {
        std::vector<uint8_t> o;
        std::unordered_map<uint32_t, size_t> last;
        w::fse_block(o, data, 0, split, last);
        w::lzvn_block(o, data, split, 2 * split, last);
        w::fse_block(o, data, 2 * split, data.size(), last);
        append(o, end_marker());
        return o;
    };
    expect_both_decode({every_lzvn_opcode(),
                        {"lzvn blocks", prose, w::encode(prose, w::Blocks::Lzvn, 5000)},
                        {"fse blocks", mixed, w::encode(mixed, w::Blocks::Fse, 9000)},
                        {"fse, lzvn, fse", mixed, fse_then_lzvn(mixed, 7777)}});
}

TEST(Lzfse, SevenZipDecodesOurEncoder) {
    TESTKIT_REQUIRE_TOOL("7zz");
    std::vector<uint8_t> binary;
    for (uint32_t i = 0; binary.size() < 64 * 512; ++i) {
        w::put32(binary, i * 7);
        w::put32(binary, i % 13 == 0 ? 0xFFFFFFFFu : i / 3);
    }
    std::vector<Chunk> chunks;
    for (auto [name, data] : std::initializer_list<std::pair<const char*, std::vector<uint8_t>>>{
             {"text", testkit::text_bytes(100 * 512, 41)},
             {"binary", binary},
             {"random", testkit::random_bytes(50 * 512, 42)},
             {"4 MiB and a sector", testkit::text_bytes((4 << 20) + 512, 43)}})
        chunks.push_back({name, data, codecs::lzfse::encode(data)});
    expect_both_decode(chunks);
}

}  // namespace
