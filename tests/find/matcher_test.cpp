#include "vitrine/find/matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit.hpp"

using vitrine::search::build_matcher;
using vitrine::search::find_in_stream;
using vitrine::search::Matcher;

namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Hands out at most `chunk` bytes per read, so that every offset can be the end of a read.
class ChunkReader final : public codecs::io::Reader {
public:
    ChunkReader(std::vector<uint8_t> data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        // An interrupted read now and then, which the scan retries.
        if (++calls_ % 3 == 0) return codecs::io::io_fail(codecs::io::IoKind::Interrupted, "interrupted");
        size_t n = std::min({out.size(), chunk_, data_.size() - pos_});
        std::copy_n(data_.begin() + pos_, n, out.begin());
        pos_ += n;
        return n;
    }

private:
    std::vector<uint8_t> data_;
    size_t chunk_;
    size_t pos_ = 0;
    size_t calls_ = 0;
};

class FailingReader final : public codecs::io::Reader {
public:
    codecs::io::IoResult<size_t> read(std::span<uint8_t>) override {
        return codecs::io::io_fail(codecs::io::IoKind::Other, "disk gone");
    }
};

Matcher matcher_for(std::string_view text, bool match_case, bool whole_words, bool all_code_pages = true,
                    bool hexadecimal = false) {
    auto built = build_matcher(text, hexadecimal, match_case, whole_words, all_code_pages);
    EXPECT_TRUE(built && *built) << text;
    return built && *built ? std::move(**built) : Matcher{};
}

std::optional<std::string> scan(const Matcher& matcher, std::vector<uint8_t> data, size_t chunk = SIZE_MAX) {
    arkiv::Control control;
    ChunkReader reader(std::move(data), chunk);
    auto found = find_in_stream(matcher, reader, control);
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
}

std::vector<uint8_t> python_encode(const std::string& text, const std::string& codec) {
    auto r = testkit::run("python3 -c " +
                          testkit::sh_quote("import sys; sys.stdout.buffer.write(sys.argv[1].encode(sys.argv[2]))") +
                          " " + testkit::sh_quote(text) + " " + codec);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return bytes(r.out);
}

}  // namespace

