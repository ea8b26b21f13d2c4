// The wrappers over the compression libraries: round trips, streams from the reference tools, and
// the failures a container reader relies on (truncation, corruption, memory limit, size bound).
#include <gtest/gtest.h>

#include "codec_test_support.hpp"
#include "codecs/checksum.hpp"
#include "testkit.hpp"

using codecs::Method;
using codecs_test::decode_all;
using codecs_test::encode_all;

namespace {

std::vector<uint8_t> mixed_input() {
    auto data = testkit::text_bytes(200000, 7);
    auto noise = testkit::random_bytes(50000, 8);
    data.insert(data.end(), noise.begin(), noise.end());
    return data;
}

codecs::DecoderOptions options_for(const codecs_test::Encoded& e) {
    codecs::DecoderOptions o;
    o.properties = e.properties;
    return o;
}

class RoundTrip : public ::testing::TestWithParam<Method> {};

TEST_P(RoundTrip, EncodesAndDecodesBackWithAndWithoutSize) {
    for (const auto& input : {std::vector<uint8_t>{}, std::vector<uint8_t>{42}, mixed_input()}) {
        auto enc = encode_all(GetParam(), input);
        auto plain = decode_all(GetParam(), enc.bytes, options_for(enc));
        ASSERT_TRUE(plain.has_value()) << plain.error().display();
        EXPECT_EQ(*plain, input);
        auto o = options_for(enc);
        o.unpacked_size = input.size();
        auto sized = decode_all(GetParam(), enc.bytes, o);
        ASSERT_TRUE(sized.has_value()) << sized.error().display();
        EXPECT_EQ(*sized, input);
    }
}

TEST_P(RoundTrip, TruncatedAndCorruptStreamsFail) {
    const auto input = mixed_input();
    auto enc = encode_all(GetParam(), input);
    if (GetParam() == Method::Copy) GTEST_SKIP();
    auto cut = enc.bytes;
    cut.resize(cut.size() / 2);
    auto r = decode_all(GetParam(), cut, options_for(enc));
    ASSERT_FALSE(r.has_value());
    // Flipped bytes may still decode for some formats; what matters is no crash and no more output
    // than the declared size.
    auto bad = enc.bytes;
    for (size_t i = 10; i < bad.size(); i += 997) bad[i] ^= 0x5a;
    auto o = options_for(enc);
    o.unpacked_size = input.size();
    auto b = decode_all(GetParam(), bad, o);
    if (b) {
        EXPECT_EQ(b->size(), input.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Library, RoundTrip,
                         ::testing::Values(Method::Copy, Method::Deflate, Method::BZip2, Method::Lzma, Method::Lzma2,
                                           Method::Xz, Method::Zstd, Method::Brotli, Method::Lz4),
                         [](const auto& info) { return codecs_test::test_name(info.param); });

// Streams made by the reference tools decode to the input.
struct ToolCase {
    const char* tool;
    const char* command;  // compresses $IN to stdout
    Method method;
    int copies = 1;  // how many times the command emits the input
};

class ToolStreams : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolStreams, DecodeToTheInput) {
    TESTKIT_REQUIRE_TOOL(GetParam().tool);
    testkit::TempDir dir;
    const auto input = mixed_input();
    testkit::write_file(dir / "in", input);
    auto r = testkit::run("IN=" + testkit::sh_quote((dir / "in").string()) + "; { " + GetParam().command + "; } > " +
                          testkit::sh_quote((dir / "out").string()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto packed = testkit::read_file(dir / "out");
    codecs::DecoderOptions o;
    o.threads = 2;
    auto plain = decode_all(GetParam().method, packed, o);
    ASSERT_TRUE(plain.has_value()) << plain.error().display();
    std::vector<uint8_t> expected;
    for (int i = 0; i < GetParam().copies; ++i) expected.insert(expected.end(), input.begin(), input.end());
    EXPECT_TRUE(*plain == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reference, ToolStreams,
    ::testing::Values(
        // gzip's member minus its 10-byte header and 8-byte trailer is raw Deflate.
        ToolCase{"gzip", "gzip -9 -n -c \"$IN\" | tail -c +11 | head -c -8", Method::Deflate},
        ToolCase{"pbzip2", "pbzip2 -b1 -p2 -c \"$IN\"", Method::BZip2},  // several streams
        ToolCase{"xz", "xz -T2 --block-size=60000 -c \"$IN\"; xz -c \"$IN\"", Method::Xz, 2},
        ToolCase{"lzip", "lzip -b 100000 -c \"$IN\"", Method::Lzip},
        ToolCase{"zstd", "zstd -q -c \"$IN\"; zstd -q -c \"$IN\"", Method::Zstd, 2},
        ToolCase{"brotli", "brotli -c \"$IN\"", Method::Brotli},
        ToolCase{"lz4", "lz4 -q -c \"$IN\"", Method::Lz4}),
    [](const auto& info) { return std::string(info.param.tool); });

// liblzma's filters decoded standalone: xz applies the filter and stores the result in LZMA2; our
// LZMA2 decoder gives the filtered bytes back and the filter decoder must restore the input.
struct FilterCase {
    const char* xz_option;
    Method method;
    std::vector<uint8_t> properties;
};

class Filters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filters, UndoTheReferenceFilter) {
    TESTKIT_REQUIRE_TOOL("xz");
    testkit::TempDir dir;
    auto input = testkit::random_bytes(300000, 3);
    // Make x86 CALL/JMP and other branch patterns common.
    for (size_t i = 0; i + 8 < input.size(); i += 37) input[i] = (i & 1) ? 0xE8 : 0x94;
    testkit::write_file(dir / "in", input);
    auto r = testkit::run(std::string("xz --format=raw ") + GetParam().xz_option + " --lzma2=preset=0,dict=1MiB -c " +
                          testkit::sh_quote((dir / "in").string()) + " > " + testkit::sh_quote((dir / "out").string()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    codecs::DecoderOptions lz;
    lz.properties = {16};
    auto filtered = decode_all(Method::Lzma2, testkit::read_file(dir / "out"), lz);
    ASSERT_TRUE(filtered.has_value()) << filtered.error().display();
    codecs::DecoderOptions fo;
    fo.properties = GetParam().properties;
    auto plain = decode_all(GetParam().method, *filtered, fo);
    ASSERT_TRUE(plain.has_value()) << plain.error().display();
    EXPECT_EQ(*plain, input);
}

INSTANTIATE_TEST_SUITE_P(Liblzma, Filters,
                         ::testing::Values(FilterCase{"--x86", Method::BcjX86, {}},
                                           FilterCase{"--x86=start=4096", Method::BcjX86, {0, 0x10, 0, 0}},
                                           FilterCase{"--powerpc", Method::BcjPpc, {}}, FilterCase{"--ia64", Method::BcjIa64, {}},
                                           FilterCase{"--arm", Method::BcjArm, {}}, FilterCase{"--armthumb", Method::BcjArmThumb, {}},
                                           FilterCase{"--arm64", Method::BcjArm64, {}}, FilterCase{"--sparc", Method::BcjSparc, {}},
                                           FilterCase{"--delta=dist=4", Method::Delta, {3}}),
                         [](const auto& info) { return std::to_string(info.index) + codecs_test::test_name(info.param.method); });

TEST(LibraryCodecs, LzmaAloneWithAndWithoutEndMarker) {
    TESTKIT_REQUIRE_TOOL("xz");
    testkit::TempDir dir;
    const auto input = mixed_input();
    testkit::write_file(dir / "in", input);
    // xz --format=lzma writes the 13-byte header with an unknown size and an end marker.
    auto r = testkit::run("xz --format=lzma -c " + testkit::sh_quote((dir / "in").string()) + " > " +
                          testkit::sh_quote((dir / "out").string()));
    ASSERT_EQ(r.exit_code, 0);
    auto file = testkit::read_file(dir / "out");
    codecs::DecoderOptions o;
    o.properties.assign(file.begin(), file.begin() + 5);
    std::vector<uint8_t> body(file.begin() + 13, file.end());
    auto unsized = decode_all(Method::Lzma, body, o);
    ASSERT_TRUE(unsized.has_value()) << unsized.error().display();
    EXPECT_EQ(*unsized, input);
    o.unpacked_size = input.size();
    auto sized = decode_all(Method::Lzma, body, o);
    ASSERT_TRUE(sized.has_value()) << sized.error().display();
    EXPECT_EQ(*sized, input);
}

TEST(LibraryCodecs, DictionaryAboveTheLimitFailsBeforeDecoding) {
    // LZMA properties declaring a 1 GiB dictionary, limited to 64 MiB, without any stream bytes.
    codecs::DecoderOptions o;
    o.properties = {0x5d, 0, 0, 0, 0x40};
    o.memory_limit = 64u << 20;
    auto d = codecs::make_decoder(Method::Lzma, std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>{}), o);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind(), codecs::Error::Kind::LimitExceeded);
    EXPECT_EQ(d.error().display(), "limit exceeded: codec memory");
    // The same dictionary for a 1 KiB entry is only allocated at the entry's size.
    o.unpacked_size = 1024;
    EXPECT_TRUE(codecs::make_decoder(Method::Lzma, std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>{}), o));
    // LZMA2's largest dictionary code under a small limit.
    codecs::DecoderOptions l2;
    l2.properties = {40};
    l2.memory_limit = 1u << 20;
    auto d2 = codecs::make_decoder(Method::Lzma2, std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>{}), l2);
    ASSERT_FALSE(d2.has_value());
    EXPECT_EQ(d2.error().kind(), codecs::Error::Kind::LimitExceeded);
}

TEST(LibraryCodecs, XzAndZstdWindowsAboveTheLimitFailAsCodecMemory) {
    const auto input = mixed_input();
    codecs::EncoderOptions big;
    big.level = 0;
    big.dictionary = 8u << 20;
    auto xz = encode_all(Method::Xz, input, big);
    codecs::EncoderOptions zbig;
    zbig.level = 3;  // 2 MiB window when streaming
    auto zs = encode_all(Method::Zstd, input, zbig);
    for (auto [m, bytes] : {std::pair{Method::Xz, xz.bytes}, std::pair{Method::Zstd, zs.bytes}}) {
        codecs::DecoderOptions o;
        o.memory_limit = 1u << 20;
        auto r = decode_all(m, bytes, o);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), codecs::Error::Kind::LimitExceeded) << r.error().display();
    }
}

