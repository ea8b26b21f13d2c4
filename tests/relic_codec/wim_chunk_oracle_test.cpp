// WIM chunks compressed by wimlib decode to their input, as wimlib's own decoder finds.
#include <gtest/gtest.h>
#include <wimlib.h>

#include <memory>

#include "corpora.hpp"
#include "relic/codec/wim_chunk.hpp"

using relic_codec_test::corpora;

namespace {

// Packs generated corpora with wimlib, unpacks the result with wimlib and with
// decompress_wim_chunk, and compares both outputs with the input. The tests choose the method,
// window, size and level, and round_trip does one pass for each choice. Method pairs the number
// our decoder takes with wimlib's type for the same format, so the two must agree.
struct Method {
    const char* name;
    uint32_t number;
    wimlib_compression_type type;
};

// Compresses with wimlib (stored when it cannot shrink the chunk), decodes with us and with wimlib.
// Text of a few hundred bytes always shrinks, so those cases are sure to reach the decoder.
void round_trip(const Method& m, uint32_t chunk_bits, const std::vector<uint8_t>& data, unsigned level,
                bool must_shrink = false) {
    SCOPED_TRACE(testing::Message() << m.name << " chunk 2^" << chunk_bits << " size " << data.size() << " level "
                                    << level);
    // LZMS cases pass 15 bits with far larger data, so wimlib is sized by the data: 300000 bytes
    // get 300000, not 32768.
    const size_t chunk_size = std::max(size_t(1) << chunk_bits, data.size());
    wimlib_compressor* c = nullptr;
    ASSERT_EQ(wimlib_create_compressor(m.type, chunk_size, level, &c), 0);
    std::unique_ptr<wimlib_compressor, void (*)(wimlib_compressor*)> compressor(c, wimlib_free_compressor);
    std::vector<uint8_t> packed(data.size());
    // With room for one byte less than the input, wimlib returns 0 unless the chunk shrinks. A
    // single byte would leave no room at all, so it goes straight to the stored path.
    size_t packed_size = data.size() > 1 ? wimlib_compress(data.data(), data.size(), packed.data(), data.size() - 1, c) : 0;
    if (packed_size == 0) {
        packed = data;
        EXPECT_FALSE(must_shrink);
    } else {
        packed.resize(packed_size);
        wimlib_decompressor* d = nullptr;
        ASSERT_EQ(wimlib_create_decompressor(m.type, chunk_size, &d), 0);
        std::vector<uint8_t> theirs(data.size());
        EXPECT_EQ(wimlib_decompress(packed.data(), packed.size(), theirs.data(), theirs.size(), d), 0);
        wimlib_free_decompressor(d);
        EXPECT_TRUE(theirs == data);
    }
    // The filler makes bytes the decoder never wrote show up as a mismatch instead of passing for
    // zeros.
    std::vector<uint8_t> ours(data.size(), 0xCC);
    auto r = relic::codec::decompress_wim_chunk(m.number, chunk_bits, packed, ours);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(ours == data);
}

bool is_text(const relic_codec_test::Corpus& c) { return std::string(c.name) == "text"; }

const Method XPRESS = {"XPRESS", 1, WIMLIB_COMPRESSION_TYPE_XPRESS};
const Method LZX = {"LZX", 2, WIMLIB_COMPRESSION_TYPE_LZX};
const Method LZMS = {"LZMS", 3, WIMLIB_COMPRESSION_TYPE_LZMS};

}  // namespace

TEST(WimChunkOracle, Xpress) {
    for (const auto& corpus : corpora()) {
        for (size_t size : {1u, 300u, 4096u, 40000u, 65536u}) {
            // An XPRESS chunk begins with 256 bytes of code lengths, which leaves a 300-byte text
            // only 43 for its stream, so shrinking is demanded from 4096 up.
            round_trip(XPRESS, 16, corpus.make(size), 50, is_text(corpus) && size >= 4096);
        }
        round_trip(XPRESS, 16, corpus.make(65536), 100);
    }
}

// One case per window size, so that the large windows run side by side.
class WimChunkLzxOracle : public testing::TestWithParam<uint32_t> {};

TEST_P(WimChunkLzxOracle, Corpora) {
    const uint32_t bits = GetParam();
    for (const auto& corpus : corpora()) {
        const size_t full = size_t(1) << bits;
        round_trip(LZX, bits, corpus.make(full), 50, is_text(corpus));
        round_trip(LZX, bits, corpus.make(full / 3 + 7), 50);
    }
    if (bits == 15) {
        for (const auto& corpus : corpora()) round_trip(LZX, 15, corpus.make(32768), 100);
    }
}

// Range excludes its end, so the windows run from 2^15 to 2^21.
INSTANTIATE_TEST_SUITE_P(Windows, WimChunkLzxOracle, testing::Range(15u, 22u));

TEST(WimChunkOracle, LzmsFromOneByteToMegabytes) {
    for (const auto& corpus : corpora()) {
        for (size_t size : {1u, 2u, 17u, 18u, 100u, 5000u, 32768u, 65536u, 300000u}) {
            round_trip(LZMS, 15, corpus.make(size), 50, is_text(corpus) && size >= 300);
        }
    }
    round_trip(LZMS, 15, relic_codec_test::x86_code(3 << 20), 50);
    round_trip(LZMS, 15, relic_codec_test::pcm_samples(2 << 20), 50);
}
