/*
 * Checks the text helpers against exact results: the natural order of names, digit grouping, file
 * sizes and local times. The number and size cases sit where the output changes its shape and go
 * up to the largest 64-bit value. The time test changes the time zone of the whole process and
 * unsets it at its end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "vitrine/text.hpp"

using vitrine::natural_cmp;

TEST(NaturalCmp, OrdersNamesByDigitRunsAndCaseFreeLetters) {
    struct Case {
        const char* a;
        const char* b;
        std::weak_ordering expected;
    };
    const Case cases[] = {
        {"file2", "file10", std::weak_ordering::less},
        {"File10", "file10", std::weak_ordering::equivalent},
        {"a", "a1", std::weak_ordering::less},
        {"7", "007", std::weak_ordering::less},
        {"010", "009", std::weak_ordering::greater},
        {"Zeta", "alpha", std::weak_ordering::greater},
        {"\xC3\x89"
         "clair",
         "\xC3\xA9"
         "clair",
         std::weak_ordering::equivalent},  // Éclair, éclair
        {"\xC3\x89"
         "clair",
         "eclair", std::weak_ordering::greater},
        {"1", "a", std::weak_ordering::less},
        {"x12y3", "x12y20", std::weak_ordering::less},
        {"", "", std::weak_ordering::equivalent},
        {"", "a", std::weak_ordering::less},
        // U+0130 lowers to "i" and a combining dot: longer than the plain "i" it begins with.
        {"\xC4\xB0", "i", std::weak_ordering::greater},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(natural_cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapped arguments must give the mirrored result: 0 <=> x turns less into greater and
        // keeps equivalent.
        EXPECT_EQ(natural_cmp(c.b, c.a), 0 <=> c.expected) << c.b << " vs " << c.a;
    }
}

TEST(FormatThousands, GroupsOfThreeFromTheRight) {
    EXPECT_EQ(vitrine::format_thousands(0), "0");
    EXPECT_EQ(vitrine::format_thousands(999), "999");
    EXPECT_EQ(vitrine::format_thousands(1000), "1,000");
    EXPECT_EQ(vitrine::format_thousands(1234567), "1,234,567");
    EXPECT_EQ(vitrine::format_thousands(std::numeric_limits<uint64_t>::max()), "18,446,744,073,709,551,615");
}

TEST(FormatSize, UnitsStepAtEach1024AndOneDecimalBelow100) {
    // The unit is chosen before rounding: 1,048,575 bytes are 1023.999 KB, so they stay in KB and
    // print as 1024. PB is the last unit, so larger values only raise the number.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {102'380, "100.0 KB"},  // 99.98 rounds up but keeps its decimal
        {102'400, "100 KB"},
        {1'048'575, "1024 KB"},  // just under a megabyte
        {uint64_t{1} << 60, "1024 PB"},
        {std::numeric_limits<uint64_t>::max(), "16384 PB"},
    };
    for (auto [bytes, text] : cases) EXPECT_EQ(vitrine::format_size(bytes), text) << bytes;
}

TEST(FormatLocalTime, DayMonthYearHourMinuteInTheLocalZone) {
    setenv("TZ", "Europe/Berlin", 1);
    // localtime_r need not look at TZ again by itself; tzset applies the change.
    tzset();
    using namespace std::chrono;
    // The parts are taken as UTC, so the expected strings show the zone's offset.
    auto at = [](int y, unsigned m, unsigned d, int h, int min) {
        return system_clock::time_point(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min));
    };
    EXPECT_EQ(vitrine::format_local_time(at(2024, 3, 5, 13, 7)), "05.03.2024 14:07");  // CET is UTC+1
    // A negative time, 3601 seconds before the epoch; the 59 seconds are dropped, not rounded up
    // to midnight.
    EXPECT_EQ(vitrine::format_local_time(at(1969, 12, 31, 22, 59) + seconds(59)), "31.12.1969 23:59");
    // April falls in summer time, UTC+2, so midnight becomes 02:00.
    EXPECT_EQ(vitrine::format_local_time(at(2262, 4, 11, 0, 0)), "11.04.2262 02:00");  // near the clock's end
    unsetenv("TZ");
    tzset();
}