TEST(HexInput, DigitsPrefixesAndFaults) {
    struct Case {
        std::string text;
        std::vector<uint8_t> bytes;  // empty: fails with error
        std::string error;
    };
    const std::string even = "Hexadecimal search needs an even number of hex digits";
    std::vector<Case> cases = {
        {"DE AD", {0xDE, 0xAD}, ""},
        {"dead", {0xDE, 0xAD}, ""},
        {"0xDEAD", {0xDE, 0xAD}, ""},
        {"\tde\nad\xC2\xA0", {0xDE, 0xAD}, ""},  // tab, newline, no-break space
        {"0x0x41", {0x41}, ""},
        {"0X41", {}, "\"0X\" is not hex"},
        {"4g", {}, "\"4g\" is not hex"},
        {"ABC", {}, even},
        {"   ", {}, even},
        {"0x", {}, even},
        {"d\xC3\xA9", {}, even},  // a letter outside ASCII
    };
    for (const Case& c : cases) {
        auto built = build_matcher(c.text, true, false, true, true);
        if (c.bytes.empty()) {
            ASSERT_FALSE(built) << c.text;
            EXPECT_EQ(built.error(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(built && *built) << c.text;
        const Matcher& m = **built;
        ASSERT_EQ(m.needles.size(), 1u) << c.text;
        EXPECT_EQ(m.needles[0].bytes, c.bytes) << c.text;
        // Bytes are bytes: the text options do not apply.
        EXPECT_FALSE(m.ignore_case);
        EXPECT_FALSE(m.whole_words);
    }
}

TEST(Needles, EncodingsInOrderWithoutRepeats) {
    struct Case {
        std::string text;
        std::vector<std::string> code_pages;  // after UTF-8 and the two UTF-16 forms, in this order
    };
    std::vector<Case> cases = {
        {"hello", {}},                     // every code page gives the UTF-8 bytes
        {"\xE6\x97\xA5\xE6\x9C\xAC", {}},  // CJK: no code page has it
        {"caf\xC3\xA9", {"cp1252"}},       // windows-1254 gives the same bytes, the others lack é
        {"\xD0\x9F\xD1\x80\xD0\xB8", {"cp1251", "cp866"}},
        {"\xC4\x9F"
         "a",
         {"cp1254"}},  // ğ: Turkish only
    };
    for (const Case& c : cases) {
        Matcher m = matcher_for(c.text, true, false);
        ASSERT_EQ(m.needles.size(), 3 + c.code_pages.size()) << c.text;
        EXPECT_EQ(m.needles[0].bytes, bytes(c.text));
        EXPECT_EQ(m.needles[1].bytes, python_encode(c.text, "utf-16-le"));
        EXPECT_EQ(m.needles[2].bytes, python_encode(c.text, "utf-16-be"));
        EXPECT_EQ(m.needles[1].unit, 2);
        EXPECT_TRUE(m.needles[2].big_endian);
        for (size_t i = 0; i < c.code_pages.size(); ++i)
            EXPECT_EQ(m.needles[3 + i].bytes, python_encode(c.text, c.code_pages[i]))
                << c.text << " " << c.code_pages[i];
        size_t longest = 0;
        for (const auto& needle : m.needles) longest = std::max(longest, needle.bytes.size());
        EXPECT_EQ(m.longest, longest);
    }
    EXPECT_EQ(matcher_for("hello", true, false, false).needles.size(), 1u);
    auto none = build_matcher("", false, false, false, true);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(Needles, Utf16AboveTheBasicPlaneUsesSurrogates) {
    std::string text = "a\xF0\x9F\x98\x80";  // a, U+1F600
    EXPECT_EQ(vitrine::search::encode_utf16(text, false), python_encode(text, "utf-16-le"));
    EXPECT_EQ(vitrine::search::encode_utf16(text, true), python_encode(text, "utf-16-be"));
}

TEST(Scan, FoundOrNot) {
    struct Case {
        std::string text;
        bool match_case, whole_words;
        std::string data;
        bool found;
    };
    std::vector<Case> cases = {
        {"ABC", false, false, "xx abc yy", true},
        {"ABC", false, false, "xx aBc yy", true},
        {"ABC", true, false, "xx abc yy", false},
        {"\xC3\x89", false, false, "\xC3\xA9", false},  // É does not find é: no folding outside ASCII
        {"cat", false, true, "a cat.", true},
        {"cat", false, true, "cat and", true},
        {"cat", false, true, "the cat", true},
        {"cat", false, true, "concat", false},
        {"cat", false, true, "cat_1", false},
        {"cat", false, true, "catalog", false},
        {"cat", false, true,
         "\x80"
         "cat",
         false},
        {"cat", false, true, "cat\xC3\xA9", false},
        {"cat", false, true, "concat, then cat", true},  // a later occurrence is accepted
        {"cat", false, false, "", false},
    };
    for (const Case& c : cases) {
        Matcher m = matcher_for(c.text, c.match_case, c.whole_words);
        EXPECT_EQ(scan(m, bytes(c.data)).has_value(), c.found) << c.text << " in " << c.data;
    }
}

TEST(Scan, HexNeedleInBinary) {
    Matcher m = matcher_for("0xDEAD", false, false, true, true);
    EXPECT_TRUE(scan(m, {0x00, 0xDE, 0xAD, 0x01}));
    EXPECT_FALSE(scan(m, {0xDE, 0x00, 0xAD}));
}

TEST(Scan, MatchTextIsTheContextAsOneLine) {
    // Up to 32 bytes before and 64 from the match, control characters as spaces, trimmed.
    std::string before(40, 'b'), after(80, 'a');
    Matcher m = matcher_for("NEEDLE", true, false);
    EXPECT_EQ(scan(m, bytes(before + "\tNEEDLE\n" + after)), std::string(31, 'b') + " NEEDLE " + std::string(57, 'a'));
    // UTF-16: the zero bytes show as spaces; with match case off the letters are the folded ones.
    Matcher folded = matcher_for("HELLO", false, false);
    EXPECT_EQ(scan(folded, python_encode("say HELLO", "utf-16-le")), "s a y   h e l l o");
}

TEST(Scan, NeedleAcrossTwoReadBlocks) {
    std::vector<uint8_t> data(vitrine::search::READ_BLOCK - 3, 'x');
    for (char c : std::string(" needle ")) data.push_back(static_cast<uint8_t>(c));
    data.resize(data.size() + 1000, 'y');
    EXPECT_TRUE(scan(matcher_for("needle", true, true), data));
    EXPECT_FALSE(scan(matcher_for("needles", true, false), data));
}

// Every way of cutting the data into reads gives the answer of one read: a needle cut by a read is
// met whole, and the units around an occurrence are judged whole, also for UTF-16 when the read
// ends inside the unit after it.
TEST(Scan, EveryReadBoundaryGivesTheSameAnswer) {
    struct Case {
        std::string text;
        std::vector<uint8_t> data;
        bool found;
    };
    auto utf16 = [](std::string_view s) { return vitrine::search::encode_utf16(s, false); };
    std::vector<Case> cases = {
        {"cat", bytes("....xcat ...."), false},
        {"cat", bytes("....xcat .... cat!"), true},
        {"cat", utf16("....xcat ...."), false},
        {"cat", utf16("xxxxxxxxxxxxxxxxxxxxx cat"), true},
        {"cat", utf16("cat"), true},
        {"cat", utf16("...xcat"), false},
        {"cat", utf16("...catx..."), false},
    };
    for (const Case& c : cases) {
        Matcher m = matcher_for(c.text, false, true);
        for (size_t chunk = 1; chunk <= c.data.size() + 1; ++chunk)
            EXPECT_EQ(scan(m, c.data, chunk).has_value(), c.found) << c.text << " chunk " << chunk;
    }
}

TEST(Scan, CancelAndReadErrors) {
    Matcher m = matcher_for("x", true, false);
    arkiv::Control cancelled;
    cancelled.cancel();
    ChunkReader reader(bytes("xxx"), 1);
    auto found = find_in_stream(m, reader, cancelled);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);

    arkiv::Control running;
    FailingReader failing;
    EXPECT_FALSE(find_in_stream(m, failing, running));
}

// The searcher against a plain search, from every start, on haystacks of every length around its
// block of sixteen starts: few-letter alphabets make candidates that fail (and, past their share,
// hand over to Horspool), and needles of one byte, of repeated bytes and longer than the haystack.
TEST(Searcher, FindsWhatAPlainSearchFinds) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (std::string_view alphabet : {std::string_view("ab"), std::string_view("abc"), std::string_view("a\0b\0z", 5)}) {
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> haystack(next() % 80), needle(1 + next() % 6);
            for (uint8_t& b : haystack) b = static_cast<uint8_t>(alphabet[next() % alphabet.size()]);
            for (uint8_t& b : needle) b = static_cast<uint8_t>(alphabet[next() % alphabet.size()]);
            vitrine::search::NeedleSearcher searcher(needle);
            for (size_t from = 0; from <= haystack.size() + 1; ++from) {
                size_t expected = std::string_view::npos;
                if (from <= haystack.size()) {
                    auto at = std::search(haystack.begin() + from, haystack.end(), needle.begin(), needle.end());
                    if (at != haystack.end()) expected = at - haystack.begin();
                }
                ASSERT_EQ(searcher.find(haystack, from), expected)
                    << "alphabet " << alphabet.size() << " round " << round << " from " << from;
            }
        }
    }
    // A long run of the needle's own bytes, which hands the scan to Horspool, with the needle at its end.
    std::vector<uint8_t> run(100000, 'a');
    std::vector<uint8_t> needle(40, 'a');
    needle.back() = 'b';
    EXPECT_EQ(vitrine::search::NeedleSearcher(needle).find(run, 0), std::string_view::npos);
    run.back() = 'b';
    EXPECT_EQ(vitrine::search::NeedleSearcher(needle).find(run, 0), run.size() - needle.size());
}
