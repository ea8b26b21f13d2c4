// One block decoder over a run of blocks, as a file-system image feeds it: good, damaged, cut and
// oversized blocks in any order, each judged on its own.
#include <gtest/gtest.h>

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

TEST(BlockDecoding, OnlyXzAndZstdHaveOne) {
    auto lzma = codecs::BlockDecoder::create(Method::Lzma, {});
    ASSERT_FALSE(lzma);
    EXPECT_EQ(lzma.error().kind(), codecs::Error::Kind::Unsupported);
}

}  // namespace
