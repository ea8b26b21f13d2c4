// UDIF images from the test-side writer: the disk bytes against dmg2img and 7zz, and the edge cases
// of the trailer, the block tables and the chunks.
#include <gtest/gtest.h>

#include "disk_support.hpp"
#include "relic/dmg/dmg.hpp"
#include "lzfse_writer.hpp"
#include "udif_writer.hpp"

namespace {

// Builds UDIF images in memory, opens them as Dmg archives and compares the extracted disk or the
// error text with what is expected. small_disk supplies source bytes, disk_of handles images that
// must open, and error_of turns any outcome into a string. One test goes through files so that
// dmg2img and 7zz can read the same image. Two others go below the archive: one drives DmgDisk
// directly, the other calls decode_adc.
std::vector<uint8_t> small_disk() {
    auto disk = testkit::random_bytes(64 * 1024, 11);
    std::fill(disk.begin() + 8192, disk.begin() + 20000, 0x41);  // runs ADC can copy
    return disk;
}

relic::Result<std::unique_ptr<relic::Archive>> open_dmg(std::vector<uint8_t> bytes) {
    return reading::open_bytes(relic::Kind::Dmg, std::move(bytes));
}

// disk.img of an image that must open.
std::vector<uint8_t> disk_of(std::vector<uint8_t> image) {
    auto archive = open_dmg(std::move(image));
    EXPECT_TRUE(archive) << archive.error().display();
    // EXPECT_TRUE does not stop the function, so this return keeps a failed open from being
    // dereferenced.
    if (!archive) return {};
    EXPECT_EQ((*archive)->entries()[0].name, "disk.img");
    auto bytes = reading::extract(**archive, 0);
    EXPECT_TRUE(bytes) << bytes.error().display();
    return bytes ? *bytes : std::vector<uint8_t>{};
}

// With the default index the image is only opened, and success gives "opened"; with an index that
// entry is also extracted. Success is a string too, so an image that wrongly opens fails the
// comparison with a readable value.
std::string error_of(std::vector<uint8_t> image, size_t extract_index = SIZE_MAX) {
    auto archive = open_dmg(std::move(image));
    if (!archive) return archive.error().display();
    if (extract_index == SIZE_MAX) return "opened";
    auto bytes = reading::extract(**archive, extract_index);
    return bytes ? "extracted" : bytes.error().display();
}

TEST(Dmg, DiskBytesMatchDmg2imgAnd7zz) {
    TESTKIT_REQUIRE_TOOL("dmg2img");
    TESTKIT_REQUIRE_TOOL("sfdisk");
    TESTKIT_REQUIRE_TOOL("mkfs.fat");
    testkit::TempDir dir;
    disks::make_raw_disk(dir / "disk.raw");
    const auto raw = testkit::read_file(dir / "disk.raw");
    for (uint32_t type : {udif::ZLIB, udif::BZIP2, udif::RAW}) {
        auto image = udif::write({udif::table_of(raw, type, 2048)}, {.sector_count = raw.size() / 512});
        auto path = (dir / "x.dmg").string();
        testkit::write_file(path, image);
        // The path is reused for each type, so the old output has to go, or a converter that wrote
        // nothing would be compared by its previous result.
        std::filesystem::remove(dir / "out.img");
        disks::must("dmg2img -s -i " + path + " -o " + (dir / "out.img").string() + " >/dev/null");
        auto archive = disks::open_file(relic::Kind::Dmg, path);
        ASSERT_TRUE(archive) << archive.error().display();
        EXPECT_EQ((*archive)->info().format_name, "Dmg");
        auto disk = reading::extract(**archive, 0);
        ASSERT_TRUE(disk) << disk.error().display();
        EXPECT_TRUE(*disk == testkit::read_file(dir / "out.img")) << std::hex << type;
        // Agreement with dmg2img alone could hide a mistake in the written image, so the disk is
        // also held against the bytes it was made from.
        EXPECT_TRUE(*disk == raw);
        auto entries = disks::listing(**archive);
        // The whole disk comes first, followed by one entry for each of the two partitions that
        // make_raw_disk creates.
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[1].first, "0.fat");
        if (testkit::have_tool("7zz")) {
            // The check below takes whichever file the directory lists first, without relying on
            // the name 7zz gives it, so nothing from an earlier type may remain.
            std::filesystem::remove_all(dir / "7z");
            disks::must("7zz e -tDmg -y -o" + (dir / "7z").string() + " " + path + " >/dev/null");
            auto first = std::filesystem::directory_iterator(dir / "7z");
            ASSERT_NE(first, std::filesystem::directory_iterator());
            EXPECT_TRUE(*disk == testkit::read_file(first->path())) << "7zz " << std::hex << type;
        }
    }
}

