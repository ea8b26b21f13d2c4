// The pieces of a WIM file the writer builds in memory: XPRESS chunks (byte vectors and round trips
// through the reader's decoder), code lengths, directory entries, metadata, XML and link data.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <numeric>

#include "arkiv/backend/wim/structures.hpp"
#include "arkiv/backend/wim/xpress.hpp"
#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "relic/codec/xpress.hpp"
#include "testkit.hpp"

namespace wim = arkiv::backend::wim;

namespace {

using testkit::cat;

// Code lengths as the chunk's table stores them.
wim::XpressLengths table_lengths(const std::vector<uint8_t>& encoded) {
    wim::XpressLengths lengths{};
    for (size_t i = 0; i < 256; ++i) {
        lengths[2 * i] = encoded[i] & 0x0F;
        lengths[2 * i + 1] = encoded[i] >> 4;
    }
    return lengths;
}

uint32_t kraft_sum(const wim::XpressLengths& lengths) {
    uint32_t sum = 0;
    for (uint8_t l : lengths)
        if (l) sum += 1u << (15 - l);
    return sum;
}

}  // namespace

TEST(WimXpress, ByteVectors) {
    // 32768 zeros: a literal, one match of 32767 at distance 1 (symbol 271, the 0xFF form with
    // 32764), then the end-of-data symbol 256. Three symbols of weight 1: 271 gets 1 bit, 0 and 256
    // get 2; the bits 10 0 11 fill the first slot as 0x9800.
    std::vector<uint8_t> zeros_table(256, 0);
    zeros_table[0] = 0x02;
    zeros_table[128] = 0x02;
    zeros_table[135] = 0x10;
    const auto zeros = wim::xpress_compress(std::vector<uint8_t>(32768, 0));
    EXPECT_EQ(zeros, cat({zeros_table, {0x00, 0x98, 0x00, 0x00, 0xFF, 0xFC, 0x7F}}));

    // 257 equal bytes: a literal, a match of 256 (one extra length byte, 238), end of data: 261
    // bytes, which the writer then drops as not shorter than the chunk.
    const auto equal = wim::xpress_compress(std::vector<uint8_t>(257, 'q'));
    ASSERT_EQ(equal.size(), 261u);
    EXPECT_EQ(equal[260], 238);
    EXPECT_EQ(table_lengths(equal)['q'], 2);
    EXPECT_EQ(table_lengths(equal)[271], 1);
}

TEST(WimXpress, ChunksDecodeToTheirInput) {
    const auto random = testkit::random_bytes(32768, 3);
    // A block repeated after a gap, cut to a given length, so the greedy parse takes one match of
    // exactly that length (the three length forms: 17 in the symbol, 18 and 272 with a byte, 273
    // with 0xFF and a 16-bit value).
    auto repeat = [&](size_t length) {
        std::vector<uint8_t> v(random.begin(), random.begin() + 400);
        v.insert(v.end(), random.begin() + 1000, random.begin() + 1050);
        v.insert(v.end(), random.begin(), random.begin() + ptrdiff_t(length));
        v.insert(v.end(), random.begin() + 2000, random.begin() + 2100);
        return v;
    };
    // The farthest match a full chunk allows: its first three bytes again at its end.
    auto far = random;
    std::copy(far.begin(), far.begin() + 3, far.end() - 3);
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
    };
    const Case cases[] = {
        {"random", random},
        {"text", testkit::text_bytes(32768, 4)},
        {"short last chunk of text", testkit::text_bytes(300, 5)},
        {"period 3",
         [] {
             std::vector<uint8_t> v;
             while (v.size() < 20000) v.insert(v.end(), {'a', 'b', 'c'});
             return v;
         }()},
        {"match 17", repeat(17)},
        {"match 18", repeat(18)},
        {"match 272", repeat(272)},
        {"match 273", repeat(273)},
        {"distance 32765", far},
    };
    for (const auto& c : cases) {
        const auto encoded = wim::xpress_compress(c.input);
        EXPECT_EQ(encoded, wim::xpress_compress(c.input)) << c.what;
        // The size worked out before writing is the size written.
        EXPECT_EQ(wim::xpress_compress(c.input, encoded.size() + 1), encoded) << c.what;
        EXPECT_TRUE(wim::xpress_compress(c.input, encoded.size()).empty()) << c.what;
        const auto lengths = table_lengths(encoded);
        EXPECT_EQ(kraft_sum(lengths), 32768u) << c.what;
        std::vector<uint8_t> decoded(c.input.size());
        auto d = relic::codec::xpress::decode(encoded, decoded);
        ASSERT_TRUE(d) << c.what << ": " << d.error().display();
        EXPECT_EQ(decoded, c.input) << c.what;
    }
    // The repeats compress to far less than their input; random data does not.
    EXPECT_LT(wim::xpress_compress(cases[3].input).size(), 400u);
    EXPECT_GT(wim::xpress_compress(random).size(), random.size());
}

