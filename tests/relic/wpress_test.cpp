// .wpress archives from a test-side writer: the listing's names and folders, the field rules and
// the CRC check.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/checksum.hpp"
#include "relic/wpress/wpress.hpp"
#include "testkit.hpp"
#include "text_support.hpp"

namespace {

// Field texts go into the header as they stand, so a test can put a wrong size, time or CRC next
// to good data.
struct WpressMember {
    std::string name;
    std::string prefix;
    std::string data;
    std::string size_field;  // empty: the data's size
    std::string time_field = "1700000000";
    std::string crc_field;  // "auto": the data's CRC-32 in hex
};

// Writes no terminator: the zeros already in the header end a short text, and a text that fills
// its field has none. Longer text is cut to the width, and at + width must lie within the header.
void put_field(std::vector<uint8_t>& header, size_t at, size_t width, const std::string& text) {
    std::memcpy(header.data() + at, text.data(), std::min(text.size(), width));
}

std::vector<uint8_t> wpress(const std::vector<WpressMember>& members, bool zero_block) {
    std::vector<uint8_t> out;
    for (const auto& m : members) {
        // Name 255, size 14, time 12, prefix 4088 and CRC 8 add up to 4377 bytes; the offsets
        // below are the running sums 0, 255, 269, 281 and 4369.
        std::vector<uint8_t> header(4377, 0);
        put_field(header, 0, 255, m.name);
        put_field(header, 255, 14, m.size_field.empty() ? std::to_string(m.data.size()) : m.size_field);
        put_field(header, 269, 12, m.time_field);
        put_field(header, 281, 4088, m.prefix);
        std::string crc = m.crc_field;
        if (crc == "auto") {
            // Room for eight hex digits and the NUL that snprintf adds; only the digits reach the
            // field.
            char text[9];
            std::snprintf(text, sizeof text, "%08x", codecs::crc32_update(0, testkit::bytes_of(m.data)));
            crc = text;
        }
        put_field(header, 4369, 8, crc);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), m.data.begin(), m.data.end());
    }
    // A header of zeros marks the end of the archive. The reader has to accept archives with and
    // without it.
    if (zero_block) out.resize(out.size() + 4377, 0);
    return out;
}

TEST(Wpress, ListsNamesWithTheirFoldersAndExtractsCheckedBytes) {
    const std::vector<WpressMember> members = {
        {.name = "index.php", .prefix = ".", .data = "<?php", .crc_field = "auto"},
        {.name = "a.png", .prefix = "docs/img", .data = "picture", .crc_field = "auto"},
        {.name = "empty", .prefix = "", .data = "", .time_field = "0", .crc_field = "00000000"},
    };
    for (bool zero_block : {true, false}) {
        auto archive = relic_test::open_bytes(relic::Kind::Wpress, wpress(members, zero_block));
        ASSERT_TRUE(archive) << archive.error().display();
        auto entries = (*archive)->entries();
        // Three members, then the two folders implied by the prefix docs/img, the inner one first.
        // The prefixes "." and "" add no folder and leave the name as it is.
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries[0].name, "index.php");
        EXPECT_EQ(entries[1].name, "docs/img/a.png");
        EXPECT_EQ(entries[2].name, "empty");
        // A time field of 0 means no time, not 1970.
        EXPECT_FALSE(entries[2].mtime);
        EXPECT_EQ(entries[0].mtime->seconds, 1700000000);
        EXPECT_EQ(entries[3].name, "docs/img");
        EXPECT_TRUE(entries[3].is_dir);
        EXPECT_EQ(entries[4].name, "docs");
        auto out = relic_test::extract(**archive, 1);
        ASSERT_TRUE(out.result) << out.result.error().display();
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "picture");
        EXPECT_TRUE(relic_test::extract(**archive, 2).result);  // eight zeros: the CRC of nothing
    }
}

TEST(Wpress, DamageAndBadFieldsAreRefused) {
    auto bad_crc = relic_test::open_bytes(relic::Kind::Wpress, wpress({{.name = "a", .data = "abc", .crc_field = "12345678"}}, true));
    ASSERT_TRUE(bad_crc);
    EXPECT_EQ(relic_test::extract(**bad_crc, 0).result.error().display(), "CRC mismatch");
    // A field of "0" counts as no checksum: the CRC-32 of "abc" is not 0, yet extraction succeeds.
    auto no_crc = relic_test::open_bytes(relic::Kind::Wpress, wpress({{.name = "a", .data = "abc", .crc_field = "0"}}, true));
    ASSERT_TRUE(no_crc);
    EXPECT_TRUE(relic_test::extract(**no_crc, 0).result);

    // Opening reads the headers, so these fail at once, whereas a wrong CRC shows only on
    // extraction. The size 99999 is a valid number, but just one byte of data follows the header.
    const struct {
        WpressMember member;
        std::string error;
    } cases[] = {
        {{.name = "", .data = "x"}, "corrupt data: empty filename in .wpress header"},
        {{.name = "a", .data = "x", .size_field = "   "}, "corrupt data: missing .wpress numeric field"},
        {{.name = "a", .data = "x", .size_field = "1e3"}, "corrupt data: bad .wpress numeric field"},
        {{.name = "a", .data = "x", .size_field = "+"}, "corrupt data: bad .wpress numeric field"},
        {{.name = "a", .data = "x", .size_field = "99999"}, "corrupt data: truncated .wpress payload"},
        {{.name = "a", .data = "x", .crc_field = "xyz"}, "corrupt data: bad .wpress CRC field"},
    };
    for (const auto& c : cases) {
        auto archive = relic_test::open_bytes(relic::Kind::Wpress, wpress({c.member}, false));
        ASSERT_FALSE(archive) << c.error;
        EXPECT_EQ(archive.error().display(), c.error);
    }
    // A lone zero block, an end with no member before it, is not taken for an empty archive.
    EXPECT_EQ(relic_test::open_bytes(relic::Kind::Wpress, std::vector<uint8_t>(4377, 0)).error().display(),
              "corrupt data: not a .wpress archive");
    EXPECT_EQ(relic_test::open_bytes(relic::Kind::Wpress, std::vector<uint8_t>(100, 0)).error().display(),
              "corrupt data: file too small for .wpress");
}

TEST(Wpress, NumericFieldsTrimAndStopAtTheirNul) {
    const auto field = [](const std::string& s) { return relic::wpress::read_numeric_field(testkit::bytes_of(s)); };
    EXPECT_EQ(*field("12 "), 12u);
    // The explicit length of 4 keeps the NUL and the "99" behind it in the string; without it the
    // constructor would stop at the NUL and the rule would go untested.
    EXPECT_EQ(*field(std::string("7\0" "99", 4)), 7u);
    EXPECT_EQ(*field("+5"), 5u);
    // This is 2^64, one more than a 64-bit unsigned number can hold, so it must be refused and not
    // wrap to 0.
    EXPECT_FALSE(field("18446744073709551616"));
    EXPECT_FALSE(field("-1"));
}

}  // namespace
