// Streams compressed in pieces on worker threads: the Deflate pieces joined into one gzip member
// (decompressed by gzip itself, which checks the CRC and length), and the ordering and failure rules of the piece pool underneath.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "codecs/encoder.hpp"
#include "codecs/ordered_pieces.hpp"
#include "testkit.hpp"

namespace {

using codecs::detail::CompressedPiece;
using codecs::detail::OrderedPieces;

// Small pieces, so that one input makes hundreds of them and the joins fall on every bit position
// within a byte; inputs that compress well, not at all, and to almost nothing.
TEST(ParallelGzip, PiecesJoinIntoOneMemberGzipAccepts) {
    TESTKIT_REQUIRE_TOOL("gzip");
    testkit::TempDir dir;
    struct Input {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Input inputs[] = {
        {"empty", {}},
        {"text", testkit::text_bytes(250000, 3)},
        {"random", testkit::random_bytes(150000, 4)},
        {"zeros", std::vector<uint8_t>(100000, 0)},
    };
    for (const auto& input : inputs) {
        for (int level : {0, 1, 6, 9}) {
            for (size_t piece : {size_t(1000), size_t(65536)}) {
                const std::string label = std::string(input.name) + " level " + std::to_string(level) + " piece " +
                                          std::to_string(piece);
                codecs::io::VectorWriter out;
                auto encoder = codecs::make_gzip_encoder(out, level, {}, 3, piece);
                ASSERT_TRUE(encoder) << label;
                // Written in uneven steps, so pieces do not line up with the writes.
                std::span<const uint8_t> rest(input.bytes);
                for (size_t step = 777; !rest.empty(); step = step * 3 % 10007 + 1) {
                    const size_t n = std::min(step, rest.size());
                    ASSERT_TRUE((*encoder)->write(rest.first(n))) << label;
                    rest = rest.subspan(n);
                }
                ASSERT_TRUE((*encoder)->finish()) << label;
                testkit::write_file(dir / "out.gz", out.bytes);
                auto back = testkit::run("gzip -dc " + testkit::sh_quote((dir / "out.gz").string()));
                ASSERT_EQ(back.exit_code, 0) << label << "\n" << back.err;
                EXPECT_TRUE(back.out == std::string(input.bytes.begin(), input.bytes.end())) << label;
            }
        }
    }
}

// Each piece's output is its first input byte and its length; the compressor sleeps longer for
// every fourth call, so pieces finish out of order. A piece whose first byte is `failing_byte` fails:
// chosen by its content, not by the call, since the workers take pieces in no fixed order.
OrderedPieces::Compress tagging(std::atomic<int>& calls, int failing_byte = -1) {
    return [&calls, failing_byte](std::span<const uint8_t> piece, bool last,
                                  std::vector<uint8_t> reuse) -> codecs::Result<CompressedPiece> {
        const int n = calls.fetch_add(1);
        if (!piece.empty() && piece[0] == failing_byte) return codecs::fail(codecs::Error::corrupt("piece failed"));
        std::this_thread::sleep_for(std::chrono::microseconds(n % 4 == 0 ? 2000 : 0));
        CompressedPiece out;
        out.bytes = std::move(reuse);
        out.bytes.push_back(piece.empty() ? 0xEE : piece[0]);
        out.bytes.push_back(uint8_t(piece.size()));
        out.bytes.push_back(last ? 1 : 0);
        out.input_size = piece.size();
        return out;
    };
}

TEST(OrderedPieces, OutputsFollowTheInputOrderWithOnlyTheLastPieceMarkedLast) {
    std::atomic<int> calls{0};
    std::vector<uint8_t> written;
    OrderedPieces pieces(4, 8, 10, tagging(calls), [&](const CompressedPiece& p) -> codecs::io::IoResult<void> {
        written.insert(written.end(), p.bytes.begin(), p.bytes.end());
        return {};
    });
    std::vector<uint8_t> input(255);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i);
    ASSERT_TRUE(pieces.write(std::span(input).first(100)));
    ASSERT_TRUE(pieces.write(std::span(input).subspan(100)));
    ASSERT_TRUE(pieces.finish());
    std::vector<uint8_t> expected;
    for (size_t start = 0; start < input.size(); start += 10) {
        const size_t n = std::min<size_t>(10, input.size() - start);
        expected.insert(expected.end(), {uint8_t(start), uint8_t(n), uint8_t(start + n == input.size())});
    }
    EXPECT_EQ(written, expected);
}

TEST(OrderedPieces, AnInputOfWholePiecesEndsWithThoseNotAnEmptyOne) {
    std::atomic<int> calls{0};
    std::vector<uint8_t> written;
    OrderedPieces pieces(2, 4, 10, tagging(calls), [&](const CompressedPiece& p) -> codecs::io::IoResult<void> {
        written.insert(written.end(), p.bytes.begin(), p.bytes.end());
        return {};
    });
    ASSERT_TRUE(pieces.write(std::vector<uint8_t>(20, 7)));
    ASSERT_TRUE(pieces.finish());
    EXPECT_EQ(written, (std::vector<uint8_t>{7, 10, 0, 7, 10, 1}));
}

// A failing piece or a failing output stops the stream with that error; later pieces are not
// written, and the pool winds down with pieces still queued. The third piece (bytes 2) fails, so at
// most the two before it are written.
TEST(OrderedPieces, TheFirstFailureStopsTheStream) {
    for (const bool failing_output : {false, true}) {
        std::atomic<int> calls{0};
        int emitted = 0;
        OrderedPieces pieces(3, 6, 10, tagging(calls, failing_output ? -1 : 2),
                             [&](const CompressedPiece&) -> codecs::io::IoResult<void> {
                                 if (failing_output && emitted == 1)
                                     return codecs::io::io_fail(codecs::io::IoKind::Other, "disk full");
                                 ++emitted;
                                 return {};
                             });
        codecs::io::IoResult<void> result;
        for (int i = 0; i < 100 && result; ++i) result = pieces.write(std::vector<uint8_t>(10, uint8_t(i)));
        if (result) result = pieces.finish();
        ASSERT_FALSE(result) << "failing output " << failing_output;
        EXPECT_NE(result.error().display().find(failing_output ? "disk full" : "piece failed"), std::string::npos)
            << result.error().display();
        EXPECT_LE(emitted, failing_output ? 1 : 2);
    }
}

}  // namespace
