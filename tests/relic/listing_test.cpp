/*
 * Checks the helpers that turn raw archive names, comments and timestamps into listing data, and
 * the recognition of a payload by its first bytes, by comparing literal inputs with exact results.
 * The folder test builds a table with table_of, lets add_implied_dirs append to it and reads the
 * new tail back with added. The other tests call free functions directly and share no state, so a
 * case can be added to one without touching the rest.
 */
#include <gtest/gtest.h>

#include "relic/listing.hpp"

namespace {

using Table = relic::EntryTable<int>;
constexpr int NO_DATA = -1;

// The locator is the entry's position in names, counted from 0, so no listed entry can carry
// NO_DATA.
Table table_of(std::vector<std::pair<std::string, bool>> names) {
    Table t;
    int n = 0;
    for (auto& [name, dir] : names) {
        relic::Entry e;
        e.name = name;
        e.is_dir = dir;
        t.push(std::move(e), n++);
    }
    return t;
}

// Reads back what was appended from index from onwards, checking on the way that each one is a
// folder with no data behind it.
std::vector<std::string> added(const Table& t, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < t.entries.size(); ++i) {
        EXPECT_TRUE(t.entries[i].is_dir);
        EXPECT_EQ(t.locators[i], NO_DATA);
        out.push_back(t.entries[i].name);
    }
    return out;
}

TEST(ImpliedDirs, AddsEachMissingParentOnceAfterTheListedEntries) {
    struct Case {
        std::vector<std::pair<std::string, bool>> names;
        std::vector<std::string> expected;
    };
    // Folders come nearest parent first: a/b/c.txt gives a/b and then a, and a/d.txt adds nothing
    // because a is already there. In the second case a/b is listed itself, so only a is added.
    const Case cases[] = {
        {{{"a/b/c.txt", false}, {"a/d.txt", false}}, {"a/b", "a"}},
        {{{"a/b/c", false}, {"a/b", true}}, {"a"}},
        {{{"/x/y", false}}, {"/x"}},
        {{{"a/../b", false}}, {"a"}},  // no "a/.." folder
        {{{"../../x", false}, {"d/../../y", false}}, {"d"}},
        {{{"top", false}}, {}},
    };
    for (const auto& c : cases) {
        auto t = table_of(c.names);
        relic::util::add_implied_dirs(t, NO_DATA);
        EXPECT_EQ(added(t, c.names.size()), c.expected) << c.names.front().first;
        for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(t.entries[i].name, c.names[i].first);
    }
}

TEST(Names, NormalizeDecodeAndJoin) {
    // Empty and "." segments vanish, while ".." is kept as written.
    const std::pair<const char*, const char*> normalized[] = {
        {"a/../b", "a/../b"}, {"dir\\sub\\file", "dir/sub/file"}, {"/a//b/./c/", "a/b/c"}, {"/./", ""},
    };
    for (auto [in, out] : normalized) EXPECT_EQ(relic::normalize_path(in), out) << in;

    const std::vector<uint8_t> latin1 = {0xE9}, utf8 = {0xC3, 0xA9};
    EXPECT_EQ(relic::decode_name_bytes(latin1), "\xC3\xA9");
    EXPECT_EQ(relic::decode_name_bytes(utf8), "\xC3\xA9");

    const std::vector<uint8_t> ace_name = {'d', '\\', 'f', 0, 'x'};
    EXPECT_EQ(relic::ace::decode_name(ace_name), "d/f");

    EXPECT_EQ(relic::join_path("p", "n"), "p/n");
    EXPECT_EQ(relic::join_path("", "n"), "n");
    EXPECT_EQ(relic::join_path("p", ""), "p");
}

