/*
 * Checks reading of Compact Pro archives: the listed paths, both packing methods, checksums and
 * refusals. The archives are made in memory by cpt_test::build from a list of records, opened from
 * those bytes, and their entries compared with the records they came from. Where the writer cannot
 * produce a wanted case, a test supplies packed bytes itself or patches the finished archive at
 * fixed offsets, which depend on the layout build writes. If unar is installed, it confirms that
 * the writer's archives are readable elsewhere.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cpt_writer.hpp"
#include "testkit.hpp"
#include "text_support.hpp"

namespace {

using cpt_test::File;
using cpt_test::Record;

Record folder(std::string name, uint16_t count) { return Record{std::move(name), true, count, {}}; }
Record file(std::string name, std::vector<uint8_t> data = {'x'}) {
    Record r;
    r.name = std::move(name);
    r.file.data = std::move(data);
    return r;
}

std::vector<std::string> names_with_folder_marks(relic::Archive& archive) {
    std::vector<std::string> out;
    for (const auto& e : archive.entries()) out.push_back(e.name + (e.is_dir ? "/" : ""));
    return out;
}

using relic_test::outcome;

// Text, noise, long runs and the RLE stage's own escape bytes, in one buffer.
std::vector<uint8_t> awkward_data(size_t n, uint64_t seed) {
    // The 3000 equal bytes exceed what one repeat code can hold, so the encoder must split the
    // run. The buffer ends in 0x81, which also exercises an escape byte with nothing after it.
    auto data = testkit::text_bytes(n / 2, seed);
    const auto noise = testkit::random_bytes(n / 4, seed + 1);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), 3000, 'z');
    for (int i = 0; i < 50; ++i) data.insert(data.end(), {0x81, 0x82, 0x81, 0x81, 0x00, 0x82, 0x81});
    data.insert(data.end(), 600, 0x81);
    return data;
}

TEST(CompactPro, CatalogueNestingGivesTheListedPaths) {
    struct Case {
        std::vector<Record> records;
        std::vector<std::string> listed;
    };
    // A folder's count includes nested records: A with 3 covers B, f and g, while B with 1 takes
    // only f, so g falls back to A. A file with an empty name is left out of the listing.
    const Case cases[] = {
        {{folder("A", 2), file("x"), file("y"), file("z")}, {"A/", "A/x", "A/y", "z"}},
        {{folder("A", 3), folder("B", 1), file("f"), file("g")}, {"A/", "A/B/", "A/B/f", "A/g"}},
        {{file(""), file("kept")}, {"kept"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto archive = relic_test::open_bytes(relic::Kind::Cpt, cpt_test::build(c.records));
        ASSERT_TRUE(archive) << archive.error().display();
        EXPECT_EQ(names_with_folder_marks(**archive), c.listed);
    }
}

TEST(CompactPro, RleStageCases) {
    struct Case {
        std::vector<uint8_t> packed;
        std::vector<uint8_t> unpacked;
    };
    // A count of 4 means three more copies, so 0x41 becomes four bytes. Zero stands for the
    // literal pair 81 82, and 0x81 before any other byte, or at the end, is itself. 0xFF asks for
    // 254 more copies, but the output stops at the recorded length of 3.
    const Case cases[] = {
        {{0x41, 0x81, 0x82, 0x04}, {0x41, 0x41, 0x41, 0x41}},
        {{0x81, 0x82, 0x00}, {0x81, 0x82}},
        {{0x81, 0x41}, {0x81, 0x41}},
        {{0x81}, {0x81}},
        // A run never passes the unpacked length.
        {{0x41, 0x81, 0x82, 0xFF}, {0x41, 0x41, 0x41}},
    };
    for (const auto& c : cases) {
        Record r = file("f", c.unpacked);
        // build still takes the length and CRC from data, so a wrong decode fails the CRC as well
        // as the comparison.
        r.file.packed_data = c.packed;
        auto archive = relic_test::open_bytes(relic::Kind::Cpt, cpt_test::build({r}));
        ASSERT_TRUE(archive);
        auto out = relic_test::extract(**archive, 0);
        ASSERT_TRUE(out.result) << out.result.error().display();
        EXPECT_EQ(out.bytes, c.unpacked);
    }
}

TEST(CompactPro, LzhMatchOfLengthZeroAndDistanceZero) {
    // Literal 'A', a match of length 0 (nothing), a match of length 2 at distance 0: 8192 bytes
    // back, still zero at the start of the fork.
    cpt_test::BitWriter bits;
    // The trees bypass put() and go straight into out, so this must happen while no partial byte
    // is pending. They are not counted in the block's padding.
    cpt_test::flat_trees(bits.out);
    bits.put(1, 1), bits.put('A', 8);
    // Flag 0 marks a match, followed by 6 bits of length, 7 high and 6 low bits of distance. Here
    // the length is 0 and the distance 1 * 64 + 0.
    bits.put(0, 1), bits.put(0, 6), bits.put(1, 7), bits.put(0, 6);
    bits.put(0, 1), bits.put(2, 6), bits.put(0, 7), bits.put(0, 6);
    // The block has used 9 + 20 + 20 = 49 bits; this pads it to 64 + 16 = 80.
    bits.end_block();
    Record r = file("f", {'A', 0, 0});
    r.file.packed_data = bits.out;
    auto archive = cpt_test::build({r});
    // Mark the data fork LZH-coded: the flags' low byte is the 29th byte of the file record.
    const size_t record = archive.size() - 45;
    // build leaves this flag clear when packed_data is set. The catalogue CRC is not updated after
    // the patch, so the test relies on the reader opening the archive despite the mismatch.
    archive[record + 28] |= 4;
    auto opened = relic_test::open_bytes(relic::Kind::Cpt, archive);
    ASSERT_TRUE(opened);
    auto out = relic_test::extract(**opened, 0);
    ASSERT_TRUE(out.result) << out.result.error().display();
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{'A', 0, 0}));
}

TEST(CompactPro, ForksDecodeEqualToSourceBareAndInMacBinary) {
    // Large enough for the encoder to need more than one block: the noise alone is mostly literals
    // at 2 units each, past the limit of 0x1FFF0.
    Record lzh = file("big.bin", awkward_data(400000, 5));
    lzh.file.resource = awkward_data(20000, 9);
    lzh.file.resource_lzh = true;
    lzh.file.mac_time = 3786912000;  // 2024-01-01 in seconds since 1904
    Record rle = file("runs.txt", awkward_data(50000, 7));
    rle.file.data_lzh = false;
    rle.file.resource = {1, 2, 3};
    const std::vector<Record> records = {folder("docs", 3), folder("inner", 1), lzh, rle, file("empty", {})};
    const auto bare = cpt_test::build(records, "made by a test");
    // The wrapper puts 128 bytes in front, while fork offsets in the catalogue still count from
    // the start of the archive.
    const auto wrapped = cpt_test::macbinary(bare, "docs.cpt");
    for (const auto& bytes : {bare, wrapped}) {
        auto archive = relic_test::open_bytes(relic::Kind::Cpt, bytes);
        ASSERT_TRUE(archive) << archive.error().display();
        EXPECT_EQ(names_with_folder_marks(**archive), (std::vector<std::string>{"docs/", "docs/inner/", "docs/inner/big.bin", "docs/runs.txt", "empty"}));
        // For the wrapped form this includes the MacBinary header and its padding.
        EXPECT_EQ((*archive)->info().physical_size, bytes.size());
        EXPECT_EQ((*archive)->info().comment, "made by a test");
        EXPECT_EQ((*archive)->info().format_name, "CPT");
        const auto& big = (*archive)->entries()[2];
        EXPECT_EQ(big.method, "LZH+RLE");
        EXPECT_EQ(big.size, lzh.file.data.size());
        ASSERT_TRUE(big.mtime);
        // 3786912000 less the 2082844800 seconds between 1904 and 1970.
        EXPECT_EQ(big.mtime->seconds, 1704067200);
        EXPECT_EQ((*archive)->entries()[3].method, "RLE8182");
        EXPECT_EQ(relic_test::extract(**archive, 2).bytes, lzh.file.data);
        EXPECT_EQ(relic_test::extract(**archive, 3).bytes, rle.file.data);
        // The LZH flag is set here although the fork has no bytes at all, not even trees, because
        // the encoder opens a block only when there is data.
        EXPECT_TRUE(relic_test::extract(**archive, 4).result);
    }

    // The Unarchiver reads the same data forks back.
    if (!testkit::have_tool("unar")) return;
    testkit::TempDir dir;
    testkit::write_file(dir / "a.cpt", bare);
    auto listed = testkit::run("lsar " + testkit::sh_quote((dir / "a.cpt").string()));
    ASSERT_EQ(listed.exit_code, 0) << listed.err << listed.out;
    EXPECT_NE(listed.out.find("docs/inner/big.bin"), std::string::npos) << listed.out;
    testkit::run_ok("unar -q -D -o " + testkit::sh_quote((dir / "out").string()) + " " + testkit::sh_quote((dir / "a.cpt").string()));
    EXPECT_EQ(testkit::read_file(dir / "out" / "docs" / "inner" / "big.bin"), lzh.file.data);
    EXPECT_EQ(testkit::read_file(dir / "out" / "docs" / "runs.txt"), rle.file.data);
}

TEST(CompactPro, DamageAndRefusals) {
    EXPECT_EQ(relic_test::open_bytes(relic::Kind::Cpt, std::vector<uint8_t>(7, 1)).error().display(),
              "corrupt data: file too small for Compact Pro");
    EXPECT_EQ(relic_test::open_bytes(relic::Kind::Cpt, {1, 0, 0, 0, 0, 0, 0, 0}).error().display(),
              "corrupt data: bad Compact Pro TOC offset");
    EXPECT_EQ(relic_test::open_bytes(relic::Kind::Cpt, std::vector<uint8_t>(200, 0)).error().display(),
              "corrupt data: not a Compact Pro archive");

    Record r = file("f", awkward_data(30000, 3));
    r.file.resource = {9, 9, 9};
    auto good = cpt_test::build({r});
    // A flipped bit in the data fork: Crc, and nothing reaches the sink.
    auto flipped = good;
    // The header takes 8 bytes and the resource fork 3, as a run of three is stored plainly. Byte
    // 1000 of the data fork lies past its 227 bytes of trees, so the flip hits coded data.
    flipped[8 + 3 + 1000] ^= 0x10;
    auto damaged = relic_test::open_bytes(relic::Kind::Cpt, flipped);
    ASSERT_TRUE(damaged);
    auto out = relic_test::extract(**damaged, 0);
    ASSERT_FALSE(out.result);
    // The flip may yield wrong bytes, found by the CRC, or break the coding before that point, so
    // either tag is accepted.
    EXPECT_TRUE(out.result.error().tag() == relic::Error::Tag::Crc || out.result.error().tag() == relic::Error::Tag::Corrupt)
        << out.result.error().display();
    EXPECT_TRUE(out.bytes.empty());
    // The resource fork is part of the CRC too.
    auto resource_flipped = good;
    // 9 becomes 8, which is still valid RLE, so only the CRC can notice it.
    resource_flipped[8] ^= 1;
    auto rf = relic_test::open_bytes(relic::Kind::Cpt, resource_flipped);
    ASSERT_TRUE(rf);
    EXPECT_EQ(relic_test::extract(**rf, 0).result.error().tag(), relic::Error::Tag::Crc);

    // Only the flag is set; the forks are written as before. Opening and listing must work, and
    // extraction must refuse.
    r.file.encrypted = true;
    auto locked = relic_test::open_bytes(relic::Kind::Cpt, cpt_test::build({r}));
    ASSERT_TRUE(locked);
    EXPECT_TRUE((*locked)->entries()[0].encrypted);
    EXPECT_EQ(outcome(relic_test::extract(**locked, 0)), "unsupported: encrypted Compact Pro archive");
    EXPECT_EQ(outcome(relic_test::extract(**locked, 1)), "unsupported: item index 1 out of range");

    // A fork said to reach past the archive is refused at open.
    auto outside = good;
    // This is the high byte of the big-endian fork offset, 45 bytes being the length of a file
    // record after its name. The offset 8 becomes 0x7F000008.
    outside[outside.size() - 45 + 1] = 0x7F;
    EXPECT_EQ(relic_test::open_bytes(relic::Kind::Cpt, outside).error().display(), "corrupt data: CPT fork outside archive");
}

}  // namespace