TEST(Dmg, EveryChunkTypeReads) {
    const auto disk = small_disk();
    udif::Table t;
    uint64_t s = 0;
    // Each type covers 16 sectors, 112 in all, which fits the 128 sectors of small_disk. ADC comes
    // second and gets bytes 8192 to 16383, wholly inside the run of 0x41, so it has matches to
    // copy.
    for (uint32_t type : {udif::RAW, udif::ADC, udif::ZLIB, udif::BZIP2, udif::XZ, udif::ZERO, udif::IGNORE}) {
        std::vector<uint8_t> piece(disk.begin() + ptrdiff_t(s * 512), disk.begin() + ptrdiff_t((s + 16) * 512));
        if (type == udif::ZERO || type == udif::IGNORE) piece.assign(piece.size(), 0);
        t.chunks.push_back({type, s, 16, udif::compress(type, piece)});
        // A comment entry of no sectors follows each chunk and must neither add bytes nor disturb
        // the runs around it.
        t.chunks.push_back({udif::COMMENT, 0, 0, {}});
        s += 16;
    }
    auto expected = std::vector<uint8_t>(disk.begin(), disk.begin() + ptrdiff_t(s * 512));
    // ZERO and IGNORE are the last two types, so the final 32 sectors read as zeros whatever
    // small_disk held there.
    std::fill(expected.end() - 32 * 512, expected.end(), 0);
    // The same table goes through four writer settings, and each must give the same disk.
    EXPECT_TRUE(disk_of(udif::write({t}, {})) == expected);
    EXPECT_TRUE(disk_of(udif::write({t}, {.resource_fork = true})) == expected);
    EXPECT_TRUE(disk_of(udif::write({t}, {.trailer_at_start = true})) == expected);
    EXPECT_TRUE(disk_of(udif::write({t}, {.prefix = 1000})) == expected);
}

