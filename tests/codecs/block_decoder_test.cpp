// One block decoder over a run of blocks, as a file-system image feeds it: good, damaged, cut and
// oversized blocks in any order, each judged on its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "codec_test_support.hpp"
#include "codecs/block_decoder.hpp"
#include "testkit.hpp"

namespace {

using codecs::Method;

class BlockDecoding : public testing::TestWithParam<Method> {};

TEST_P(BlockDecoding, EachBlockIsDecodedAloneWhateverCameBefore) {
    const auto first = testkit::text_bytes(100'000, 1), second = testkit::text_bytes(7'000, 5);
    // A small dictionary and level, as an image's maker uses for its blocks.
    codecs::EncoderOptions options;
    options.level = 1;
    options.dictionary = 128u << 10;
    const auto packed_first = codecs_test::encode_all(GetParam(), first, options).bytes;
    const auto packed_second = codecs_test::encode_all(GetParam(), second, options).bytes;
    auto damaged = packed_first;
    damaged[damaged.size() / 2] ^= 0x55;
    const auto cut = std::vector<uint8_t>(packed_first.begin(), packed_first.end() - 9);

    auto decoder = codecs::BlockDecoder::create(GetParam(), {});
    ASSERT_TRUE(decoder) << decoder.error().display();
    std::vector<uint8_t> out(first.size());
    auto decode = [&](const std::vector<uint8_t>& packed, size_t room) {
        return (*decoder)->decode(packed, std::span<uint8_t>(out).first(room));
    };
    auto expect_decoded = [&](const std::vector<uint8_t>& packed, const std::vector<uint8_t>& want) {
        auto n = decode(packed, out.size());
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + ptrdiff_t(*n)), want);
    };

    expect_decoded(packed_first, first);  // exactly as large as the buffer
    EXPECT_FALSE(decode(damaged, out.size()));
    expect_decoded(packed_second, second);
    auto short_input = decode(cut, out.size());
    ASSERT_FALSE(short_input);
    EXPECT_EQ(short_input.error().kind(), codecs::Error::Kind::UnexpectedEnd);
    auto too_large = decode(packed_first, first.size() - 1);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().text(), "block larger than expected");
    expect_decoded(packed_first, first);
}

INSTANTIATE_TEST_SUITE_P(Methods, BlockDecoding, testing::Values(Method::Xz, Method::Zstd),
                         [](const auto& info) { return codecs_test::test_name(info.param); });

// Streams of several blocks under each integrity check, made by xz: each block's check is verified,
// the second block's as well as the first, whichever of liblzma and the decoder itself checks it.
TEST(BlockDecoding, XzBlocksAreCheckedUnderEveryCheckType) {
    TESTKIT_REQUIRE_TOOL("xz");
    testkit::TempDir tmp;
    const auto text = testkit::text_bytes(100'000, 3);
    testkit::write_file(tmp / "t", text);
    auto decoder = codecs::BlockDecoder::create(Method::Xz, {});
    ASSERT_TRUE(decoder);
    std::vector<uint8_t> out(text.size());
    const struct {
        const char* check;
        size_t size;
    } cases[] = {{"crc32", 4}, {"crc64", 8}, {"sha256", 32}, {"none", 0}};
    for (const auto& c : cases) {
        const auto xz = tmp / (std::string("t.") + c.check + ".xz");
        testkit::run_ok("xz -k -c --check=" + std::string(c.check) + " --block-size=30000 " + testkit::sh_quote((tmp / "t").string()) +
                        " > " + testkit::sh_quote(xz.string()));
        auto packed = testkit::read_file(xz);
        auto n = (*decoder)->decode(packed, out);
        ASSERT_TRUE(n) << c.check << ": " << n.error().display();
        EXPECT_EQ(*n, text.size()) << c.check;
        EXPECT_EQ(out, text) << c.check;
        if (c.size == 0) continue;

        // xz --robot: "block", stream, block in stream, block in file, compressed offset, uncompressed
        // offset, total size, ...; a block's check is its last bytes.
        auto listing = testkit::run("xz -lvv --robot " + testkit::sh_quote(xz.string()));
        std::istringstream lines(listing.out);
        std::string line;
        std::vector<std::vector<std::string>> blocks;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::vector<std::string> row;
            for (std::string f; std::getline(fields, f, '\t');) row.push_back(f);
            if (!row.empty() && row[0] == "block") blocks.push_back(row);
        }
        ASSERT_GE(blocks.size(), 3u) << c.check;
        const size_t check_at = std::stoul(blocks[1][4]) + std::stoul(blocks[1][6]) - c.size;
        packed[check_at] ^= 0x01;
        EXPECT_FALSE((*decoder)->decode(packed, out)) << c.check;
        packed[check_at] ^= 0x01;
        EXPECT_TRUE((*decoder)->decode(packed, out)) << c.check;
    }
}

TEST(BlockDecoding, OnlyXzAndZstdHaveOne) {
    auto lzma = codecs::BlockDecoder::create(Method::Lzma, {});
    ASSERT_FALSE(lzma);
    EXPECT_EQ(lzma.error().kind(), codecs::Error::Kind::Unsupported);
}

}  // namespace