TEST(Names, ArjAndCompactProRecords) {
    // The first byte is the size of the fixed part, itself included, so 3 puts the name at offset
    // 3 and 1 puts it at offset 1.
    const std::vector<uint8_t> tail = {3, 9, 9, 'n', 'a', 'm', 'e', 0, 'h', 'i', 0, 'z'};
    auto nc = relic::arj::split_name_comment(tail);
    EXPECT_EQ(nc.name, "name");
    EXPECT_EQ(nc.comment, "hi");
    const std::vector<uint8_t> no_nul = {1, 'a', 'b'};
    EXPECT_EQ(relic::arj::split_name_comment(no_nul).name, "ab");
    EXPECT_EQ(relic::arj::split_name_comment(no_nul).comment, "");
    const std::vector<uint8_t> only_fixed = {3, 1, 2};
    EXPECT_EQ(relic::arj::split_name_comment(only_fixed).name, "");

    // The comment starts after seven bytes, and its length of 3 counts raw bytes: 0xE9 grows to
    // two bytes of UTF-8.
    const std::vector<uint8_t> catalogue = {0, 0, 0, 0, 0, 0, 0, 'o', 'k', 0xE9};
    EXPECT_EQ(relic::cpt::decode_comment(catalogue, 3), "ok\xC3\xA9");
}

TEST(Times, CivilDosAndMac) {
    EXPECT_EQ(relic::civil_to_unix(1970, 1, 1, 0, 0, 0), (relic::Time{0, 0}));
    EXPECT_EQ(relic::civil_to_unix(2000, 2, 30, 0, 0, 0), relic::civil_to_unix(2000, 3, 1, 0, 0, 0));
    EXPECT_EQ(relic::civil_to_unix(1969, 12, 31, 23, 59, 59)->seconds, -1);
    EXPECT_EQ(relic::civil_to_unix(2024, 2, 29, 12, 0, 0)->seconds, 1709208000);
    EXPECT_FALSE(relic::civil_to_unix(2000, 13, 1, 0, 0, 0));
    EXPECT_FALSE(relic::civil_to_unix(2000, 1, 0, 0, 0, 0));
    EXPECT_FALSE(relic::civil_to_unix(2000, 1, 1, 24, 0, 0));

    EXPECT_FALSE(relic::dos_time_to_unix(0));
    const uint32_t jan_1_1980 = (0u << 25 | 1u << 21 | 1u << 16);
    EXPECT_EQ(relic::dos_time_to_unix(jan_1_1980)->seconds, 315532800);
    // The year counts from 1980 and seconds are stored halved, so 44 is 2024 and 15 is 30 seconds.
    const uint32_t with_time = (44u << 25 | 6u << 21 | 15u << 16 | 13u << 11 | 45u << 5 | 15u);
    EXPECT_EQ(relic::dos_time_to_unix(with_time)->seconds, relic::civil_to_unix(2024, 6, 15, 13, 45, 30)->seconds);
    EXPECT_FALSE(relic::dos_time_to_unix(1u << 16));  // month 0

    EXPECT_EQ(relic::mac_time_to_unix(2082844800)->seconds, 0);
    EXPECT_FALSE(relic::mac_time_to_unix(0));
}

TEST(Payload, SniffsTheHeadOfAPayload) {
    using K = relic::PayloadKind;
    const std::pair<std::vector<uint8_t>, K> cases[] = {
        {{0x1F}, K::Unknown},
        {{0x1F, 0x8B}, K::Gzip},
        {{'p', 'b', 'z', 'x', 9}, K::Pbzx},
        {{'p', 'b', 'z'}, K::Unknown},
        {{'B', 'Z', 'h', '9'}, K::Bzip2},
        {{0xFD, '7', 'z', 'X', 'Z', 0}, K::Xz},
        {{0xFD, '7', 'z', 'X', 'Z'}, K::Unknown},
        {{0x28, 0xB5, 0x2F, 0xFD}, K::Zstd},
        {{0x5D, 0, 0}, K::Lzma},
        {{'x', 'y', 'z'}, K::Unknown},
    };
    for (const auto& [head, kind] : cases) EXPECT_EQ(relic::sniff_payload(head), kind) << head.size();
}

}  // namespace
