/*
 * Tests Base64 reading at two levels. The streaming decoder is fed text in pieces and judged by
 * its output and its final state; the archive built over it presents the decoded bytes as a single
 * entry named "data". Opening also has to decide whether a text is Base64 at all, so some tests
 * concern what gets refused. A text can open and still fail to extract when it ends inside a
 * group.
 */
#include <gtest/gtest.h>

#include "relic/base64/base64.hpp"
#include "testkit.hpp"
#include "text_support.hpp"

namespace {

using relic::base64::DecodeState;
using testkit::bytes_of;

struct Decoded {
    std::vector<uint8_t> bytes;
    DecodeState state;
};

// The state is read only after finish, since until then the decoder cannot know that no more text
// follows. Bytes from all chunks collect in one buffer.
Decoded decode_chunks(const std::vector<std::string>& chunks) {
    relic::base64::Decoder decoder;
    Decoded d;
    for (const auto& chunk : chunks) decoder.feed(bytes_of(chunk), d.bytes);
    decoder.finish(d.bytes);
    d.state = decoder.state();
    return d;
}

TEST(Base64Decoder, EndsAsTheTextEnds) {
    struct Case {
        std::string text;
        std::vector<uint8_t> bytes;
        DecodeState state;
    };
    // Three characters carry 18 bits, so "QUI" still yields two whole bytes, but its group lacks a
    // fourth character and counts as truncated. A lone "Q" has only 6 bits and yields nothing.
    // Tab, line breaks, space and 0xA0 are skipped, even between two padding signs, while a form
    // feed is invalid.
    const Case cases[] = {
        {"QQ==", {0x41}, DecodeState::Padded},
        {"QUI=", {0x41, 0x42}, DecodeState::Padded},
        {"QUJD", {0x41, 0x42, 0x43}, DecodeState::Ended},
        {"QUI", {0x41, 0x42}, DecodeState::Truncated},
        {"QQ=", {0x41}, DecodeState::Truncated},
        {"QQ=x", {0x41}, DecodeState::Invalid},
        {"Q===", {}, DecodeState::Invalid},
        {"QUJD\x0cRA==", {0x41, 0x42, 0x43}, DecodeState::Invalid},  // form feed
        {"QU\tJ\r\nD \xa0RA==", {0x41, 0x42, 0x43, 0x44}, DecodeState::Padded},
        {"QQ= \n=", {0x41}, DecodeState::Padded},
        {"QQ==QUJD", {0x41}, DecodeState::Padded},  // nothing is read past the padding
    };
    for (const auto& c : cases) {
        auto d = decode_chunks({c.text});
        EXPECT_EQ(d.bytes, c.bytes) << c.text;
        EXPECT_EQ(d.state, c.state) << c.text;
    }
}

TEST(Base64Decoder, ChunkBoundariesDoNotMatter) {
    const std::string text = "SGVsbG8sIHdvcmxkIQ==";  // "Hello, world!"
    const auto whole = decode_chunks({text});
    ASSERT_EQ(std::string(whole.bytes.begin(), whole.bytes.end()), "Hello, world!");
    // Cuts the 20 characters into three pieces at every pair a <= b, 231 splits in all. Empty
    // pieces are included, and so are cuts inside a group and between the two padding signs.
    for (size_t a = 0; a <= text.size(); ++a)
        for (size_t b = a; b <= text.size(); ++b) {
            auto split = decode_chunks({text.substr(0, a), text.substr(a, b - a), text.substr(b)});
            EXPECT_EQ(split.bytes, whole.bytes) << a << "," << b;
            EXPECT_EQ(split.state, DecodeState::Padded);
        }
}

TEST(Base64Archive, OpensOnlyWhatLooksLikeBase64) {
    // Letters and spaces only, so no single byte gives it away as something other than Base64; the
    // test for prose has to refuse it.
    const std::string prose_words = "The quick brown fox jumps over the lazy dog and runs far away ";
    std::string prose;
    while (prose.size() < 5000) prose += prose_words;
    const std::string refused[] = {
        "", "QQ=x", "Zm9v\x01YmFy", prose, "   \n\t ", "QUJDQUJDQUJD@",
    };
    for (const auto& text : refused) {
        auto r = relic_test::open_bytes(relic::Kind::Base64, bytes_of(text));
        ASSERT_FALSE(r) << text.substr(0, 20);
        EXPECT_EQ(r.error().display(), "corrupt data: not Base64 text") << text.substr(0, 20);
    }
    // A long first word passes the prose test.
    EXPECT_TRUE(relic_test::open_bytes(relic::Kind::Base64, bytes_of("QUJDQUJDQUJDQUJDQUJD QUJD")));
}

TEST(Base64Archive, ListsAndExtractsTheDecodedBytes) {
    struct Case {
        std::string text;
        std::string data;
    };
    const Case cases[] = {
        {"QUJDRA=x", "ABCD"},  // stops at the invalid byte, keeping what came before
        {"QUJD\nRA==\n", "ABCD"},
        {"QQ==\x01", "A"},  // nothing past the padding is looked at
    };
    for (const auto& c : cases) {
        auto archive = relic_test::open_bytes(relic::Kind::Base64, bytes_of(c.text));
        ASSERT_TRUE(archive) << c.text;
        const auto& info = (*archive)->info();
        EXPECT_EQ(info.format_name, "Base64");
        // The physical size counts the whole text, including what follows the padding or the
        // invalid byte.
        EXPECT_EQ(info.physical_size, c.text.size());
        ASSERT_EQ((*archive)->entries().size(), 1u);
        EXPECT_EQ((*archive)->entries()[0].name, "data");
        // The listed size is that of the decoded bytes and is known before any extraction.
        EXPECT_EQ((*archive)->entries()[0].size, c.data.size());
        auto out = relic_test::extract(**archive, 0);
        ASSERT_TRUE(out.result) << c.text << ": " << out.result.error().display();
        EXPECT_EQ(*out.result, c.data.size());
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), c.data);
        auto past = relic_test::extract(**archive, 1);
        ASSERT_FALSE(past.result);
        EXPECT_EQ(past.result.error().display(), "unsupported: item index 1 out of range");
    }
}