TEST(Dmg, TrailerAndTableCases) {
    const auto disk = small_disk();
    const udif::Table plain = udif::table_of(std::vector<uint8_t>(disk.begin(), disk.begin() + 8192), udif::RAW, 8);
    auto good = udif::write({plain}, {});
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        const char* error;
    };
    // Every case gets its own copy of the good image, so patches do not add up.
    auto patched = [&](auto f) {
        auto b = good;
        f(b);
        return b;
    };
    // The trailer is the last 512 bytes of the good image and its numbers are big-endian, so a
    // field is reached as size - 512 + offset. The plist cases replace the XML instead and keep
    // the rest of the image as the writer made it.
    std::vector<Case> cases = {
        {"511 bytes", std::vector<uint8_t>(511), "corrupt data: not a DMG image"},
        {"encrcdsa", patched([](auto& b) { std::memcpy(b.data(), "encrcdsa", 8); }), "unsupported: encrypted DMG"},
        {"cdsaencr", patched([](auto& b) { b.insert(b.end(), {'c', 'd', 's', 'a', 'e', 'n', 'c', 'r'}); }), "unsupported: encrypted DMG"},
        {"trailer version 3", patched([](auto& b) { b[b.size() - 512 + 7] = 3; }), "corrupt data: DMG trailer not found"},
        {"header size 511", patched([](auto& b) { b[b.size() - 512 + 11] = 0xFF; }), "corrupt data: DMG trailer not found"},
        {"plist of 256 MiB + 1", patched([](auto& b) { codecs::set_be64(b.data() + b.size() - 512 + 224, 0x10000001); }),
         "unsupported: DMG plist too large"},
        {"fork of 255 bytes", patched([](auto& b) {
             // The plist length has to be zero as well, so that the image depends on its resource
             // fork and the fork's length decides the result.
             codecs::set_be64(b.data() + b.size() - 512 + 224, 0);
             codecs::set_be64(b.data() + b.size() - 512 + 48, 255);
         }),
         "corrupt data: DMG without block tables"},
        {"asterisk in Data", udif::write({}, {.plist_override = "<plist><dict><key>resource-fork</key><dict><key>blkx</key>"
                                                                 "<array><dict><key>Data</key><data>AB*D</data></dict></array>"
                                                                 "</dict></dict></plist>"}),
         "corrupt data: bad blkx Data"},
        {"no blkx", udif::write({}, {.plist_override = "<plist><dict><key>resource-fork</key><dict/></dict></plist>"}),
         "corrupt data: DMG plist without blkx"},
        {"not XML", udif::write({}, {.plist_override = "<plist><dict>"}), "corrupt data: bad DMG plist"},
    };
    // Tables: a count beyond the bytes, and overlapping runs.
    auto table_case = [&](const char* name, udif::Table t, auto patch, const char* error) {
        // The table is serialized first and patched as bytes, because the header values under test
        // are set by the writer and not by the Table. The stored offsets can all be 0, since these
        // images must fail on opening, before any chunk is read.
        auto m = udif::mish(t, std::vector<uint64_t>(t.chunks.size(), 0));
        patch(m);
        cases.push_back({name, udif::write({}, {.plist_override = udif::plist({m})}), error});
    };
    // The count sits at byte 200 and each entry takes 40 bytes, so 1000 entries would need 40000
    // bytes, far more than this table has.
    table_case("count past the bytes", plain, [](auto& m) { codecs::set_be32(m.data() + 200, 1000); },
               "corrupt data: truncated DMG block table");
    // The runs cover sectors 0 to 7 and 7 to 14, so they share exactly sector 7.
    table_case("one byte of overlap", udif::Table{0, {{udif::ZERO, 0, 8, {}}, {udif::ZERO, 7, 8, {}}}}, [](auto&) {},
               "corrupt data: overlapping DMG blocks");
    // At 512 bytes a sector, 2^55 sectors make 2^64 bytes, one more than a 64-bit byte offset can
    // hold.
    table_case("first sector 2^55", plain, [](auto& m) { codecs::set_be64(m.data() + 8, uint64_t(1) << 55); },
               "corrupt data: bad DMG sector");
    // No extract index is passed, so each of these errors has to come from opening the image.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.image), c.error) << c.name;
}

TEST(Dmg, RunsAndSizes) {
    // Touching runs, a 0-sector chunk, entries after the end marker, and a trailer larger than the runs.
    udif::Table t{0, {{udif::ZERO, 0, 8, {}}, {udif::RAW, 8, 8, std::vector<uint8_t>(100, 7)}, {udif::RAW, 16, 0, {}}}};
    auto m = udif::mish(t, {0, 0, 0});
    // The count covers the three chunks, the end marker and the entry appended below, so that
    // entry is within the declared table and only the marker rules it out.
    codecs::set_be32(m.data() + 200, 5);
    std::vector<uint8_t> after(40, 0);
    codecs::set_be32(after.data(), udif::RAW);
    // This entry claims 100 sectors. If it were honoured, the disk would overlap the earlier runs
    // and outgrow the 32 sectors expected below.
    codecs::set_be64(after.data() + 16, 100);
    m.insert(m.end(), after.begin(), after.end());
    auto image = udif::write({}, {.sector_count = 32, .plist_override = udif::plist({m})});
    // The raw chunk's bytes come from the data fork start, where the writer put none: the stored
    // length reads as the image's first bytes here, so check the sizes and the short tail only.
    auto disk = disk_of(image);
    ASSERT_EQ(disk.size(), 32u * 512);
    // The raw run starts at byte 4096 and stores 100 bytes for 8 sectors, so zeros must begin at
    // 4196. They continue past the last run, which ends at sector 16, up to the trailer's 32.
    EXPECT_TRUE(std::all_of(disk.begin() + 8 * 512 + 100, disk.end(), [](uint8_t b) { return b == 0; }));

    // A blkx array without dict children: a disk of the trailer's size, all zeros.
    auto empty = disk_of(udif::write({}, {.sector_count = 4, .plist_override = udif::plist({})}));
    EXPECT_EQ(empty, std::vector<uint8_t>(4 * 512, 0));

    // A run ending past the trailer's count makes the disk larger.
    auto larger = disk_of(udif::write({udif::Table{0, {{udif::ZERO, 0, 16, {}}}}}, {.sector_count = 4}));
    // The run needs 16 sectors and the trailer declares 4, so the result is 8192 bytes and not
    // 2048.
    EXPECT_EQ(larger.size(), 16u * 512);
}

