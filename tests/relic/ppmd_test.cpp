#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/bytes.hpp"
#include "codecs/ppmd_carryless.hpp"
#include "codecs/ppmd_h.hpp"
#include "relic/listing.hpp"
#include "testkit.hpp"
#include "text_support.hpp"

namespace {

// The info word holds the variant in its top four bits (7 is H, 8 is I), the memory in MiB less
// one in the next eight, and the order less one in the low four. 0x70F5 is thus H, 0x0F + 1 = 16
// MiB, order 5 + 1 = 6.
constexpr uint16_t VARIANT_H_16M_O6 = 0x70F5;
constexpr uint16_t VARIANT_I_16M_O6 = 0x80F5;

// Writes the 16 fixed bytes, little-endian, and then the name. The name field is stored as given
// and not derived from the name, so a test can make the two disagree.
std::vector<uint8_t> pmd_header(uint16_t info, uint16_t name_field, std::string_view name, uint32_t dos_time = 0) {
    std::vector<uint8_t> file;
    codecs::put_le32(file, 0x84ACAF8F);
    codecs::put_le32(file, 0);
    codecs::put_le16(file, info);
    codecs::put_le16(file, name_field);
    codecs::put_le32(file, dos_time);
    file.insert(file.end(), name.begin(), name.end());
    return file;
}

// A variant H file as no Debian tool writes one: our model behind the carry-less coder.
std::vector<uint8_t> encode_variant_h(const std::vector<uint8_t>& data, unsigned order, uint32_t mib) {
    // For order 8 and 4 MiB this gives 0x7000 | 3 << 4 | 7 = 0x7037. The name "data" adds four
    // bytes, so the coded data starts at offset 20.
    auto file = pmd_header(uint16_t(0x7000 | ((mib - 1) << 4) | (order - 1)), 4, "data");
    auto model = codecs::ppmd_h::Model::create(mib << 20);
    EXPECT_TRUE(model);
    (*model)->restart(order);
    codecs::ppmd::CarrylessRangeEncoderH rc;
    for (uint8_t b : data) (*model)->encode_symbol(rc, b);
    (*model)->encode_symbol(rc, -1);
    // The symbol -1 coded just before marks the end of the data, which the header gives no size
    // for. The flush then pushes out the bytes the range coder still holds; without it the stream
    // would end too early.
    rc.coder.flush();
    file.insert(file.end(), rc.coder.bytes.begin(), rc.coder.bytes.end());
    return file;
}

using relic_test::outcome;

TEST(PpmdStream, HeaderFieldsDecideTheEntryOrTheRefusal) {
    struct Case {
        uint16_t info;
        uint16_t name_field;
        std::string name;
        std::string result;  // the method text, or the error
    };
    const Case cases[] = {
        {VARIANT_H_16M_O6, 5, "a.txt", "PPMdH:o6:mem16m"},
        {VARIANT_I_16M_O6, 5, "a.txt", "PPMdI:o6:mem16m"},
        {VARIANT_I_16M_O6, 0x4005, "a.txt", "PPMdI:o6:mem16m:r1"},
        // For variant H the top bits belong to the name length: 16,389 bytes.
        {VARIANT_H_16M_O6, 0x4005, "a.txt", "corrupt data: bad PPMd header"},
        {VARIANT_I_16M_O6, 513, "", "corrupt data: bad PPMd header"},
        {VARIANT_I_16M_O6, 0x8005, "a.txt", "unsupported: PPMd variant I"},
        {0x60F5, 5, "a.txt", "unsupported: PPMd variant G"},
        {0x70F0, 5, "a.txt", "unsupported: PPMd variant H"},
        {VARIANT_I_16M_O6, 9, "a.txt", "corrupt data: unexpected end of data"},
    };
    for (const auto& c : cases) {
        auto archive = relic_test::open_bytes(relic::Kind::Ppmd, pmd_header(c.info, c.name_field, c.name));
        const std::string got = archive ? (*archive)->entries()[0].method.value_or("") : archive.error().display();
        EXPECT_EQ(got, c.result) << std::hex << c.info << " " << c.name_field;
    }
    auto wrong = pmd_header(VARIANT_I_16M_O6, 1, "a");
    // The signature is stored low byte first, so this replaces its 0x8F.
    wrong[0] = 0;
    auto refused = relic_test::open_bytes(relic::Kind::Ppmd, wrong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "corrupt data: not a PPMd file");
    // Ten bytes are fewer than the 16 of the header. They are reported as cut short, not as a
    // wrong signature, although they are all zero.
    auto short_header = relic_test::open_bytes(relic::Kind::Ppmd, std::vector<uint8_t>(10));
    ASSERT_FALSE(short_header);
    EXPECT_EQ(short_header.error().display(), "corrupt data: unexpected end of data");
}

TEST(PpmdStream, EntryCarriesNameAndDosTime) {
    // The name field counts all 8 bytes of the raw name. The entry name loses the leading slash
    // and the doubled one but keeps the final dot.
    auto timed = relic_test::open_bytes(relic::Kind::Ppmd, pmd_header(VARIANT_I_16M_O6, 8, "/dir//a.", 0x5A8C5D90));
    ASSERT_TRUE(timed);
    const auto& entry = (*timed)->entries()[0];
    EXPECT_EQ(entry.name, "dir/a.");
    ASSERT_TRUE(entry.mtime);
    EXPECT_EQ(entry.mtime->seconds, relic::dos_time_to_unix(0x5A8C5D90)->seconds);
    EXPECT_FALSE(entry.size);
    EXPECT_FALSE(entry.packed_size);
    EXPECT_EQ((*timed)->info().format_name, "Ppmd");
    // The DOS time defaults to 0 here, which has to mean no time at all and not some earliest
    // date.
    auto untimed = relic_test::open_bytes(relic::Kind::Ppmd, pmd_header(VARIANT_I_16M_O6, 1, "a"));
    ASSERT_TRUE(untimed);
    EXPECT_FALSE((*untimed)->entries()[0].mtime);
}

TEST(PpmdStream, VariantIFromThePpmdToolMatchesSourceAnd7zz) {
    TESTKIT_REQUIRE_TOOL("ppmd");
    testkit::TempDir dir;
    // Text compresses well and random bytes hardly at all, so one file takes the model through
    // both.
    auto source = testkit::text_bytes(400000, 3);
    const auto noise = testkit::random_bytes(50000, 4);
    source.insert(source.end(), noise.begin(), noise.end());
    testkit::write_file(dir / "in.txt", source);
    // The tool runs inside the directory so that it is given a bare file name, and that is the
    // name expected in the entry below.
    testkit::run_ok("cd " + testkit::sh_quote(dir.path().string()) + " && ppmd in.txt");
    const auto file = testkit::read_file(dir / "in.txt.ppmd");
    auto archive = relic_test::open_bytes(relic::Kind::Ppmd, file);
    ASSERT_TRUE(archive);
    EXPECT_EQ((*archive)->entries()[0].name, "in.txt");
    auto out = relic_test::extract(**archive, 0);
    ASSERT_TRUE(out.result) << out.result.error().display();
    EXPECT_TRUE(out.bytes == source);
    if (testkit::have_tool("7zz")) {
        auto seven = testkit::run("7zz x -so " + testkit::sh_quote((dir / "in.txt.ppmd").string()));
        ASSERT_EQ(seven.exit_code, 0) << seven.err;
        EXPECT_TRUE(testkit::bytes_of(seven.out) == source);
    }
}

TEST(PpmdStream, VariantHFromOurEncoderDecodesAlikeIn7zz) {
    testkit::TempDir dir;
    struct Case {
        std::vector<uint8_t> data;
        unsigned order;
        uint32_t mib;
    };
    auto mixed = testkit::text_bytes(300000, 11);
    const auto noise = testkit::random_bytes(40000, 12);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    // The cases are a stream with nothing but the end mark, a single byte, text followed by noise,
    // and a long run of one letter.
    const Case cases[] = {{{}, 6, 1}, {{'x'}, 2, 1}, {mixed, 8, 4}, {std::vector<uint8_t>(200000, 'a'), 64, 1}};
    for (const auto& c : cases) {
        const auto file = encode_variant_h(c.data, c.order, c.mib);
        auto archive = relic_test::open_bytes(relic::Kind::Ppmd, file);
        ASSERT_TRUE(archive);
        auto out = relic_test::extract(**archive, 0);
        ASSERT_TRUE(out.result) << c.data.size() << ": " << out.result.error().display();
        EXPECT_TRUE(out.bytes == c.data) << c.data.size();
        // Our own decoder has already been checked for this case, so a machine without 7zz still
        // tests all four.
        if (!testkit::have_tool("7zz")) continue;
        testkit::write_file(dir / "h.pmd", file);
        auto seven = testkit::run("7zz x -so " + testkit::sh_quote((dir / "h.pmd").string()));
        ASSERT_EQ(seven.exit_code, 0) << seven.err;
        EXPECT_TRUE(testkit::bytes_of(seven.out) == c.data) << c.data.size();
    }
}

TEST(PpmdStream, DamageGivesTheStreamErrors) {
    const auto source = testkit::text_bytes(100000, 21);
    const auto file = encode_variant_h(source, 6, 1);
    // The 16 fixed header bytes and the four of the name "data". The cut below halves what follows
    // them, so the header stays whole and the file still opens.
    const size_t data_start = 16 + 4;

    // Cut short: what was decoded is written, then the stream is reported truncated.
    auto cut = std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(data_start + (file.size() - data_start) / 2));
    auto archive = relic_test::open_bytes(relic::Kind::Ppmd, cut);
    ASSERT_TRUE(archive);
    auto out = relic_test::extract(**archive, 0);
    EXPECT_EQ(outcome(out), "corrupt data: truncated PPMd stream");
    ASSERT_GT(out.bytes.size(), 0u);
    // The mismatch call below walks the source for as long as the output lasts, so a longer output
    // would read past the source's end.
    ASSERT_LE(out.bytes.size(), source.size());
    const size_t same = size_t(std::mismatch(out.bytes.begin(), out.bytes.end(), source.begin()).first - out.bytes.begin());
    // Only the last few symbols, decoded from the zeros fed past the end, may differ.
    EXPECT_GT(same, source.size() / 4);
    EXPECT_LE(out.bytes.size() - same, 64u);

    auto all_ones = pmd_header(0x70F5, 1, "a");
    // These bytes directly follow the one-byte name, so they are the first the decoder sees.
    // Opening still succeeds, and the refusal comes with extraction.
    all_ones.insert(all_ones.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    auto ones = relic_test::open_bytes(relic::Kind::Ppmd, all_ones);
    ASSERT_TRUE(ones);
    EXPECT_EQ(outcome(relic_test::extract(**ones, 0)), "corrupt data: bad PPMd stream");

    // No data at all: the coder runs on zeros and the stream is cut.
    auto empty = relic_test::open_bytes(relic::Kind::Ppmd, pmd_header(VARIANT_I_16M_O6, 1, "a"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(outcome(relic_test::extract(**empty, 0)), "corrupt data: truncated PPMd stream");
    // Index 0 of this same file gives the truncation error, so the index is checked before the
    // data is decoded.
    EXPECT_EQ(outcome(relic_test::extract(**empty, 1)), "unsupported: item index 1 out of range");
}

}  // namespace
