#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.hpp"
#include "vitrine/text.hpp"

using vitrine::TextEncoding;

namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> utf16(std::string_view ascii, bool big_endian) {
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(big_endian ? 0 : static_cast<uint8_t>(c));
        out.push_back(big_endian ? static_cast<uint8_t>(c) : 0);
    }
    return out;
}

// "é" (C3 A9) repeated after an ASCII letter, cut after the first byte of the last one.
std::vector<uint8_t> utf8_cut_inside_last_character(size_t size) {
    std::vector<uint8_t> out;
    while (out.size() + 3 < size) {
        out.push_back('a');
        out.push_back(0xC3);
        out.push_back(0xA9);
    }
    while (out.size() + 1 < size) out.push_back('a');
    out.push_back(0xC3);
    return out;
}

}  // namespace

TEST(TextEncoding, DetectionFollowsMarksZerosAndUtf8Validity) {
    std::vector<uint8_t> one_stray_zero = utf16("abcdefgh", false);
    one_stray_zero[2] = 0;  // a zero at an even position
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        TextEncoding expected;
    };
    const Case cases[] = {
        {"empty", {}, TextEncoding::Utf8},
        {"UTF-8 mark", bytes("\xEF\xBB\xBFtext"), TextEncoding::Utf8},
        {"FF FE alone", {0xFF, 0xFE}, TextEncoding::Utf16Le},
        {"FE FF alone", {0xFE, 0xFF}, TextEncoding::Utf16Be},
        {"7 bytes of UTF-16LE", {'a', 0, 'b', 0, 'c', 0, 'd'}, TextEncoding::Utf8},
        {"8 bytes of UTF-16LE", utf16("abcd", false), TextEncoding::Utf16Le},
        {"8 bytes of UTF-16BE", utf16("abcd", true), TextEncoding::Utf16Be},
        {"one stray zero", one_stray_zero, TextEncoding::Utf8},
        {"0xE9 alone", bytes("caf\xE9 au lait"), TextEncoding::Windows1252},
        {"valid UTF-8", bytes("caf\xC3\xA9"), TextEncoding::Utf8},
        {"5000 bytes cut mid-character", utf8_cut_inside_last_character(5000), TextEncoding::Utf8},
        {"100 bytes cut mid-character", utf8_cut_inside_last_character(100), TextEncoding::Windows1252},
        {"surrogate in UTF-8", bytes("ab\xED\xA0\x80"), TextEncoding::Windows1252},
    };
    for (const Case& c : cases) EXPECT_EQ(vitrine::detect_text_encoding(c.input), c.expected) << c.name;
}

