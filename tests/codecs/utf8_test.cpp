/*
 * Checks the UTF-8 helpers against hand-written byte strings: decoding and appending single code
 * points, converting to and from UTF-16LE, and lossy cleaning. The small helpers bytes and text
 * convert between literals and the byte containers the codec functions use. Broken input is
 * expected to come out as U+FFFD, or as nullopt from decode_utf8.
 */
#include "codecs/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const codecs::SecureBytes& b) { return {b.begin(), b.end()}; }

TEST(Utf8, DecodesValidSequencesAndRefusesMalformedOnes) {
    struct Case {
        std::string_view input;
        std::optional<char32_t> value;
    };
    const Case cases[] = {
        {"A", U'A'},
        {"\xC3\xA9", U'\u00E9'},
        {"\xE2\x82\xAC", U'\u20AC'},
        {"\xF0\x9F\x98\x80", U'\U0001F600'},
        {"\xC0\x80", std::nullopt},          // overlong
        {"\xED\xA0\x80", std::nullopt},      // surrogate
        {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
        {"\xE2\x82", std::nullopt},          // cut short
        {"\x80", std::nullopt},              // a lone continuation byte
    };
    for (const auto& c : cases) {
        const auto in = bytes(c.input);
        const auto got = codecs::decode_utf8(in, 0);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.input;
        if (got) {
            EXPECT_EQ(got->value, *c.value);
            EXPECT_EQ(got->length, in.size());
            std::string again;
            codecs::append_utf8(again, got->value);
            EXPECT_EQ(again, c.input);
        }
    }
    // A surrogate and a value past U+10FFFF cannot be encoded, so each becomes EF BF BD.
    std::vector<uint8_t> out;
    codecs::append_utf8(out, 0xD800);
    codecs::append_utf8(out, 0x110000);
    EXPECT_EQ(out, bytes("\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(Utf8, Utf16ConversionsPairSurrogatesAndReplaceWhatIsBroken) {
    // "é", U+1F600 as a pair, an unpaired high surrogate, then an odd trailing byte.
    const auto utf16 = bytes(std::string_view("\xE9\x00\x3D\xD8\x00\xDE\x00\xD8\x41\x00\x42", 11));
    // The literal is split before the A, which would otherwise be read as another digit of the hex
    // escape. The eleventh input byte is half a unit and leaves no output.
    EXPECT_EQ(codecs::utf16le_to_utf8(utf16), "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD" "A");

    const auto round = codecs::utf8_to_utf16le(bytes("\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_EQ(text(round), std::string_view("\xE9\x00\x3D\xD8\x00\xDE", 6));

    const auto latin1 = bytes("a\xE9");
    // E9 opens a three-byte sequence that never comes. By default it turns into U+FFFD, stored as
    // FD FF; with Latin1 it is kept as U+00E9.
    EXPECT_EQ(text(codecs::utf8_to_utf16le(latin1)), std::string_view("a\x00\xFD\xFF", 4));
    EXPECT_EQ(text(codecs::utf8_to_utf16le(latin1, codecs::InvalidUtf8::Latin1)), std::string_view("a\x00\xE9\x00", 4));
}

TEST(Utf8, LossyReplacesEachByteThatStartsNoSequence) {
    EXPECT_EQ(codecs::utf8_lossy(std::string_view("ok\xC3\xA9")), "ok\xC3\xA9");
    // E2 82 is cut short by the z, so its two bytes give two replacements and the z survives.
    EXPECT_EQ(codecs::utf8_lossy(std::string_view("a\xE2\x82z\xFF")), "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
}

}  // namespace
