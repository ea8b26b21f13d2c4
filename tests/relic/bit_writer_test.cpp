/*
 * Feeds the same four bit fields to both writers and checks that one fills bytes from the top bit,
 * the other from the bottom, with zero padding.
 */
#include <gtest/gtest.h>

#include "bit_writer.hpp"

namespace {

TEST(BitWriters, BitOrderAndPadding) {
    testkit::MsbBitWriter msb;
    msb.put(0b101, 3);
    msb.put(0b1, 1);
    msb.put(0xABC, 12);
    msb.put(0b11, 2);
    EXPECT_EQ(msb.finish(), (std::vector<uint8_t>{0b1011'1010, 0b1011'1100, 0b1100'0000}));

    testkit::LsbBitWriter lsb;
    lsb.put(0b101, 3);
    lsb.put(0b1, 1);
    lsb.put(0xABC, 12);
    lsb.put(0b11, 2);
    EXPECT_EQ(lsb.finish(), (std::vector<uint8_t>{0b1100'1101, 0b1010'1011, 0b0000'0011}));
}

}  // namespace