TEST(LibraryCodecs, OutputStopsAtTheDeclaredSize) {
    const auto input = mixed_input();
    auto enc = encode_all(Method::Deflate, input);
    codecs::DecoderOptions o;
    o.unpacked_size = 1000;
    auto r = decode_all(Method::Deflate, enc.bytes, o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, std::vector<uint8_t>(input.begin(), input.begin() + 1000));
    o.unpacked_size = input.size() + 1;
    auto longer = decode_all(Method::Deflate, enc.bytes, o);
    ASSERT_FALSE(longer.has_value());
    EXPECT_EQ(longer.error().kind(), codecs::Error::Kind::UnexpectedEnd);
}

TEST(LibraryCodecs, WholeBufferInflate) {
    const auto input = mixed_input();
    auto enc = encode_all(Method::Deflate, input);
    std::vector<uint8_t> out(input.size());
    ASSERT_TRUE(codecs::inflate_buffer(enc.bytes, out).has_value());
    EXPECT_EQ(out, input);
    std::vector<uint8_t> small(input.size() - 1);
    EXPECT_FALSE(codecs::inflate_buffer(enc.bytes, small).has_value());
    // A stream that ends before the declared size is short, not a success with stale bytes behind it.
    std::vector<uint8_t> large(input.size() + 1);
    auto short_output = codecs::inflate_buffer(enc.bytes, large);
    ASSERT_FALSE(short_output.has_value());
    EXPECT_EQ(short_output.error().kind(), codecs::Error::Kind::UnexpectedEnd);
}

}  // namespace
