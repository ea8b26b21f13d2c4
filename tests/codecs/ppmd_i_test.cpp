// PPMd I revision 1 (ZIP method 98): 7zz's members decode byte for byte and our encoder writes the
// same bytes; our members in a minimal ZIP pass `7zz t`; the header's model size obeys the limit.
#include <gtest/gtest.h>

#include "codec_test_support.hpp"
#include "codecs/checksum.hpp"
#include "testkit.hpp"
#include "zip_member.hpp"

using codecs::Method;
using codecs_test::decode_all;

namespace {

// The result is longer than n, because the noise comes on top: 400000 asks for 400000 bytes of
// text plus 66666 random ones. Callers therefore take the size from data.size().
std::vector<uint8_t> text_with_noise(size_t n) {
    auto data = testkit::text_bytes(n, 41);
    auto noise = testkit::random_bytes(n / 6, 42);
    data.insert(data.end(), noise.begin(), noise.end());
    return data;
}

codecs::EncoderOptions options_from_header(const std::vector<uint8_t>& packed) {
    const unsigned h = packed[0] | (packed[1] << 8);
    codecs::EncoderOptions eo;
    eo.ppmd_order = (h & 0x0F) + 1;
    eo.ppmd_memory = (((h >> 4) & 0xFF) + 1) << 20;
    eo.ppmd_restore = h >> 12;
    return eo;
}

class PpmdIZip : public ::testing::TestWithParam<const char*> {};

TEST_P(PpmdIZip, DecodesWhat7zzWritesAndEncodesTheSameBytes) {
    TESTKIT_REQUIRE_TOOL("7zz");
    const auto data = text_with_noise(400000);
    testkit::TempDir dir;
    testkit::write_file(dir / "in", data);
    auto r = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && 7zz a -tzip -mm=PPMd:" + GetParam() + " a.zip in");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto m = codecs_test::first_zip_member(testkit::read_file(dir / "a.zip"));
    ASSERT_TRUE(m.has_value());
    // Checked before the bytes are read as PPMd, since another method's data would make
    // options_from_header return meaningless settings.
    ASSERT_EQ(m->method, 98);
    codecs::DecoderOptions o;
    o.unpacked_size = data.size();
    auto plain = decode_all(Method::PpmdI, m->packed, o);
    ASSERT_TRUE(plain.has_value()) << plain.error().display();
    EXPECT_TRUE(*plain == data);
    // The settings come from the member's own header, not from the test parameter, so the byte
    // comparison stays fair even if 7zz settled on another model size than the one asked for.
    auto ours = codecs_test::encode_all(Method::PpmdI, data, options_from_header(m->packed));
    EXPECT_TRUE(ours.bytes == m->packed) << "our encoder differs from 7zz's";
}

// Order 2 and 16 with 1 MiB fill the model many times over (restarts and the allocator's gluing).
INSTANTIATE_TEST_SUITE_P(Orders, PpmdIZip, ::testing::Values("o=2:mem=1m", "o=6:mem=16m", "o=16:mem=1m"),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// One stored-size member in a ZIP file around our stream.
std::vector<uint8_t> minimal_zip(const std::vector<uint8_t>& packed, uint32_t crc, uint32_t size) {
    auto u16 = [](std::vector<uint8_t>& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](std::vector<uint8_t>& b, uint32_t v) {
        u16(b, v & 0xFFFF);
        u16(b, v >> 16);
    };
    const std::string name = "data";
    std::vector<uint8_t> z;
    // Local header: 30 fixed bytes, then the 4-byte name, so the packed data starts at offset 34.
    // With the flags field at 0, the CRC and both sizes are given here, ahead of the data.
    u32(z, 0x04034b50);
    u16(z, 63); u16(z, 0); u16(z, 98); u16(z, 0); u16(z, 0x21);
    u32(z, crc); u32(z, uint32_t(packed.size())); u32(z, size);
    u16(z, uint32_t(name.size())); u16(z, 0);
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), packed.begin(), packed.end());
    // Taken before the central directory is written, because the end record needs its offset and
    // its length. For 100 packed bytes the offset is 34 + 100 = 134 and the length 46 + 4 = 50.
    const uint32_t cd = uint32_t(z.size());
    u32(z, 0x02014b50);
    u16(z, 63); u16(z, 63); u16(z, 0); u16(z, 98); u16(z, 0); u16(z, 0x21);
    u32(z, crc); u32(z, uint32_t(packed.size())); u32(z, size);
    // The last zero is the offset of the local header, which stands at the very start of the file.
    u16(z, uint32_t(name.size())); u16(z, 0); u16(z, 0); u16(z, 0); u16(z, 0); u32(z, 0); u32(z, 0);
    z.insert(z.end(), name.begin(), name.end());
    const uint32_t cd_size = uint32_t(z.size()) - cd;
    u32(z, 0x06054b50);
    u16(z, 0); u16(z, 0); u16(z, 1); u16(z, 1); u32(z, cd_size); u32(z, cd); u16(z, 0);
    return z;
}

