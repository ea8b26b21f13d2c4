// LZX cabinets from the test-side encoder: cabextract must extract each to the original before
// the cabinet reader's output is compared, over every window size and text and x86 data.
#include <gtest/gtest.h>

#include "corpora.hpp"
#include "lzx_encoder.hpp"
#include "one_file_cabinet.hpp"
#include "relic/open.hpp"
#include "testkit.hpp"

namespace {

// Compresses generated buffers, wraps the frames in a cabinet file in a temporary directory and
// decodes that file twice, through an external tool's standard output and through the library's
// archive reader. The ASSERT checks return from the test, so a failure in one case also skips the
// cases after it, while a failed EXPECT lets the loop go on.
TEST(LzxCabinets, EncoderOutputThatCabextractAcceptsDecodes) {
    TESTKIT_REQUIRE_TOOL("cabextract");
    testkit::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        unsigned window_bits;
    };
    const Case cases[] = {
        {"text 2^15", testkit::text_bytes(200000, 1), 15},
        {"x86 2^16", relic_codec_test::x86_code(150000), 16},
        {"random 2^17", testkit::random_bytes(40000, 2), 17},
        {"text 2^18", testkit::text_bytes(100000, 4), 18},
        {"text 2^21", testkit::text_bytes(300000, 3), 21},
        {"short 2^19", testkit::text_bytes(1000, 5), 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::lzx::Encoder encoder(c.window_bits);
        relic_codec_test::Encoded e;
        e.blocks = encoder.encode(c.data);
        // One size per encoded block, in the same order, because the cabinet builder pairs them by
        // index. The last may be short: with 32768-byte frames, 200000 bytes give six full sizes
        // and one of 3392.
        for (size_t at = 0; at < c.data.size(); at += testkit::lzx::FRAME)
            e.sizes.push_back(uint32_t(std::min(c.data.size() - at, testkit::lzx::FRAME)));
        const auto cab = dir / "l.cab";
        // The low byte 3 selects LZX and the high byte carries the window bits, so 15 gives 0x0F03
        // and 21 gives 0x1503.
        testkit::write_file(cab, relic_codec_test::one_file_cabinet(e, uint16_t(3 | c.window_bits << 8), uint32_t(c.data.size())));
        auto r = testkit::run("cabextract -q -p " + testkit::sh_quote(cab.string()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(std::vector<uint8_t>(r.out.begin(), r.out.end()) == c.data) << "cabextract differs";

        auto archive = relic::open(relic::Kind::Cab, std::make_unique<codecs::io::OwnedMemoryReader>(testkit::read_file(cab)));
        ASSERT_TRUE(archive) << archive.error().display();
        EXPECT_EQ((*archive)->entries()[0].method, "LZX:" + std::to_string(c.window_bits));
        codecs::io::VectorWriter out;
        relic::GoOn go;
        auto n = (*archive)->extract(0, std::nullopt, out, go);
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_TRUE(out.bytes == c.data);
    }
}

}  // namespace
