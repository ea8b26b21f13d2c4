/*
 * Checks integer reads and writes in both byte orders, the cursor that reads such integers in
 * sequence, and the macros that hand a failed read to the caller. The cursor moves only when a
 * read succeeds, so a narrower read can follow a failed one. Its error text is the one given at
 * construction, or a default.
 */
#include "codecs/bytes.hpp"

#include <gtest/gtest.h>

#include "codecs/try.hpp"

namespace {

using codecs::ByteCursor;

TEST(Bytes, BothByteOrdersRoundTrip) {
    uint8_t buf[8];
    codecs::set_le64(buf, 0x0102030405060708ull);
    EXPECT_EQ(buf[0], 0x08);
    EXPECT_EQ(codecs::le64(buf), 0x0102030405060708ull);
    // The buffer holds 08 07 06 05 04 03 02 01: its first four bytes read little-endian give
    // 0x05060708, its first two read big-endian 0x0807.
    EXPECT_EQ(codecs::le32(buf), 0x05060708u);
    EXPECT_EQ(codecs::be16(buf), 0x0807u);
    codecs::set_be64(buf, 0x0102030405060708ull);
    EXPECT_EQ(buf[0], 0x01);
    EXPECT_EQ(codecs::be64(buf), 0x0102030405060708ull);
    std::vector<uint8_t> out;
    codecs::put_le32(out, 0xA1B2C3D4u);
    codecs::put_be16(out, 0x1234);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 0x12, 0x34}));
}

TEST(Bytes, CursorOverrunFailsWithItsTextAndKeepsThePosition) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    ByteCursor c(data, "header ends early");
    EXPECT_EQ(*c.u8(), 1);
    EXPECT_EQ(*c.le16(), 0x0302);
    auto wide = c.le32();
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().kind(), codecs::Error::Kind::Corrupt);
    EXPECT_EQ(wide.error().text(), "header ends early");
    EXPECT_EQ(c.position(), 3u);
    EXPECT_EQ(*c.be16(), 0x0405);
    EXPECT_TRUE(c.at_end());
    // A bounds check that added this length to position 5 would wrap round to 4 and let it
    // through.
    EXPECT_FALSE(c.bytes(UINT64_MAX));
    EXPECT_FALSE(c.skip(1));
    EXPECT_TRUE(c.seek(1));
    EXPECT_FALSE(c.seek(6));
    // The failed seek left the position at 1, so four of the five bytes remain.
    EXPECT_EQ(c.rest().size(), 4u);
}

codecs::Result<uint32_t> sum_of_two(std::span<const uint8_t> data) {
    ByteCursor c(data);
    ZK_TRY(a, c.le16());
    ZK_TRY(b, c.le16());
    ZK_CHECK(c.skip(0));
    return uint32_t(a) + b;
}

TEST(Bytes, TryForwardsTheFirstError) {
    const uint8_t four[] = {1, 0, 2, 0};
    EXPECT_EQ(*sum_of_two(four), 3u);
    // Three bytes are enough for the first 16-bit read but leave one for the second, which fails.
    auto short_input = sum_of_two(std::span(four, 3));
    ASSERT_FALSE(short_input);
    EXPECT_EQ(short_input.error().text(), "record ends early");
}

}  // namespace
