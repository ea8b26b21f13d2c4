// Deflate64 against streams 7zz writes, with matches beyond Deflate's 32 KiB window.
#include <gtest/gtest.h>

#include "codec_test_support.hpp"
#include "testkit.hpp"
#include "zip_member.hpp"

using codecs::Method;
using codecs_test::decode_all;

namespace {

// Repeats at distances between 32 KiB and 64 KiB, plus text, so that codes 30/31 and long
// lengths (code 285 with 16 extra bits) appear.
std::vector<uint8_t> far_matches() {
    auto a = testkit::random_bytes(45000, 1);
    auto b = testkit::random_bytes(15000, 2);
    std::vector<uint8_t> data = a;
    data.insert(data.end(), b.begin(), b.end());
    data.insert(data.end(), a.begin(), a.end());
    data.insert(data.end(), 300000, 'x');
    auto t = testkit::text_bytes(100000, 3);
    data.insert(data.end(), t.begin(), t.end());
    return data;
}

std::vector<uint8_t> zip_deflate64(const testkit::TempDir& dir, const std::vector<uint8_t>& data, const char* level) {
    testkit::write_file(dir / "in.bin", data);
    auto r = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && 7zz a -tzip -mm=Deflate64 " + level +
                          " a.zip in.bin");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    auto m = codecs_test::first_zip_member(testkit::read_file(dir / "a.zip"));
    EXPECT_TRUE(m.has_value());
    if (!m) return {};
    EXPECT_TRUE(data.empty() || m->method == 9);
    return m->packed;
}

TEST(Deflate64, DecodesWhat7zzWritesAtEveryStrategy) {
    TESTKIT_REQUIRE_TOOL("7zz");
    const auto data = far_matches();
    for (const char* level : {"-mx=1", "-mx=5", "-mx=9"}) {
        testkit::TempDir dir;
        auto packed = zip_deflate64(dir, data, level);
        auto plain = decode_all(Method::Deflate64, packed);
        ASSERT_TRUE(plain.has_value()) << level << ": " << plain.error().display();
        EXPECT_TRUE(*plain == data) << level;
    }
}

TEST(Deflate64, StoredBlocksAndEmptyInput) {
    TESTKIT_REQUIRE_TOOL("7zz");
    auto mostly_random = testkit::random_bytes(200000, 9);
    mostly_random.insert(mostly_random.end(), 20000, 'y');
    for (const auto& data : {mostly_random, std::vector<uint8_t>{}}) {
        testkit::TempDir dir;
        testkit::write_file(dir / "in.bin", data);
        // Incompressible data makes 7zz emit stored blocks.
        auto packed = zip_deflate64(dir, data, "-mx=5");
        if (packed.empty()) continue;  // 7zz stores an empty file without a stream
        auto plain = decode_all(Method::Deflate64, packed);
        ASSERT_TRUE(plain.has_value()) << plain.error().display();
        EXPECT_TRUE(*plain == data);
    }
}

TEST(Deflate64, DamagedStreamsFailWithoutRunningOn) {
    TESTKIT_REQUIRE_TOOL("7zz");
    const auto data = far_matches();
    testkit::TempDir dir;
    const auto packed = zip_deflate64(dir, data, "-mx=5");
    for (size_t cut : {size_t(0), size_t(1), packed.size() / 3, packed.size() - 1}) {
        auto r = decode_all(Method::Deflate64, std::vector<uint8_t>(packed.begin(), packed.begin() + long(cut)));
        ASSERT_FALSE(r.has_value()) << cut;
        EXPECT_EQ(r.error().kind(), codecs::Error::Kind::UnexpectedEnd) << cut << " " << r.error().display();
    }
    // Block type 3 and a distance before the start of the output.
    EXPECT_EQ(decode_all(Method::Deflate64, {0x07}).error().kind(), codecs::Error::Kind::Corrupt);
    // Fixed block: literal 'a' then length 3 at distance 2 (only 1 byte exists).
    // Fixed codes: 'a' = 0x61 -> 8-bit code 0x30+0x61; we build it bit by bit.
    std::vector<int> bits = {1, 1, 0};  // final, type 1 (LSB first: 1 then 0)
    auto put_code = [&](uint32_t code, int len) {
        for (int i = len - 1; i >= 0; --i) bits.push_back(int((code >> i) & 1));
    };
    put_code(0x30 + 0x61, 8);  // literal 'a'
    put_code(1, 7);            // length code 257 (length 3)
    put_code(1, 5);            // distance code 1 (distance 2)
    std::vector<uint8_t> bad((bits.size() + 7) / 8 + 2);
    for (size_t i = 0; i < bits.size(); ++i) bad[i / 8] |= uint8_t(bits[i] << (i % 8));
    auto r = decode_all(Method::Deflate64, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), codecs::Error::Kind::Corrupt);
}

}  // namespace
