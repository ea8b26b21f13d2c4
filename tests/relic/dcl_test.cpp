/*
 * Checks the PKWARE DCL decoder against hand-built streams, a test encoder and, where installed,
 * dynamite and libstorm. Most tests build a stream with DclWriter, pass it through decode()
 * together with the size it should unpack to, and compare both the error text and the bytes that
 * reached the sink. Keeping those bytes even after a failure lets the tests pin down how much
 * output a broken stream may leave behind. The code tables are checked on their own, because
 * DclWriter encodes with the decoder's tables and a wrong table could cancel out in a round trip.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dcl_writer.hpp"
#include "relic/is3/dcl.hpp"
#include "testkit.hpp"

namespace {

using dcl_test::DclWriter;

// Result and output are kept apart because a failed decode can still have written bytes, and the
// tests check how many.
struct DclDecoded {
    relic::Result<uint64_t> result;
    std::vector<uint8_t> written;
};

// Stops once more than a byte count has been reported.
class StopAfter final : public relic::Progress {
public:
    explicit StopAfter(uint64_t bytes) : left_(bytes) {}
    bool keep_going() override { return true; }
    // The budget may be used up exactly: with 4096 left, a report of 4096 passes and leaves 0, and
    // the next report above 0 is refused. Comparing first keeps the unsigned subtraction from
    // wrapping.
    bool advance(uint64_t bytes) override {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }

private:
    uint64_t left_;
};

DclDecoded decode(const std::vector<uint8_t>& stream, uint64_t expected, relic::Progress* progress = nullptr) {
    codecs::io::MemoryReader input(stream);
    codecs::io::VectorWriter sink;
    relic::GoOn go_on;
    auto result = relic::is3::decode_dcl(input, expected, sink, progress ? *progress : go_on);
    return {std::move(result), std::move(sink.bytes)};
}

std::string error_of(const DclDecoded& d) { return d.result ? "ok" : d.result.error().display(); }

// The libstorm wrapper beside this suite's sources; empty when python3 or libstorm is missing.
std::string storm_command() {
    if (!testkit::have_tool("python3")) return {};
    const auto script = testkit::repo_fixture("../relic/storm_dcl.py");
    // Loading the library is tried in a separate run, so that a machine without it gives an empty
    // command, which callers test for, and not a failure in the middle of a test.
    if (testkit::run("python3 -c 'import ctypes; ctypes.CDLL(\"libstorm.so.9\")'").exit_code != 0) return {};
    return "python3 " + testkit::sh_quote(script.string());
}

std::string q(const std::filesystem::path& p) { return testkit::sh_quote(p.string()); }

TEST(DclCodes, FixedCodesHaveTheFormatsShape) {
    const auto& lit = relic::is3::dcl_literal_code();
    // counts[n] is the number of codes n bits long: one of 4 bits, eleven of 5 and so on, 256 in
    // all. Symbols are listed from the shortest code up, so the space has the 4-bit code and the
    // next eleven symbols the 5-bit ones.
    const std::array<uint16_t, 14> lit_counts = {0, 0, 0, 0, 1, 11, 20, 21, 16, 7, 5, 10, 91, 74};
    EXPECT_EQ(lit.counts, lit_counts);
    ASSERT_EQ(lit.symbols.size(), 256u);
    EXPECT_EQ(lit.symbols[0], ' ');
    const std::string five_bit = "Eaeilnorstu";
    for (size_t i = 0; i < five_bit.size(); ++i) EXPECT_EQ(lit.symbols[1 + i], uint8_t(five_bit[i]));

    const auto& len = relic::is3::dcl_length_code();
    const std::array<uint16_t, 14> len_counts = {0, 0, 1, 3, 3, 4, 3, 2, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(len.counts, len_counts);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(len.symbols[i], i);

    const auto& dist = relic::is3::dcl_distance_code();
    const std::array<uint16_t, 14> dist_counts = {0, 0, 1, 0, 2, 4, 15, 26, 16, 0, 0, 0, 0, 0};
    EXPECT_EQ(dist.counts, dist_counts);
    ASSERT_EQ(dist.symbols.size(), 64u);
}

// Streams from the test encoder, in both literal modes and every dictionary size, decode to their
// input; libstorm's decoder agrees on all of them, dynamite (binary mode only) on the binary ones.
TEST(DclDecode, AgreesWithDynamiteAndLibstormOnEncodedStreams) {
    // The inputs stress different tokens. In "runs" one literal is followed by matches at distance
    // 0 that overlap their own output: 17 of the longest length, 518, and one of 193 make up the
    // other 8999 bytes.
    const std::map<std::string, std::vector<uint8_t>> inputs = {
        {"text", testkit::text_bytes(12000, 7)},
        {"random", testkit::random_bytes(5000, 8)},
        {"runs", std::vector<uint8_t>(9000, 'z')},
    };
    const bool dynamite = testkit::have_tool("dynamite");
    const std::string storm = storm_command();
    testkit::TempDir dir;
    std::string storm_files;
    // The pointers refer to values in the const map above, which outlives them. Files and expected
    // data are collected here so that one run of the wrapper handles all 18 streams.
    std::vector<std::pair<std::string, const std::vector<uint8_t>*>> storm_outputs;
    for (uint8_t mode : {0, 1}) {
        for (uint8_t dict : {4, 5, 6}) {
            for (const auto& [name, data] : inputs) {
                const std::string label = name + " mode " + std::to_string(mode) + " dict " + std::to_string(dict);
                SCOPED_TRACE(label);
                auto stream = DclWriter::encode(data, mode, dict);
                auto ours = decode(stream, data.size());
                ASSERT_EQ(error_of(ours), "ok");
                EXPECT_EQ(*ours.result, data.size());
                EXPECT_EQ(ours.written, data);
                const std::string base = name + std::to_string(mode) + std::to_string(dict);
                testkit::write_file(dir / (base + ".dcl"), stream);
                storm_files += " " + q(dir / (base + ".dcl")) + " " + q(dir / (base + ".storm"));
                storm_outputs.emplace_back(base, &data);
                if (!dynamite || mode != 0) continue;
                auto r = testkit::run("dynamite " + q(dir / (base + ".dcl")) + " " + q(dir / "out"));
                ASSERT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(testkit::read_file(dir / "out"), data);
            }
        }
    }
    // Without libstorm the test still passes on the checks made in the loop; it is not reported as
    // skipped.
    if (storm.empty()) return;
    auto r = testkit::run(storm + " explode" + storm_files);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const auto& [base, data] : storm_outputs) EXPECT_EQ(testkit::read_file(dir / (base + ".storm")), *data) << base;
}

TEST(DclDecode, DecodesLibstormImplodeStreams) {
    const std::string storm = storm_command();
    if (storm.empty()) GTEST_SKIP() << "python3 with libstorm missing";
    testkit::TempDir dir;
    auto mixed = testkit::text_bytes(30000, 21);
    auto noise = testkit::random_bytes(6000, 22);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 3000, 'q');
    testkit::write_file(dir / "in", mixed);
    std::string jobs;
    std::vector<std::string> outputs;
    for (int mode : {0, 1}) {
        // The wrapper takes the dictionary as a size in bytes; 1024, 2048 and 4096 match the
        // header values 4, 5 and 6.
        for (int dict : {1024, 2048, 4096}) {
            outputs.push_back(std::to_string(mode) + "_" + std::to_string(dict) + ".dcl");
            jobs += " " + std::to_string(mode) + " " + std::to_string(dict) + " " + q(dir / "in") + " " +
                    q(dir / outputs.back());
        }
    }
    auto r = testkit::run(storm + " implode" + jobs);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const auto& name : outputs) {
        auto d = decode(testkit::read_file(dir / name), mixed.size());
        ASSERT_EQ(error_of(d), "ok") << name;
        EXPECT_EQ(d.written, mixed) << name;
    }
}

TEST(DclDecode, RawLiteralsThenEndCode) {
    DclWriter w(0, 4);
    for (uint8_t b : {'a', 'b', 'c'}) w.literal(b);
    w.end();
    auto d = decode(w.finish(), 3);
    EXPECT_EQ(error_of(d), "ok");
    EXPECT_EQ(d.written, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(DclDecode, LengthTwoMatchReadsTwoLowDistanceBits) {
    // With dictionary size 6 a wrong low-bit count would misread the literal that follows.
    DclWriter w(0, 6);
    for (uint8_t b : {'a', 'b', 'c', 'd'}) w.literal(b);
    // Distance 3 means four bytes back, since 0 is the previous byte, so this copies "ab" from the
    // start.
    w.match(2, 3);
    w.literal('!');
    // One '!' is copied three times: the match reads bytes it has just written. The total is 4 + 2
    // + 1 + 3 = 10.
    w.match(3, 0);
    w.end();
    auto d = decode(w.finish(), 10);
    EXPECT_EQ(error_of(d), "ok");
    EXPECT_EQ(std::string(d.written.begin(), d.written.end()), "abcdab!!!!");
}

TEST(DclDecode, MatchDistanceLimitedByOutputSoFar) {
    DclWriter early(0, 6);
    early.literal('x');
    early.literal('y');
    // Distance 2 needs three bytes of output and there are just two, so this is the smallest
    // distance that must be refused.
    early.match(3, 2);
    early.end();
    EXPECT_EQ(error_of(decode(early.finish(), 5)), "corrupt data: bad PKWARE DCL match distance");

    // After 4096 bytes the whole window is valid: distance 4095 reaches the very first byte.
    auto data = testkit::random_bytes(4096, 3);
    DclWriter full(0, 6);
    for (uint8_t b : data) full.literal(b);
    full.match(4, 4095);
    full.end();
    auto d = decode(full.finish(), 4100);
    ASSERT_EQ(error_of(d), "ok");
    EXPECT_EQ(std::vector<uint8_t>(d.written.begin() + 4096, d.written.end()),
              std::vector<uint8_t>(data.begin(), data.begin() + 4));
}

TEST(DclDecode, EarlyEndWritesOnlyCompletePieces) {
    auto data = testkit::random_bytes(5000, 4);
    const auto stream = DclWriter::encode(data, 0, 4, false);
    // Each raw literal takes 9 bits. The cut leaves about 4735 of the 5000 literals readable, but
    // output is written in pieces of 4096 bytes and the unfinished second piece must not appear.
    const std::vector<uint8_t> cut(stream.begin(), stream.end() - 300);
    auto d = decode(cut, data.size());
    EXPECT_EQ(error_of(d), "corrupt data: truncated PKWARE DCL stream");
    EXPECT_EQ(d.written, std::vector<uint8_t>(data.begin(), data.begin() + 4096));
}

TEST(DclDecode, HeaderAndSizeErrors) {
    auto three = DclWriter::encode({'a', 'b', 'c'}, 0, 4);
    // The last field is the number of bytes that must reach the sink. A stream that ends too soon
    // by its end code still writes its 3 bytes, and one that runs on is cut at the declared size,
    // even inside a match: in the last case 1 literal and 9 bytes of a 518-byte match.
    const struct {
        std::vector<uint8_t> stream;
        uint64_t expected;
        std::string error;
        size_t written;
    } cases[] = {
        {{}, 3, "corrupt data: truncated PKWARE DCL header", 0},
        {{0}, 3, "corrupt data: truncated PKWARE DCL header", 0},
        {{2, 4}, 3, "corrupt data: bad PKWARE DCL literal flag", 0},
        {{0, 3}, 3, "corrupt data: bad PKWARE DCL dictionary size", 0},
        {{1, 7}, 3, "corrupt data: bad PKWARE DCL dictionary size", 0},
        {{0, 4}, 3, "corrupt data: truncated PKWARE DCL stream", 0},
        {three, 4, "corrupt data: IS3 decompressed size mismatch", 3},
        // Output past the declared size stops the decoder at that size.
        {three, 2, "corrupt data: IS3 decompressed size mismatch", 2},
        {DclWriter::encode(std::vector<uint8_t>(100000, 0), 0, 4), 10, "corrupt data: IS3 decompressed size mismatch",
         10},
    };
    for (const auto& c : cases) {
        auto d = decode(c.stream, c.expected);
        EXPECT_EQ(error_of(d), c.error);
        EXPECT_EQ(d.written.size(), c.written) << c.error;
    }
}

TEST(DclDecode, ProgressStopCancels) {
    auto data = testkit::text_bytes(10000, 5);
    // The budget is below the 10000 bytes of output, so the stop has to come before the end, and
    // it must be reported as a cancel and not as corrupt data.
    StopAfter stop(4096);
    auto d = decode(DclWriter::encode(data, 1, 5), data.size(), &stop);
    ASSERT_FALSE(d.result);
    EXPECT_EQ(d.result.error().tag(), relic::Error::Tag::Cancelled);
    EXPECT_LT(d.written.size(), data.size());
}

}  // namespace