TEST(Base64Archive, AStreamEndingInsideAGroupFailsToExtract) {
    // "QUJD" is a complete group and "RAB" is not, so opening accepts the text and the error waits
    // for extraction.
    auto archive = relic_test::open_bytes(relic::Kind::Base64, bytes_of("QUJDRAB"));
    ASSERT_TRUE(archive);
    auto out = relic_test::extract(**archive, 0);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().display(), "corrupt data: unexpected end of Base64 data");
}

TEST(Base64Archive, ReadsWhatCoreutilsWritesAndStopsWhenAsked) {
    TESTKIT_REQUIRE_TOOL("base64");
    testkit::TempDir dir;
    // At 76 characters a line the encoded text is full of line breaks, most of which do not fall
    // on the bounds of a large read.
    const auto source = testkit::random_bytes(700000, 7);
    testkit::write_file(dir / "in.bin", source);
    auto made = testkit::run("base64 -w 76 " + testkit::sh_quote((dir / "in.bin").string()) + " > " +
                             testkit::sh_quote((dir / "in.b64").string()));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto archive = relic_test::open_bytes(relic::Kind::Base64, testkit::read_file(dir / "in.b64"));
    ASSERT_TRUE(archive);
    EXPECT_EQ((*archive)->entries()[0].size, source.size());
    auto out = relic_test::extract(**archive, 0);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.bytes, source);

    codecs::io::VectorWriter sink;
    // 300000 is less than half of the 700000 bytes, so the stop must take effect in the middle of
    // the stream.
    relic_test::StopAfter stop(300000);
    auto r = (*archive)->extract(0, std::nullopt, sink, stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Cancelled);
}

}  // namespace
