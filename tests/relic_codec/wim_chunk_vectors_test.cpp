// Hand-built WIM chunks: the dispatcher's choices and XPRESS Huffman's corners.
#include <gtest/gtest.h>

#include "codecs/bytes.hpp"
#include "relic/codec/wim_chunk.hpp"
#include "relic/codec/xpress.hpp"

using relic::codec::decompress_wim_chunk;

namespace {

// An XPRESS chunk: code lengths by symbol, then the bit stream words and interleaved bytes as given.
std::vector<uint8_t> xpress_chunk(std::initializer_list<std::pair<uint32_t, uint8_t>> lengths,
                                  std::vector<uint8_t> stream) {
    std::vector<uint8_t> chunk(256, 0);
    for (auto [symbol, len] : lengths) chunk[symbol / 2] |= uint8_t(symbol % 2 ? len << 4 : len);
    chunk.insert(chunk.end(), stream.begin(), stream.end());
    return chunk;
}

std::string decode_text(const std::vector<uint8_t>& chunk, size_t size) {
    std::vector<uint8_t> out(size);
    auto r = relic::codec::xpress::decode(chunk, out);
    if (!r) return "error: " + r.error().display();
    return std::string(out.begin(), out.end());
}

}  // namespace

TEST(WimChunk, DispatchByMethodAndSize) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (uint32_t method : {0u, 1u, 2u, 3u, 7u}) {
        std::vector<uint8_t> out(10);
        ASSERT_TRUE(decompress_wim_chunk(method, 15, bytes, out)) << method;
        EXPECT_EQ(out, bytes) << method;
    }
    struct Case {
        uint32_t method, chunk_bits;
        const char* error;
    };
    for (auto c : {Case{0, 15, "corrupt data: WIM chunk size mismatch"}, Case{7, 15, "unsupported: WIM method 7"},
                   Case{2, 22, "unsupported: LZX window 2^22"}}) {
        std::vector<uint8_t> out(12);
        auto r = decompress_wim_chunk(c.method, c.chunk_bits, bytes, out);
        ASSERT_FALSE(r) << c.method;
        EXPECT_EQ(r.error().display(), c.error);
    }
}

TEST(WimChunk, XpressMatchLengthsAndOffsets) {
    // Codes: symbol 0x11F (length field 15, one offset bit) '0', 'a' '10', 'b' '11'. "ab", then the
    // match with its extra length byte and offset bit 0 (offset 2).
    auto long_match = [](std::vector<uint8_t> extra) {
        std::vector<uint8_t> stream = {0x00, 0xB0, 0x00, 0x00};  // bits 10 11 0 0
        stream.insert(stream.end(), extra.begin(), extra.end());
        return xpress_chunk({{0x11F, 1}, {'a', 2}, {'b', 2}}, stream);
    };
    std::string ab10;
    for (int i = 0; i < 10; ++i) ab10 += "ab";
    EXPECT_EQ(decode_text(long_match({0}), 20), ab10);  // 15 + 0 + 3 = 18 copied
    std::string ab = "ab";
    for (int i = 0; i < 259; ++i) ab += "ab"[i % 2];
    EXPECT_EQ(decode_text(long_match({255, 0x00, 0x01}), 261), ab);  // 256 + 3 copied

    // Symbol 256 (length 3, no offset bits) repeats the previous byte: 'a' '0', match '1'.
    auto repeat = xpress_chunk({{256, 1}, {'a', 1}}, {0x00, 0x40, 0x00, 0x00});
    EXPECT_EQ(decode_text(repeat, 4), "aaaa");
    EXPECT_EQ(decode_text(repeat, 3), "error: corrupt data: bad XPRESS data");  // past the end

    auto first_match = xpress_chunk({{256, 1}, {'a', 1}}, {0x00, 0x80, 0x00, 0x00});
    EXPECT_EQ(decode_text(first_match, 4), "error: corrupt data: bad XPRESS data");  // before the start
}

TEST(WimChunk, XpressMalformedInput) {
    EXPECT_EQ(decode_text(std::vector<uint8_t>(259, 0x11), 10), "error: corrupt data: bad XPRESS data");
    EXPECT_EQ(decode_text(std::vector<uint8_t>(300, 0), 10), "error: corrupt data: bad XPRESS data");
    // Over-subscribed: three 1-bit codes.
    EXPECT_EQ(decode_text(xpress_chunk({{0, 1}, {1, 1}, {2, 1}}, {0, 0, 0, 0}), 4),
              "error: corrupt data: bad XPRESS data");
    // Seventeen 1-bit literals need a third word, which is missing.
    auto literals = xpress_chunk({{'a', 1}, {'b', 1}}, {0, 0, 0, 0});
    EXPECT_EQ(decode_text(literals, 16), std::string(16, 'a'));
    EXPECT_EQ(decode_text(literals, 20), "error: corrupt data: bad XPRESS data");
    // A long match whose length byte is missing.
    EXPECT_EQ(decode_text(xpress_chunk({{0x11F, 1}, {'a', 2}, {'b', 2}}, {0x00, 0xB0, 0x00, 0x00}), 20),
              "error: corrupt data: bad XPRESS data");
}
