/*
 * Checks how blocks are found, sized and decoded in text, both uuencoded (begin) and Base64
 * (begin-base64). Most tests build the text in memory, open it through open_text and extract by
 * index; two take their input from command-line tools. Opening fails when no header is found, but
 * a damaged or unterminated block still opens and is listed, and its error comes only from
 * extraction. Errors are compared as full display texts, so a change of wording breaks these
 * tests.
 */
#include <gtest/gtest.h>

#include "testkit.hpp"
#include "text_support.hpp"

namespace {

using testkit::bytes_of;

// A failed open is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The result is then null, so callers need their own ASSERT_TRUE.
std::unique_ptr<relic::Archive> open_text(const std::string& text) {
    auto r = relic_test::open_bytes(relic::Kind::Uue, bytes_of(text));
    EXPECT_TRUE(r) << r.error().display();
    return r ? std::move(*r) : nullptr;
}

std::string extract_text(relic::Archive& archive, size_t index) {
    auto out = relic_test::extract(archive, index);
    EXPECT_TRUE(out.result) << out.result.error().display();
    return {out.bytes.begin(), out.bytes.end()};
}

// Gives "ok" on success, so an extraction that should have failed shows up as a text mismatch.
std::string extract_error(relic::Archive& archive, size_t index) {
    auto out = relic_test::extract(archive, index);
    return out.result ? "ok" : out.result.error().display();
}

// "abc" uuencoded: length character '#' (3), then one group.
const std::string ABC_LINE = "#86)C\n";

TEST(UueArchive, ReadsTwoBlocksMadeByUuencode) {
    TESTKIT_REQUIRE_TOOL("uuencode");
    testkit::TempDir dir;
    // 100001 is 2 more than a multiple of 3, so the uuencoded data ends in a partial group; 54321
    // divides by 3, so the Base64 needs no padding.
    const auto first = testkit::random_bytes(100001, 1);
    const auto second = testkit::text_bytes(54321, 2);
    testkit::write_file(dir / "a.bin", first);
    testkit::write_file(dir / "b.txt", second);
    auto q = [&](const char* leaf) { return testkit::sh_quote((dir / leaf).string()); };
    // The name after the input file goes into the header, here with a folder. The echo leaves an
    // empty line between the blocks, which the scan has to pass.
    auto made = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && (uuencode a.bin dir/a.bin; echo; "
                             "uuencode -m b.txt b.txt) > " + q("both.uue"));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto archive = relic_test::open_bytes(relic::Kind::Uue, testkit::read_file(dir / "both.uue"));
    ASSERT_TRUE(archive) << archive.error().display();
    auto entries = (*archive)->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "dir/a.bin");
    EXPECT_EQ(entries[1].name, "b.txt");
    EXPECT_EQ(entries[0].size, first.size());
    EXPECT_EQ(entries[1].size, second.size());
    EXPECT_EQ((*archive)->info().format_name, "UUE");
    auto a = relic_test::extract(**archive, 0);
    auto b = relic_test::extract(**archive, 1);
    ASSERT_TRUE(a.result && b.result);
    EXPECT_EQ(a.bytes, first);
    EXPECT_EQ(b.bytes, second);
    EXPECT_EQ(extract_error(**archive, 2), "unsupported: item index 2 out of range");
}

TEST(UueArchive, OnlyWellFormedHeadersOpenBlocks) {
    // Each line breaks one rule: no name, a mode character that is not octal (6448, 64a), seven
    // digits, an empty mode, nothing after the keyword, or a capital B.
    const std::string not_headers[] = {
        "begin 644\n", "begin 644 \n", "begin 6448 x\n", "begin 1234567 x\n", "begin  x\n", "begin-base64 64a x\n",
        "begin\n", "Begin 644 x\n",
    };
    for (const auto& line : not_headers) {
        auto r = relic_test::open_bytes(relic::Kind::Uue, bytes_of(line + ABC_LINE + "end\n"));
        ASSERT_FALSE(r) << line;
        EXPECT_EQ(r.error().display(), "corrupt data: no UUE blocks") << line;
        // The scan goes on after a line that is not a header.
        auto later = open_text(line + "begin 600 \t/x//y.txt \r\n" + ABC_LINE + "`\nend\n");
        ASSERT_TRUE(later);
        ASSERT_EQ(later->entries().size(), 1u);
        // The tab, the leading and the doubled slash, and the space and CR at the end are dropped.
        EXPECT_EQ(later->entries()[0].name, "x/y.txt");
        EXPECT_EQ(later->entries()[0].unix_mode, 0100600u);
        EXPECT_EQ(extract_text(*later, 0), "abc");
    }
}

TEST(UueArchive, AHeaderModeNeverMakesALinkOrDevice) {
    for (const char* mode : {"120777", "20644", "755"}) {
        auto archive = open_text(std::string("begin ") + mode + " f\n" + ABC_LINE + "end\n");
        ASSERT_TRUE(archive);
        // Only the low twelve bits survive, under the regular-file type: 120777, a symlink mode,
        // becomes 0100777, and 20644, a character device, becomes 0100644.
        const uint32_t expected = (std::stoul(mode, nullptr, 8) & 07777) | 0100000;
        EXPECT_EQ(archive->entries()[0].unix_mode, expected) << mode;
    }
}