// Every byte of each single-byte code page decodes as python3's codecs do; undefined bytes are
// U+FFFD, or their C1 control in the browsers' mode.
TEST(TextEncoding, CodePagesMatchPythonForEveryByte) {
    TESTKIT_REQUIRE_TOOL("python3");
    struct Page {
        const char* python;
        TextEncoding encoding;
    };
    const Page pages[] = {{"cp1250", TextEncoding::Windows1250},
                          {"cp1251", TextEncoding::Windows1251},
                          {"cp1252", TextEncoding::Windows1252},
                          {"cp1254", TextEncoding::Windows1254},
                          {"cp866", TextEncoding::Ibm866}};
    for (const Page& page : pages) {
        // One line per byte: the UTF-8 of its character in hex, or "-" when the table has none.
        std::string script = std::string("import codecs\nfor b in range(256):\n  try: print(bytes([b]).decode('") +
                             page.python + "').encode().hex())\n  except UnicodeDecodeError: print('-')";
        testkit::RunResult result = testkit::run("python3 -c " + testkit::sh_quote(script));
        ASSERT_EQ(result.exit_code, 0) << result.err;
        std::istringstream lines(result.out);
        std::string line;
        std::vector<uint8_t> all(256);
        std::string expected_all, expected_all_c1;
        for (int b = 0; b < 256; ++b) {
            ASSERT_TRUE(std::getline(lines, line)) << page.python;
            all[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
            std::string expected, expected_c1;
            if (line == "-") {
                expected = "\xEF\xBF\xBD";
                expected_c1 = std::string{static_cast<char>(0xC2), static_cast<char>(b)};  // every one is 0x80-0xBF
                ASSERT_GE(b, 0x80);
                ASSERT_LT(b, 0xC0);
            } else {
                for (size_t i = 0; i + 1 < line.size(); i += 2)
                    expected.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
                expected_c1 = expected;
            }
            std::vector<uint8_t> one{static_cast<uint8_t>(b)};
            EXPECT_EQ(vitrine::decode_text(one, page.encoding), expected) << page.python << " byte " << b;
            EXPECT_EQ(vitrine::decode_text(one, page.encoding, vitrine::UndefinedBytes::C1Controls), expected_c1)
                << page.python << " byte " << b;
            expected_all += expected;
            expected_all_c1 += expected_c1;
        }
        // The same in one call, which runs the converter across its failures.
        EXPECT_EQ(vitrine::decode_text(all, page.encoding), expected_all) << page.python;
        EXPECT_EQ(vitrine::decode_text(all, page.encoding, vitrine::UndefinedBytes::C1Controls), expected_all_c1);
    }
}

TEST(TextEncoding, UnicodeDecodingReplacesInvalidSequences) {
    struct Case {
        std::vector<uint8_t> input;
        TextEncoding encoding;
        std::string expected;
    };
    const Case cases[] = {
        {bytes("a\xFF"
               "b"),
         TextEncoding::Utf8,
         "a\xEF\xBF\xBD"
         "b"},
        {bytes("ok\xC3"), TextEncoding::Utf8, "ok\xEF\xBF\xBD"},  // cut inside the last character
        {{'h', 0, 'i', 0, 0xAC, 0x20}, TextEncoding::Utf16Le, "hi\xE2\x82\xAC"},
        {{0xD8, 0x3D, 0xDE, 0x00}, TextEncoding::Utf16Be, "\xF0\x9F\x98\x80"},
        {{0x00, 'a', 0xDC, 0x00, 0x00, 'b'},
         TextEncoding::Utf16Be,
         "a\xEF\xBF\xBD"
         "b"},                                                           // a lone low surrogate
        {{'a', 0, 'b'}, TextEncoding::Utf16Le, "a\xEF\xBF\xBD"},         // an odd byte at the end
        {{0xFF, 0xFE, 'x', 0}, TextEncoding::Utf16Le, "\xEF\xBB\xBFx"},  // the mark is the caller's to drop
    };
    for (const Case& c : cases) EXPECT_EQ(vitrine::decode_text(c.input, c.encoding), c.expected);
    // Large inputs run through the converter's chunks without losing a character.
    std::vector<uint8_t> large(100000, 0xE9);
    std::string decoded = vitrine::decode_text(large, TextEncoding::Windows1252);
    EXPECT_EQ(decoded.size(), 200000u);
    EXPECT_EQ(decoded.substr(199998), "\xC3\xA9");
}

// UTF-16 of every kind of code unit, surrogates paired, lone and cut off at the end, decodes as
// python3's codec with replacement does.
TEST(TextEncoding, Utf16MatchesPythonWithReplacement) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir dir;
    const char16_t kinds[] = {u'a', 0x00E9, 0x07FF, 0x0800, 0x20AC, 0xFFFD, 0xFEFF, 0xD83D, 0xDE00, 0xDBFF, 0xDC00};
    uint32_t seed = 12345;
    for (bool big_endian : {false, true}) {
        for (size_t tail : {0, 1}) {
            std::vector<uint8_t> input;
            for (size_t i = 0; i < 20000; ++i) {
                seed = seed * 1103515245 + 12345;
                char16_t unit = kinds[(seed >> 16) % std::size(kinds)];
                input.push_back(static_cast<uint8_t>(big_endian ? unit >> 8 : unit));
                input.push_back(static_cast<uint8_t>(big_endian ? unit : unit >> 8));
            }
            // A high surrogate last, alone or with an odd byte after it.
            input.push_back(big_endian ? 0xD8 : 0x3D);
            input.push_back(big_endian ? 0x3D : 0xD8);
            if (tail) input.push_back('x');
            testkit::write_file(dir / "in", input);
            std::string codec = big_endian ? "utf-16-be" : "utf-16-le";
            std::string script =
                "import sys; data = open(sys.argv[1], 'rb').read(); "
                "sys.stdout.buffer.write(data.decode('" +
                codec + "', 'replace').encode())";
            auto expected = testkit::run("python3 -c " + testkit::sh_quote(script) + " " +
                                         testkit::sh_quote((dir / "in").string()));
            ASSERT_EQ(expected.exit_code, 0) << expected.err;
            EXPECT_TRUE(vitrine::decode_text(input, big_endian ? TextEncoding::Utf16Be : TextEncoding::Utf16Le) ==
                        expected.out)
                << codec << " tail " << tail;
        }
    }
}
