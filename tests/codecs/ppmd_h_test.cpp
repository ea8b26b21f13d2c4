// PPMd H (7z): 7zz's streams decode byte for byte, our encoder's streams are what 7zz accepts, and
// damaged streams end in an error.
#include <gtest/gtest.h>

#include "codec_test_support.hpp"
#include "codecs/checksum.hpp"
#include "codecs/ppmd_h.hpp"
#include "sevenz_bytes.hpp"
#include "testkit.hpp"

using codecs::Method;
using codecs_test::decode_all;

namespace {

const std::vector<uint8_t> PPMD_ID = {0x03, 0x04, 0x01};

std::vector<uint8_t> props(unsigned order, uint32_t memory) {
    return {uint8_t(order), uint8_t(memory), uint8_t(memory >> 8), uint8_t(memory >> 16), uint8_t(memory >> 24)};
}

// Text with a large vocabulary and a random tail: enough contexts to fill a 1 MiB model and restart.
std::vector<uint8_t> sample(size_t text_size) {
    auto data = testkit::text_bytes(text_size, 11);
    auto noise = testkit::random_bytes(text_size / 8, 12);
    data.insert(data.end(), noise.begin(), noise.end());
    return data;
}

struct Config {
    unsigned order;
    unsigned memory_mib;
    size_t size;
};

class PpmdH7zz : public ::testing::TestWithParam<Config> {};

TEST_P(PpmdH7zz, DecodesWhat7zzWritesAndEncodesTheSameBytes) {
    TESTKIT_REQUIRE_TOOL("7zz");
    const auto [order, mib, size] = GetParam();
    const auto data = sample(size);
    testkit::TempDir dir;
    testkit::write_file(dir / "in", data);
    auto r = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && 7zz a -t7z -mhc=off -m0=PPMd:o=" +
                          std::to_string(order) + ":mem=" + std::to_string(mib) + "m a.7z in");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto archive = testkit::read_file(dir / "a.7z");
    const auto packed = codecs_test::single_packed_stream(archive);
    codecs::DecoderOptions o;
    o.properties = codecs_test::coder_properties(archive, PPMD_ID);
    ASSERT_EQ(o.properties.size(), 5u);
    ASSERT_EQ(o.properties[0], order);
    o.unpacked_size = data.size();
    auto plain = decode_all(Method::PpmdH, packed, o);
    ASSERT_TRUE(plain.has_value()) << plain.error().display();
    EXPECT_TRUE(*plain == data);

    // 7zz lowers the model size to suit the input; our encoder is given what it chose.
    codecs::EncoderOptions eo;
    eo.ppmd_order = order;
    eo.ppmd_memory = uint32_t(o.properties[1]) | uint32_t(o.properties[2]) << 8 | uint32_t(o.properties[3]) << 16 |
                     uint32_t(o.properties[4]) << 24;
    EXPECT_LE(eo.ppmd_memory, mib << 20);
    auto ours = codecs_test::encode_all(Method::PpmdH, data, eo);
    EXPECT_EQ(ours.properties, o.properties);
    EXPECT_TRUE(ours.bytes == packed) << "our encoder differs from 7zz's";
}

INSTANTIATE_TEST_SUITE_P(Orders, PpmdH7zz,
                         // 7zz caps the model at 2 MiB for these sizes, so orders 24 and 32 fill it and
                         // restart; order 2 at 1 MiB exercises the allocator's gluing.
                         ::testing::Values(Config{2, 1, 300000}, Config{6, 16, 200000}, Config{32, 256, 100000},
                                           Config{24, 16, 100000}, Config{8, 1, 600000}),
                         [](const auto& info) {
                             return "o" + std::to_string(info.param.order) + "_mem" + std::to_string(info.param.memory_mib);
                         });

TEST(PpmdH, OurStreamsPass7zzTest) {
    TESTKIT_REQUIRE_TOOL("7zz");
    for (const auto& data : {std::vector<uint8_t>{}, std::vector<uint8_t>{'a'}, testkit::random_bytes(70000, 4), sample(150000)}) {
        codecs::EncoderOptions eo;
        eo.ppmd_order = 4;
        eo.ppmd_memory = 2u << 20;
        auto ours = codecs_test::encode_all(Method::PpmdH, data, eo);
        codecs::DecoderOptions o;
        o.properties = ours.properties;
        o.unpacked_size = data.size();
        auto back = decode_all(Method::PpmdH, ours.bytes, o);
        ASSERT_TRUE(back.has_value()) << back.error().display();
        EXPECT_TRUE(*back == data);

        testkit::TempDir dir;
        testkit::write_file(dir / "ours.7z", codecs_test::minimal_7z(PPMD_ID, ours.properties, ours.bytes, data.size(),
                                                                     codecs::crc32_update(0, data)));
        auto r = testkit::run("7zz t " + testkit::sh_quote((dir / "ours.7z").string()));
        EXPECT_EQ(r.exit_code, 0) << data.size() << ": " << r.out << r.err;
    }
}

TEST(PpmdH, InvalidPropertiesAndMemoryLimit) {
    auto empty = [] { return std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>{}); };
    codecs::DecoderOptions o;
    for (auto p : {std::vector<uint8_t>{6, 0, 0, 0}, props(1, 1 << 20), props(65, 1 << 20), props(6, 100)}) {
        o.properties = p;
        auto d = codecs::make_decoder(Method::PpmdH, empty(), o);
        EXPECT_FALSE(d.has_value());
    }
    // A 2 GiB model under a 64 MiB limit fails before allocating it.
    o.properties = props(6, 0x80000000u);
    o.memory_limit = 64u << 20;
    auto d = codecs::make_decoder(Method::PpmdH, empty(), o);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().display(), "limit exceeded: codec memory");
}

TEST(PpmdH, DamagedStreamsFailOrStayWithinTheSize) {
    const auto data = sample(100000);
    codecs::EncoderOptions eo;
    auto ours = codecs_test::encode_all(Method::PpmdH, data, eo);
    codecs::DecoderOptions o;
    o.properties = ours.properties;
    o.unpacked_size = data.size();
    auto cut = ours.bytes;
    cut.resize(cut.size() / 2);
    auto r = decode_all(Method::PpmdH, cut, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), codecs::Error::Kind::UnexpectedEnd);
    // A stream must start with a zero byte.
    auto bad_start = ours.bytes;
    bad_start[0] = 1;
    EXPECT_EQ(decode_all(Method::PpmdH, bad_start, o).error().kind(), codecs::Error::Kind::Corrupt);
    // Without a size, flipped bits end in an error or an end marker, never in endless output.
    auto flipped = ours.bytes;
    for (size_t i = 8; i < flipped.size(); i += 101) flipped[i] ^= 0xA5;
    o.unpacked_size.reset();
    auto f = decode_all(Method::PpmdH, flipped, o);
    if (f) {
        EXPECT_LT(f->size(), data.size() * 4);
    }
}

}  // namespace
