/*
 * Exercises opening and extracting .Z streams, from bare three-byte headers up to real output of
 * the compress tool. Each test turns bytes into an archive with open_bytes and then decodes entry
 * 0. Small streams are assembled code by code, so the expected text or error can be worked out by
 * hand; larger ones come from the external tool and are compared with their source. The last test
 * looks at how extraction reports progress and reacts to a request to stop.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bit_writer.hpp"
#include "testkit.hpp"
#include "text_support.hpp"

namespace {

std::string extract_error(relic::Archive& archive) {
    auto out = relic_test::extract(archive, 0);
    return out.result ? "ok" : out.result.error().display();
}

// A .Z file of 9-bit codes; each segment after the first starts a fresh 9-byte group, as the
// classic tool does after a CLEAR.
std::vector<uint8_t> z_file(uint8_t flags, const std::vector<std::vector<uint32_t>>& segments) {
    // The low five bits of flags give the maximum code width, and 0x80 turns on block mode, where
    // code 256 is CLEAR. Codes are put at 9 bits throughout, so a segment must stay short enough
    // that the decoder has not yet widened its codes.
    std::vector<uint8_t> file = {0x1F, 0x9D, flags};
    for (size_t s = 0; s < segments.size(); ++s) {
        testkit::LsbBitWriter bits;
        for (uint32_t code : segments[s]) bits.put(code, 9);
        auto bytes = bits.finish();
        // The last segment keeps its real length. Earlier ones round up: {'a', 256} is 18 bits, so
        // 3 bytes, and (3 + 8) / 9 * 9 pads it to 9, the size of eight codes.
        if (s + 1 < segments.size()) bytes.resize((bytes.size() + 8) / 9 * 9);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

TEST(ZArchive, HeaderBytesDecideOpenAndExtract) {
    struct Case {
        std::vector<uint8_t> file;
        std::string open_error;  // empty: opens
        std::string method;
        std::string extract_error;
    };
    // 0x90 is block mode plus width 16; with no codes after it, extraction still succeeds. Widths
    // 8 and 17 open and show up in the method, and are refused only at extraction. 0xB0 and 0xD0
    // add the bits 0x20 and 0x40, which already fail at open.
    const Case cases[] = {
        {{0x1F, 0x9D, 0x90}, "", "LZW:16", "ok"},
        {{0x1F, 0x9D, 0x88}, "", "LZW:8", "corrupt data: bad .Z data"},
        {{0x1F, 0x9D, 0x91}, "", "LZW:17", "corrupt data: bad .Z data"},
        {{0x1F, 0x9D, 0xB0}, "corrupt data: not a .Z stream", "", ""},
        {{0x1F, 0x9D, 0xD0}, "corrupt data: not a .Z stream", "", ""},
        {{0x1F, 0x9D}, "corrupt data: not a .Z stream", "", ""},
        {{0x1F, 0x8B, 0x90}, "corrupt data: not a .Z stream", "", ""},
    };
    for (const auto& c : cases) {
        auto archive = relic_test::open_bytes(relic::Kind::Compress, c.file);
        if (!c.open_error.empty()) {
            ASSERT_FALSE(archive);
            EXPECT_EQ(archive.error().display(), c.open_error);
            continue;
        }
        ASSERT_TRUE(archive);
        const auto& entry = (*archive)->entries()[0];
        EXPECT_EQ(entry.name, "data");
        EXPECT_EQ(entry.method, c.method);
        // The format stores no unpacked length, so size stays unset, while packed_size counts the
        // header bytes too.
        EXPECT_FALSE(entry.size);
        EXPECT_EQ(entry.packed_size, 3u);
        EXPECT_EQ((*archive)->info().format_name, "Z");
        EXPECT_EQ(extract_error(**archive), c.extract_error);
    }
}

TEST(ZArchive, HandMadeCodeStreams) {
    struct Case {
        const char* what;
        uint8_t flags;
        std::vector<std::vector<uint32_t>> segments;
        std::string result;  // the output, or the error
    };
    // In the first case 257 is the entry still being built: the previous string "a" plus its own
    // first byte, so "aa" follows "a". After 'a', 'b' only 257 ("ab") exists and 258 is pending,
    // so 259 is an error. Without block mode no code is reserved, and "ab" gets 256 instead.
    const Case cases[] = {
        {"a code used right after its definition", 0x90, {{'a', 257}}, "aaa"},
        {"two CLEARs in a row", 0x90, {{'a', 256}, {256}, {'b', 'c', 257}}, "abcbc"},
        {"257 right after CLEAR", 0x90, {{'a', 256}, {257}}, "corrupt data: bad .Z data"},
        {"a code not yet defined", 0x90, {{'a', 'b', 259}}, "corrupt data: bad .Z data"},
        {"without block mode 256 is a string", 0x10, {{'a', 'b', 256}}, "abab"},
        {"without block mode the first code must be a byte", 0x10, {{256}}, "corrupt data: bad .Z data"},
        {"a CLEAR at the end of the data", 0x90, {{'a', 256}, {}}, "a"},
    };
    for (const auto& c : cases) {
        auto archive = relic_test::open_bytes(relic::Kind::Compress, z_file(c.flags, c.segments));
        ASSERT_TRUE(archive) << c.what;
        auto out = relic_test::extract(**archive, 0);
        const std::string got = out.result ? std::string(out.bytes.begin(), out.bytes.end()) : out.result.error().display();
        EXPECT_EQ(got, c.result) << c.what;
    }
}

TEST(ZArchive, DecodesWhatCompressWritesAtEveryWidth) {
    TESTKIT_REQUIRE_TOOL("compress");
    testkit::TempDir dir;
    // Repetitive text grows the code width; random bytes after it fill the table so that the
    // tool clears it.
    auto source = testkit::text_bytes(600000, 5);
    const auto noise = testkit::random_bytes(200000, 6);
    source.insert(source.end(), noise.begin(), noise.end());
    // Text after the noise keeps the decoder going past the clear, with a table built anew.
    const auto text = testkit::text_bytes(100000, 8);
    source.insert(source.end(), text.begin(), text.end());
    testkit::write_file(dir / "in", source);
    // From 10 bits on: the tool's own decoder cannot read back what it writes with -b 9.
    for (int bits = 10; bits <= 16; ++bits) {
        const auto z = dir / ("in" + std::to_string(bits) + ".Z");
        auto made = testkit::run("compress -c -b " + std::to_string(bits) + " < " + testkit::sh_quote((dir / "in").string()) +
                                 " > " + testkit::sh_quote(z.string()));
        ASSERT_EQ(made.exit_code, 0) << made.err;
        auto archive = relic_test::open_bytes(relic::Kind::Compress, testkit::read_file(z));
        ASSERT_TRUE(archive);
        EXPECT_EQ((*archive)->entries()[0].method, "LZW:" + std::to_string(bits));
        auto out = relic_test::extract(**archive, 0);
        ASSERT_TRUE(out.result) << bits << ": " << out.result.error().display();
        // Sizes must agree first: std::mismatch below walks the whole output and reads as many
        // bytes from source.
        ASSERT_EQ(out.bytes.size(), source.size()) << bits;
        EXPECT_TRUE(out.bytes == source) << bits << " differs from byte "
                                         << std::mismatch(out.bytes.begin(), out.bytes.end(), source.begin()).first - out.bytes.begin();
    }
}

TEST(ZArchive, ReportsProgressInLargePiecesAndStopsWhenAsked) {
    TESTKIT_REQUIRE_TOOL("compress");
    testkit::TempDir dir;
    const auto source = testkit::text_bytes(1 << 20, 9);
    testkit::write_file(dir / "in", source);
    auto made = testkit::run("compress -c < " + testkit::sh_quote((dir / "in").string()));
    ASSERT_EQ(made.exit_code, 0);
    auto archive = relic_test::open_bytes(relic::Kind::Compress, testkit::bytes_of(made.out));
    ASSERT_TRUE(archive);
    codecs::io::VectorWriter sink;
    relic_test::StopAfter all(UINT64_MAX / 2);
    ASSERT_TRUE((*archive)->extract(0, std::nullopt, sink, all));
    ASSERT_GE(all.pieces.size(), 2u);
    // The last piece holds whatever is left and may be smaller, so the loop leaves it out.
    for (size_t i = 0; i + 1 < all.pieces.size(); ++i) EXPECT_GE(all.pieces[i], 262144u);
    EXPECT_EQ(all.seen, source.size());

    codecs::io::VectorWriter stopped;
    relic_test::StopAfter early(1);
    auto r = (*archive)->extract(0, std::nullopt, stopped, early);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Cancelled);
    // The first piece already passes the limit of 1, so extraction must end there without
    // reporting a second.
    EXPECT_EQ(early.pieces.size(), 1u);
}

}  // namespace