TEST(PpmdI, OurMembersPass7zzTest) {
    TESTKIT_REQUIRE_TOOL("7zz");
    // Covers an empty input, a single byte, data that hardly compresses and a mix of text and
    // noise.
    for (const auto& data : {std::vector<uint8_t>{}, std::vector<uint8_t>{'z'}, testkit::random_bytes(50000, 3), text_with_noise(120000)}) {
        codecs::EncoderOptions eo;
        eo.ppmd_order = 8;
        eo.ppmd_memory = 2u << 20;
        auto ours = codecs_test::encode_all(Method::PpmdI, data, eo);
        // No options are passed here, so the decoder is not told the unpacked size.
        auto back = decode_all(Method::PpmdI, ours.bytes);
        ASSERT_TRUE(back.has_value()) << back.error().display();
        EXPECT_TRUE(*back == data);
        testkit::TempDir dir;
        // CRC and size are those of the input, not of our decoded copy, so 7zz judges the stream
        // independently of our decoder.
        testkit::write_file(dir / "ours.zip", minimal_zip(ours.bytes, codecs::crc32_update(0, data), uint32_t(data.size())));
        auto r = testkit::run("7zz t " + testkit::sh_quote((dir / "ours.zip").string()));
        EXPECT_EQ(r.exit_code, 0) << data.size() << ": " << r.out;
    }
}

TEST(PpmdI, CutOffRestoreRoundTrips) {
    // 7zz writes only the restart method; cutting the model down is checked by a round trip that
    // fills a 1 MiB model several times.
    const auto data = text_with_noise(900000);
    codecs::EncoderOptions eo;
    eo.ppmd_order = 12;
    eo.ppmd_memory = 1u << 20;
    // In the layout options_from_header reads, these settings make 0x100B: order field 11, memory
    // field 0, restore method 1.
    eo.ppmd_restore = 1;
    auto ours = codecs_test::encode_all(Method::PpmdI, data, eo);
    auto back = decode_all(Method::PpmdI, ours.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_TRUE(*back == data);
}

TEST(PpmdI, HeaderChecksAndDamage) {
    // Order 1 (field 0) and restore method 2 are refused; 256 MiB under a 16 MiB limit fails first.
    EXPECT_EQ(decode_all(Method::PpmdI, {0x00, 0x00, 0, 0, 0, 0}).error().kind(), codecs::Error::Kind::Unsupported);
    // 0x2005 holds valid order and memory fields (order 6, 1 MiB), so the restore method 2 is what
    // gets refused.
    EXPECT_EQ(decode_all(Method::PpmdI, {0x05, 0x20, 0, 0, 0, 0}).error().kind(), codecs::Error::Kind::Unsupported);
    codecs::DecoderOptions limited;
    limited.memory_limit = 16u << 20;
    // 0x0FF5 is order 6 with memory field 0xFF, that is 256 MiB, and restore method 0.
    auto big = decode_all(Method::PpmdI, {0xF5, 0x0F, 0, 0, 0, 0}, limited);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().display(), "limit exceeded: codec memory");
    // One byte is half a header, which counts as a stream that ends too early.
    EXPECT_EQ(decode_all(Method::PpmdI, {0x05}).error().kind(), codecs::Error::Kind::UnexpectedEnd);

    const auto data = text_with_noise(60000);
    codecs::EncoderOptions eo;
    auto ours = codecs_test::encode_all(Method::PpmdI, data, eo);
    auto cut = ours.bytes;
    cut.resize(cut.size() / 2);
    codecs::DecoderOptions o;
    // With the full size promised, half a stream must be reported as an unexpected end and not
    // pass as a shorter result.
    o.unpacked_size = data.size();
    auto r = decode_all(Method::PpmdI, cut, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), codecs::Error::Kind::UnexpectedEnd);
}

TEST(PpmdI, RealWorldMembers) {
    for (const char* name : {"zip_ppmd8.zipx", "zip_ppmd8_multi.zipx"}) {
        const auto path = testkit::repo_fixture(std::string("libarchive/") + name);
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        auto m = codecs_test::first_zip_member(testkit::read_file(path));
        ASSERT_TRUE(m.has_value()) << name;
        codecs::DecoderOptions o;
        o.unpacked_size = m->unpacked;
        auto plain = decode_all(Method::PpmdI, m->packed, o);
        ASSERT_TRUE(plain.has_value()) << name << ": " << plain.error().display();
        // There is no plain copy of these members to compare with, so the CRC from the local
        // header decides.
        EXPECT_EQ(codecs::crc32_update(0, *plain), m->crc) << name;
    }
}

}  // namespace