// The parse is fixed (the 32 nearest positions of a hash bucket, the nearest winning ties), so the
// bytes are too: these digests pin the encodings of chunks whose buckets overflow their 32
// candidates, in one thread one after another as the writer's workers encode them.
TEST(WimXpress, EncodingsStayTheSame) {
    auto hex = [](std::span<const uint8_t> bytes) {
        std::string out;
        for (uint8_t b : codecs::sha1(bytes)) out += fmt::format("{:02x}", b);
        return out;
    };
    // A long match with 40 nearer positions of the same three bytes, each followed by other bytes:
    // out of reach of the search, so only "abc" matches at the nearest of them.
    std::vector<uint8_t> beyond_reach;
    for (char c : std::string_view("abcdefghijklmnop")) beyond_reach.push_back(uint8_t(c));
    for (int i = 0; i < 40; ++i) beyond_reach.insert(beyond_reach.end(), {'a', 'b', 'c', uint8_t('0' + i % 10), '-'});
    for (char c : std::string_view("abcdefghijklmnop")) beyond_reach.push_back(uint8_t(c));
    auto small_alphabet = testkit::random_bytes(32768, 9);
    for (uint8_t& b : small_alphabet) b = uint8_t('w' + b % 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        const char* sha1;
    };
    const Case cases[] = {
        {"text", testkit::text_bytes(32768, 11), "c489ec57fe97e812b908f8e75c5f7c85ea99327c"},
        {"more text", testkit::text_bytes(20000, 12), "ba8ec30c0132bc8c488f667d85ace238192e55a2"},
        {"small alphabet", small_alphabet, "68232394de8f06ee19afee3d8bbe76d9fad5ab89"},
        {"beyond reach", beyond_reach, "0d661bac4dbf470b664a2c50edf9fb890405bea2"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(wim::xpress_compress(c.input)), c.sha1) << c.what;
}

TEST(WimXpress, CodeLengthsAreLimitedAndComplete) {
    // Fibonacci weights make a Huffman tree 29 levels deep: the cut to 15 bits must still give a
    // complete code.
    wim::XpressFrequencies fib{};
    uint32_t a = 1, b = 1;
    for (size_t s = 0; s < 30; ++s) {
        fib[s * 17] = a;
        b = std::exchange(a, a + b);
    }
    const auto lengths = wim::xpress_code_lengths(fib);
    EXPECT_EQ(kraft_sum(lengths), 32768u);
    for (size_t s = 0; s < 512; ++s) {
        EXPECT_EQ(lengths[s] != 0, fib[s] != 0) << s;
        EXPECT_LE(lengths[s], 15) << s;
    }

    wim::XpressFrequencies one{}, two{};
    one[300] = 7;
    two[5] = 1;
    two[400] = 1000;
    EXPECT_EQ(wim::xpress_code_lengths(one)[300], 1);
    EXPECT_EQ(kraft_sum(wim::xpress_code_lengths(one)), 16384u);
    EXPECT_EQ(wim::xpress_code_lengths(two)[5], 1);
    EXPECT_EQ(wim::xpress_code_lengths(two)[400], 1);
}

TEST(WimStructures, FileTimes) {
    using arkiv::Timestamp;
    const uint64_t base = 116444736000000000;
    struct Case {
        std::optional<Timestamp> time;
        uint64_t ticks;
    };
    const Case cases[] = {
        {std::nullopt, base},
        {Timestamp{0, 900'000'000}, base},   // the fraction is dropped
        {Timestamp{-1, 500'000'000}, base},  // -0.5 s, toward zero as well
        {Timestamp{-2, 0}, base - 20'000'000},
        {Timestamp{1'700'000'000, 123}, base + 17'000'000'000'000'000},
        {Timestamp{-11'644'473'600, 0}, 0},
        {Timestamp{-20'000'000'000, 0}, 0},  // before 1601
        {Timestamp{INT64_MAX, 0}, UINT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(wim::file_time(c.time), c.ticks) << (c.time ? c.time->seconds : 0);
}

TEST(WimStructures, DirectoryEntry) {
    wim::Sha1 hash{};
    hash[0] = 0xAB;
    hash[19] = 0xCD;
    const auto e = wim::encode_dentry("abc", 0x20, arkiv::Timestamp{0, 0}, hash, 0xA000000C);
    // 102 fixed bytes, 6 of name, 2 of terminator, padded to 112.
    ASSERT_EQ(e.size(), 112u);
    EXPECT_EQ(codecs::le64(e.data()), 112u);
    EXPECT_EQ(codecs::le32(e.data() + 8), 0x20u);
    EXPECT_EQ(codecs::le32(e.data() + 12), 0xFFFFFFFFu);
    EXPECT_EQ(codecs::le64(e.data() + 16), 0u);
    for (size_t field : {40u, 48u, 56u}) EXPECT_EQ(codecs::le64(e.data() + field), 116444736000000000u);
    EXPECT_EQ(e[64], 0xAB);
    EXPECT_EQ(e[83], 0xCD);
    EXPECT_EQ(codecs::le32(e.data() + 88), 0xA000000Cu);
    EXPECT_EQ(codecs::le16(e.data() + 100), 6u);
    EXPECT_EQ(std::vector<uint8_t>(e.begin() + 102, e.end()),
              std::vector<uint8_t>({'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
    // A character beyond U+FFFF is a surrogate pair.
    const auto wide = wim::encode_dentry("\xF0\x9F\x98\x80", 0x20, std::nullopt, {}, 0);
    EXPECT_EQ(codecs::le16(wide.data() + 100), 4u);
    EXPECT_EQ(std::vector<uint8_t>(wide.begin() + 102, wide.begin() + 106),
              std::vector<uint8_t>({0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(WimStructures, MetadataIsBreadthFirstAndSorted) {
    // Only the root: security data, the root's 104 bytes, the end of its list.
    std::vector<wim::WimNode> nodes(1);
    nodes[0].is_folder = true;
    const auto empty = wim::build_metadata(nodes);
    ASSERT_EQ(empty.size(), 120u);
    EXPECT_EQ(codecs::le32(empty.data()), 8u);
    EXPECT_EQ(codecs::le64(empty.data() + 8), 104u);
    EXPECT_EQ(codecs::le64(empty.data() + 8 + 16), 0u);

    // root: b, B, a.txt, a (a folder holding "inner" and an empty folder "e").
    auto add = [&](uint32_t parent, const std::string& name, bool folder) {
        wim::WimNode n;
        n.name = name;
        n.is_folder = folder;
        n.attributes = folder ? 0x10 : 0x20;
        nodes[parent].children.push_back(uint32_t(nodes.size()));
        nodes.push_back(n);
        return uint32_t(nodes.size() - 1);
    };
    add(0, "b", false);
    add(0, "B", false);
    add(0, "a.txt", false);
    const uint32_t a = add(0, "a", true);
    add(a, "inner", false);
    add(a, "e", true);
    const auto m = wim::build_metadata(nodes);

    // Walks a list from offset, giving the names and the entry offsets.
    auto list = [&](uint64_t offset) {
        std::vector<std::pair<std::string, uint64_t>> out;
        while (const uint64_t length = codecs::le64(m.data() + offset)) {
            const uint16_t n = codecs::le16(m.data() + offset + 100);
            std::string name;
            for (size_t i = 0; i < n; i += 2) name += char(m[offset + 102 + i]);
            out.emplace_back(name, offset);
            offset += length;
        }
        return out;
    };
    const uint64_t root_list = codecs::le64(m.data() + 8 + 16);
    EXPECT_EQ(root_list, 120u);
    const auto top = list(root_list);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0].first, "B");
    EXPECT_EQ(top[1].first, "a");
    EXPECT_EQ(top[2].first, "a.txt");
    EXPECT_EQ(top[3].first, "b");
    const uint64_t a_list = codecs::le64(m.data() + top[1].second + 16);
    const auto inner = list(a_list);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].first, "e");
    EXPECT_EQ(inner[1].first, "inner");
    EXPECT_EQ(codecs::le64(m.data() + inner[0].second + 16), 0u);  // an empty folder has no list
    EXPECT_EQ(codecs::le64(m.data() + top[0].second + 16), 0u);
    // The inner list is the last one: its entries, then 8 zero bytes end the resource.
    EXPECT_EQ(m.size(), a_list + 112 + 120 + 8);  // "e" takes 112 bytes, "inner" 120
}

TEST(WimStructures, XmlDescription) {
    const auto xml = wim::build_xml(12345, 3, 7);
    ASSERT_GE(xml.size(), 2u);
    EXPECT_EQ(xml[0], 0xFF);
    EXPECT_EQ(xml[1], 0xFE);
    std::string text;
    for (size_t i = 2; i < xml.size(); i += 2) {
        EXPECT_EQ(xml[i + 1], 0);
        text += char(xml[i]);
    }
    EXPECT_EQ(text,
              "<WIM><TOTALBYTES>12345</TOTALBYTES><IMAGE INDEX=\"1\"><NAME>1</NAME><DIRCOUNT>3</DIRCOUNT>"
              "<FILECOUNT>7</FILECOUNT><TOTALBYTES>12345</TOTALBYTES></IMAGE></WIM>");
}

TEST(WimStructures, LinkReparseData) {
    auto utf16 = [](std::string_view s) { return wim::utf16le_bytes(s); };
    std::string emoji;
    for (int i = 0; i < 20000; ++i) emoji += "\xF0\x9F\x98\x80";
    struct Case {
        std::string target;
        uint32_t flags;
        std::vector<uint8_t> name;
    };
    const Case cases[] = {
        {"/usr/lib", 0, utf16("\\usr\\lib")},
        {"../x", 1, utf16("..\\x")},
        {"", 1, {}},
        // Cut at 65,535 bytes: never half a code unit...
        {std::string(40000, 'a'), 1, utf16(std::string(32767, 'a'))},
        // ...and never the first half of a surrogate pair (unit 32767 would be a high surrogate).
        {emoji, 1, utf16(emoji.substr(0, 4 * 16383))},
    };
    for (const auto& c : cases) {
        const auto data = wim::link_reparse_data(c.target);
        ASSERT_EQ(data.size(), 12 + c.name.size()) << c.target.size();
        EXPECT_EQ(codecs::le16(data.data()), 0u);
        EXPECT_EQ(codecs::le16(data.data() + 2), c.name.size());
        EXPECT_EQ(codecs::le16(data.data() + 4), 0u);
        EXPECT_EQ(codecs::le16(data.data() + 6), c.name.size());
        EXPECT_EQ(codecs::le32(data.data() + 8), c.flags) << c.target.substr(0, 10);
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + 12, data.end()), c.name) << c.target.substr(0, 10);
    }
}