// The first n bytes.
// The first n bytes of a buffer.
std::vector<uint8_t> prefix_of(const std::vector<uint8_t>& bytes, size_t n) { return {bytes.begin(), bytes.begin() + long(n)}; }

TEST(Dmg, ChunkFailuresStayInTheirRun) {
    const auto disk = small_disk();
    std::vector<uint8_t> piece(disk.begin(), disk.begin() + 8 * 512);
    auto zlib_short = udif::zlib_stream(std::vector<uint8_t>(piece.begin(), piece.begin() + 4000));
    // This inflates to 4608 bytes for a chunk of 4096. For zlib the surplus is dropped and the
    // chunk reads, whereas an LZFSE chunk of the same excess is a size mismatch.
    auto zlib_long = udif::zlib_stream(std::vector<uint8_t>(disk.begin(), disk.begin() + 9 * 512));
    // The chunk sits at sector 0 and, except in the oversized case, spans the 8 sectors of piece.
    // The oversized one has 131073 sectors, one more than 64 MiB holds.
    struct Case {
        const char* name;
        udif::Chunk chunk;
        const char* error;  // null: reads the piece
    } cases[] = {
        {"method 0x80000001", {0x80000001, 0, 8, piece}, "unsupported: DMG chunk method 0x80000001"},
        {"LZFSE", {udif::LZFSE, 0, 8, testkit::lzfse::encode(piece, testkit::lzfse::Blocks::Lzvn)}, nullptr},
        {"LZFSE short", {udif::LZFSE, 0, 8, testkit::lzfse::encode(prefix_of(piece, 4000), testkit::lzfse::Blocks::Lzvn)},
         "corrupt data: DMG chunk size mismatch"},
        {"LZFSE long", {udif::LZFSE, 0, 8, testkit::lzfse::encode(prefix_of(disk, 9 * 512), testkit::lzfse::Blocks::Lzvn)},
         "corrupt data: DMG chunk size mismatch"},
        {"LZFSE damaged", {udif::LZFSE, 0, 8, std::vector<uint8_t>(64, 0xFF)}, "corrupt data: bad DMG chunk"},
        {"zlib short", {udif::ZLIB, 0, 8, zlib_short}, "corrupt data: DMG chunk size mismatch"},
        {"zlib long is cut", {udif::ZLIB, 0, 8, zlib_long}, nullptr},
        {"zlib damaged", {udif::ZLIB, 0, 8, std::vector<uint8_t>(64, 0xFF)}, "corrupt data: bad DMG chunk"},
        {"oversized", {udif::ZLIB, 0, (64u << 20) / 512 + 1, zlib_long}, "unsupported: oversized DMG chunk"},
    };
    for (const auto& c : cases) {
        // The failing run, then a raw run that must still read.
        udif::Table t{0, {c.chunk, {udif::RAW, c.chunk.sectors, 1, std::vector<uint8_t>(512, 9)}}};
        auto archive = open_dmg(udif::write({t}, {}));
        // Even a damaged or unknown chunk must not stop the image from opening; its error belongs
        // to the read.
        ASSERT_TRUE(archive) << c.name << ": " << archive.error().display();
        auto bytes = reading::extract(**archive, 0);
        // Straight on the disk reader: the failing read leaves the position, the next run reads.
        auto image = *relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(udif::write({t}, {})));
        const uint64_t run_end = c.chunk.sectors * 512;
        // The runs are spelled out by hand: disk offset, length, stored offset, stored length and
        // type. The stored bytes of the two chunks lie back to back from the start of the image,
        // so a first chunk of 4096 stored bytes puts the second at 4096.
        relic::dmg::DmgDisk dmg_disk(image, {{0, run_end, 0, c.chunk.stored.size(), c.chunk.type},
                                            {run_end, 512, c.chunk.stored.size(), 512, udif::RAW}}, run_end + 512);
        std::vector<uint8_t> buf(512);
        if (c.error) {
            EXPECT_FALSE(dmg_disk.read(buf)) << c.name;
            EXPECT_EQ(*dmg_disk.position(), 0u);
        }
        // The seek is needed in both outcomes: a failed read leaves the position at 0, and a good
        // one has only moved it by 512.
        ASSERT_TRUE(dmg_disk.seek(int64_t(run_end), codecs::io::Whence::Start));
        EXPECT_EQ(*dmg_disk.read(buf), 512u);
        EXPECT_EQ(buf, std::vector<uint8_t>(512, 9)) << c.name;
        // Extraction walks the whole disk from its start, so a bad first run fails it with that
        // chunk's error, although the second run is readable on its own.
        if (c.error) {
            ASSERT_FALSE(bytes) << c.name;
            EXPECT_EQ(bytes.error().display(), c.error) << c.name;
        } else {
            ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().display();
            // The extracted disk also holds the raw sector after the chunk, so only the length of
            // piece is compared.
            EXPECT_TRUE(std::equal(piece.begin(), piece.end(), bytes->begin())) << c.name;
        }
    }
}

