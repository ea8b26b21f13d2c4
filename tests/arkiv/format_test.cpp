#include <gtest/gtest.h>

#include "arkiv/format.hpp"

using namespace arkiv;

TEST(FormatTable, PositionsFollowIndexExceptAtFourPlaces) {
    for (size_t pos = 0; pos < FORMAT_COUNT; ++pos) {
        uint8_t idx = FORMATS[pos].format;
        if (pos >= 45 && pos <= 48) {
            static const uint8_t expected[] = {46, 47, 48, 45};
            EXPECT_EQ(idx, expected[pos - 45]);
        } else {
            EXPECT_EQ(idx, pos);
        }
        EXPECT_EQ(&info(Format(idx)), &FORMATS[pos]);
    }
}