TEST(UueArchive, ABlockWithoutEndNeedsAZeroLengthLine) {
    auto with_zero = open_text("begin 644 a\n" + ABC_LINE + "`\n");
    ASSERT_TRUE(with_zero);
    EXPECT_EQ(extract_text(*with_zero, 0), "abc");
    // A space has the value 0 just as the backtick does, so this line must not be skipped as
    // blank.
    auto with_space = open_text("begin 644 a\n" + ABC_LINE + " \n");
    ASSERT_TRUE(with_space);
    EXPECT_EQ(extract_text(*with_space, 0), "abc");
    auto without = open_text("begin 644 a\n" + ABC_LINE);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->entries()[0].size, 3u);
    EXPECT_EQ(extract_error(*without, 0), "corrupt data: UUE block not terminated");
    auto base64 = open_text("begin-base64 644 a\nYWJj\n");
    ASSERT_TRUE(base64);
    EXPECT_EQ(extract_error(*base64, 0), "corrupt data: UUE block not terminated");
}

TEST(UueArchive, CorruptLinesFailWithTheirTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The hex escape \x7f ends at ')', which is no hex digit. In the third case the space lies
    // between symbols; spaces at either end of a Base64 line are accepted.
    const Case cases[] = {
        {"begin 644 a\n~86)C\nend\n", "corrupt data: invalid UUE length character"},
        {"begin 644 a\n#8\x7f)C\nend\n", "corrupt data: invalid UUE data character"},
        {"begin-base64 644 a\nYW Jj\nend\n", "corrupt data: invalid base64 character"},
        {"begin-base64 644 a\nYW*j\nend\n", "corrupt data: invalid base64 character"},
    };
    for (const auto& c : cases) {
        auto archive = open_text(c.text);
        ASSERT_TRUE(archive);
        EXPECT_EQ(extract_error(*archive, 0), c.error) << c.text;
    }
}

// Decoded lines go on in batches; those before a damaged line still reach the output, as far as
// its last whole group.
TEST(UueArchive, WhatPrecedesADamagedLineIsHandedOn) {
    auto archive = open_text("begin 644 a\n" + ABC_LINE + "&86)C86)\x7f\nend\n");
    // '&' announces 6 bytes, so two groups: 86)C gives "abc", and the second breaks at 0x7f.
    ASSERT_TRUE(archive);
    auto out = relic_test::extract(*archive, 0);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "abcabc");
}

TEST(UueArchive, Base64BlocksEndAtEqualsLineOrEnd) {
    for (const char* terminator : {"====\n", "=====x\n", "end \n"}) {
        // The leading spaces, the CR and the empty line do not count as symbols. 18 symbols hold
        // 108 bits, which make 13 whole bytes.
        auto archive = open_text(std::string("begin-base64 644 h.txt\n  SGVsbG8s\r\n\n IHdvcmxk\nIQ==\n") + terminator +
                                 "begin 644 next\n" + ABC_LINE + "end\n");
        ASSERT_TRUE(archive);
        ASSERT_EQ(archive->entries().size(), 2u) << terminator;
        EXPECT_EQ(archive->entries()[0].size, 13u);  // 18 symbols
        EXPECT_EQ(extract_text(*archive, 0), "Hello, world!");
        EXPECT_EQ(extract_text(*archive, 1), "abc");
    }
}

TEST(UueArchive, LongLinesAreReadInBoundedPieces) {
    TESTKIT_REQUIRE_TOOL("base64");
    testkit::TempDir dir;
    const auto source = testkit::random_bytes(300000, 3);
    testkit::write_file(dir / "in.bin", source);
    auto made = testkit::run("base64 -w 0 " + testkit::sh_quote((dir / "in.bin").string()));
    ASSERT_EQ(made.exit_code, 0);
    // One Base64 line of 400,000 bytes, a UUE block with a line of a megabyte of junk after its data,
    // and text without a single line break.
    const std::string junk(1 << 20, 'M');
    // The final run of x has neither header nor line break, and the scan must get through it
    // without adding a third block.
    auto archive = open_text("begin-base64 644 one-line\n" + made.out + "\n====\nbegin 644 b\n" + ABC_LINE + junk +
                             "\n`\nend\n" + std::string(1 << 20, 'x'));
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries().size(), 2u);
    EXPECT_EQ(archive->entries()[0].size, source.size());
    auto out = relic_test::extract(*archive, 0);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.bytes, source);
    // The first 'M' of the junk is its length character, 77 - 32 = 45, and the next 60 characters
    // hold those bytes.
    auto junk_line = relic_test::extract(*archive, 1);
    ASSERT_TRUE(junk_line.result) << junk_line.result.error().display();
    EXPECT_EQ(junk_line.bytes.size(), 3u + 45u);  // 'M' says 45 bytes; the rest of the line is ignored
}

TEST(UueArchive, TrailingSpacesAcrossAPieceBoundaryAreNotInner) {
    const std::string symbols(65536 - 4, 'A');  // a piece ends inside the trailing spaces
    // The 65532 symbols and 4 of the 10 spaces fill the first 65536 bytes, so whether those spaces
    // are trailing shows only in the next piece.
    auto archive = open_text("begin-base64 644 a\n" + symbols + std::string(10, ' ') + "\nend\n");
    ASSERT_TRUE(archive);
    auto out = relic_test::extract(*archive, 0);
    ASSERT_TRUE(out.result) << out.result.error().display();
    EXPECT_EQ(out.bytes.size(), symbols.size() * 3 / 4);
    // Here symbols follow the 4 spaces in the next piece, so the spaces must be remembered across
    // the boundary and refused.
    auto inner = open_text("begin-base64 644 a\n" + symbols + "    AAAA\nend\n");
    ASSERT_TRUE(inner);
    EXPECT_EQ(extract_error(*inner, 0), "corrupt data: invalid base64 character");
}

}  // namespace