TEST(Dmg, AdcCases) {
    // A first byte with the top bit set copies its low seven bits plus one literals: 0x82 takes
    // three. 0x00 0x00 is a match of length 3 at distance 1, so one 'a' becomes four; 0x40 starts
    // the three-byte form, whose shortest match is 4, giving five. The same match with nothing yet
    // written has no valid distance.
    struct Case {
        std::vector<uint8_t> in;
        uint64_t n;
        std::string out_or_error;
    } cases[] = {
        {{0x82, 'a', 'b', 'c'}, 3, "abc"},
        {{0x80, 'a', 0x00, 0x00}, 4, "aaaa"},
        {{0x00, 0x00}, 3, "corrupt data: bad ADC distance"},
        {{0x05}, 3, "corrupt data: truncated ADC data"},
        {{0x83, 'a', 'b', 'c', 'd'}, 3, "corrupt data: ADC chunk size mismatch"},
        {{0x80, 'a', 0x40, 0x00, 0x00}, 5, "aaaaa"},
        {{}, 0, ""},
    };
    // One buffer for every case, as the disk reuses it: nothing of a case may leak into the next.
    std::vector<uint8_t> out{'x', 'y', 'z', 'w', 'v', 'u'};
    for (const auto& c : cases) {
        auto r = relic::dmg::decode_adc(c.in, c.n, out);
        // The whole buffer is compared, so decode_adc must also set its size: the first case has
        // to cut six old bytes down to three.
        EXPECT_EQ(r ? std::string(out.begin(), out.end()) : r.error().display(), c.out_or_error);
    }
}

TEST(Dmg, PlistWithBase64LinesAndEntityBomb) {
    const auto disk = small_disk();
    udif::Table t{0, {{udif::RAW, 0, 4, std::vector<uint8_t>(disk.begin(), disk.begin() + 2048)}}};
    auto m = udif::mish(t, {0});
    std::string b64 = udif::base64(m);
    // Breaks come after 20 characters and then every 26, since each step of 30 counts the 4
    // inserted. The second falls after character 46, inside a group of four, so the decoder must
    // skip white space there too.
    for (size_t i = 20; i < b64.size(); i += 30) b64.insert(i, "\n\t \t");
    std::string bomb = "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity names the previous one ten times. With a at 10 characters and b at 100, j would
    // expand to 10^10.
    for (char c = 'b'; c <= 'j'; ++c) bomb += std::string("<!ENTITY ") + c + " \"&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";\">";
    bomb += "]>";
    const std::string x = "<?xml version=\"1.0\"?>" + bomb +
                          "<plist><dict><key>bomb</key><string>&j;</string><key>resource-fork</key><dict><key>blkx</key><array>"
                          "<!-- c --><dict><key>Data</key><data>" + b64 + "</data></dict></array></dict></dict></plist>";
    // The table is passed along with the replacement plist so that the image still contains the
    // chunk's bytes, which the plist's own table expects at offset 0.
    auto with_list = udif::write({t}, {.plist_override = x});
    EXPECT_TRUE(disk_of(with_list) == std::vector<uint8_t>(disk.begin(), disk.begin() + 2048));
}

}  // namespace
