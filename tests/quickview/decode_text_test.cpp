// The quick view's page decoding: characters cut by a page boundary, byte-order marks over the
// chosen decoder, and the single-byte code pages byte for byte against Python's codecs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testkit.hpp"
#include "vitrine/quickview/text.hpp"

namespace {

using vitrine::TextEncoding;
using vitrine::quickview::decode_text;
using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(QuickViewDecode, Utf8CharacterStraddlingThePageStartShowsOnTheLaterPage) {
    // "a€b" with € (E2 82 AC) cut after its first byte: page 1 ends "a" E2, page 2 begins 82 AC "b".
    Bytes whole = bytes(
        "a\xE2\x82\xAC"
        "b");
    Bytes page1(whole.begin(), whole.begin() + 2), page2(whole.begin() + 2, whole.end());
    auto first = decode_text(page1, {}, TextEncoding::Utf8, true);
    EXPECT_EQ(first.text, "a");
    auto second = decode_text(page2, page1, TextEncoding::Utf8, false);
    EXPECT_EQ(second.text,
              "\xE2\x82\xAC"
              "b");
    EXPECT_EQ(second.encoding, "UTF-8");
    // The last page keeps a cut character as a replacement.
    EXPECT_EQ(decode_text(page1, {}, TextEncoding::Utf8, false).text, "a\xEF\xBF\xBD");
    // With another fault on the page the cut sequence stays on it, as a replacement.
    EXPECT_EQ(decode_text(bytes("\xFF"
                                "a\xE2"),
                          {}, TextEncoding::Utf8, true)
                  .text,
              "\xEF\xBF\xBD"
              "a\xEF\xBF\xBD");
}

TEST(QuickViewDecode, Utf8FaultsBecomeOneReplacementEach) {
    // glibc's converter passes F5 AE AE AE (above U+10FFFF) through; it must not reach the screen.
    struct Case {
        std::string in, out;
    } cases[] = {{"\xF5\xAE\xAE\xAE"
                  "a",
                  "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                  "a"},
                 {"\xE2\x82"
                  "A",
                  "\xEF\xBF\xBD"
                  "A"},
                 {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                 {"ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
                 {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}};
    for (const Case& c : cases) EXPECT_EQ(decode_text(bytes(c.in), {}, TextEncoding::Utf8, false).text, c.out);
}

TEST(QuickViewDecode, Utf16SurrogatePairSplitByThePageBoundary) {
    // U+1F600 is D83D DE00. Little-endian: 3D D8 | 00 DE.
    Bytes page1{'x', 0, 0x3D, 0xD8}, page2{0x00, 0xDE, 'y', 0};
    EXPECT_EQ(decode_text(page1, {}, TextEncoding::Utf16Le, true).text, "x");
    EXPECT_EQ(decode_text(page2, page1, TextEncoding::Utf16Le, false).text, "\xF0\x9F\x98\x80y");
    // Big-endian reads its code units the other way round.
    Bytes be1{0, 'x', 0xD8, 0x3D}, be2{0xDE, 0x00, 0, 'y'};
    EXPECT_EQ(decode_text(be1, {}, TextEncoding::Utf16Be, true).text, "x");
    EXPECT_EQ(decode_text(be2, be1, TextEncoding::Utf16Be, false).text, "\xF0\x9F\x98\x80y");
    // An odd last byte is one replacement character.
    auto odd = decode_text(Bytes{'a', 0, 'b'}, {}, TextEncoding::Utf16Le, false);
    EXPECT_EQ(odd.text, "a\xEF\xBF\xBD");
}

// Text paged at every offset reads as the whole: each page given the 4 bytes before it, and all but the
// last told that more follows.
TEST(QuickViewDecode, PagesCutAnywhereJoinIntoTheWholeText) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xD0\x96\xE6\x97\xA5!";
    Bytes le, be;
    for (char16_t unit : std::u16string(u"a\u00e9\u20ac\U0001F600z\u0416\u65e5!")) {
        le.insert(le.end(), {uint8_t(unit), uint8_t(unit >> 8)});
        be.insert(be.end(), {uint8_t(unit >> 8), uint8_t(unit)});
    }
    struct Case {
        Bytes whole;
        TextEncoding encoding;
        size_t step;  // cuts fall on every byte, or on every code unit
    } cases[] = {{bytes(utf8), TextEncoding::Utf8, 1}, {le, TextEncoding::Utf16Le, 2}, {be, TextEncoding::Utf16Be, 2}};
    for (const Case& c : cases) {
        for (size_t cut = c.step; cut < c.whole.size(); cut += c.step) {
            std::span<const uint8_t> whole(c.whole);
            std::string joined = decode_text(whole.first(cut), {}, c.encoding, true).text;
            size_t lookback = std::min<size_t>(cut, 4);
            joined += decode_text(whole.subspan(cut), whole.subspan(cut - lookback, lookback), c.encoding, false).text;
            EXPECT_EQ(joined, utf8) << vitrine::encoding_label(c.encoding) << " cut at " << cut;
        }
    }
}

TEST(QuickViewDecode, ByteOrderMarkOverridesTheChoice) {
    struct Case {
        Bytes page;
        TextEncoding chosen;
        std::string text;
        std::string_view encoding;
    } cases[] = {
        {{0xFF, 0xFE, 'h', 0, 'i', 0}, TextEncoding::Windows1252, "hi", "UTF-16LE"},
        {{0xFE, 0xFF, 0, 'h', 0, 'i'}, TextEncoding::Utf8, "hi", "UTF-16BE"},
        {{0xEF, 0xBB, 0xBF, 'o', 'k'}, TextEncoding::Ibm866, "ok", "UTF-8"},
        {{'p', 'l', 0xE9}, TextEncoding::Windows1252, "pl\xC3\xA9", "windows-1252"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_text(c.page, {}, c.chosen, false);
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(decoded.encoding, c.encoding);
    }
}

TEST(QuickViewDecode, SingleByteCodePagesMatchPythonWithC1ControlsForUndefinedBytes) {
    TESTKIT_REQUIRE_TOOL("python3");
    Bytes all(256);
    for (size_t i = 0; i < 256; ++i) all[i] = uint8_t(i);
    struct Case {
        TextEncoding encoding;
        const char* python;
    } cases[] = {{TextEncoding::Windows1252, "cp1252"},
                 {TextEncoding::Windows1254, "cp1254"},
                 {TextEncoding::Windows1251, "cp1251"},
                 {TextEncoding::Ibm866, "cp866"}};
    for (const Case& c : cases) {
        // Python's table, a byte it leaves undefined as the C1 control of its value; one line per byte.
        std::string script = fmt::format(
            "import sys\n"
            "for b in range(256):\n"
            "    try: ch = bytes([b]).decode('{}')\n"
            "    except UnicodeDecodeError: ch = chr(b)\n"
            "    sys.stdout.buffer.write(ch.encode('utf-8') + b'\\n')\n",
            c.python);
        auto r = testkit::run("python3 -c " + testkit::sh_quote(script));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        for (size_t b = 0, at = 0; b < 256; ++b) {
            size_t end = r.out.find('\n', at + (b == 10 ? 1 : 0));
            std::string want = r.out.substr(at, end - at);
            at = end + 1;
            EXPECT_EQ(decode_text(Bytes{uint8_t(b)}, {}, c.encoding, false).text, want) << c.python << " byte " << b;
        }
    }
}

TEST(QuickViewLines, SplitAndTabs) {
    using vitrine::quickview::split_lines;
    EXPECT_EQ(split_lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_lines("\tx\n\ny"), (std::vector<std::string>{"    x", "", "y"}));
    EXPECT_EQ(split_lines("keep\r"), (std::vector<std::string>{"keep\r"}));
    EXPECT_TRUE(split_lines("").empty());
}

}  // namespace
