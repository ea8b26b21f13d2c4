// DMG images: the run records, Base64 lines and block table by the byte, and whole images checked by
// 7zz, dmg2img with isoinfo and osirrox, and our own reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arkiv/archive.hpp"
#include "arkiv/backend/dmg/udif.hpp"
#include "arkiv/create/create.hpp"
#include "codecs/bytes.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
namespace dmg = arkiv::backend::dmg;
using testkit::run;

namespace {

using testkit::quoted;

// An error from gathering the source is returned in the same result as one from writing, so a
// caller checks a single value. The volume size keeps its default; the split test sets its own
// options instead of calling this.
arkiv::Result<arkiv::CreateSummary> create_dmg(const fs::path& out, const fs::path& source, uint8_t level) {
    auto gathered = arkiv::create::gather_inputs(std::vector<fs::path>{source});
    if (!gathered) return std::unexpected(gathered.error());
    arkiv::CreateOptions o;
    o.format = uint8_t(arkiv::Format::Dmg);
    o.level = level;
    return arkiv::create::create_archive(out, gathered->items, o, arkiv::OpContext::create());
}

// One 40-byte entry of the block table. first and sectors count 512-byte sectors of the disk,
// while offset and length count bytes of the data fork, so the two pairs must not be mixed.
struct ChunkRun {
    uint32_t type;
    uint64_t first, sectors, offset, length;
};

// sectors is the disk size claimed by the trailer. data_fork is the length in bytes of the stored
// runs, and also the place where the property list begins.
struct Parsed {
    std::vector<ChunkRun> runs;
    uint64_t sectors = 0;
    uint64_t data_fork = 0;
};

// Collects six bits per digit and emits a byte once eight are pending. For "TWE=", T and W (19,
// 22) give 12 bits, of which the top eight are 77, 'M'; the four left and E (4) make ten, which
// give 97, 'a'. The last two bits are dropped.
std::vector<uint8_t> base64_decode(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        // Line breaks and '=' padding carry no bits, so the wrapped text of the property list can
        // be passed in as it is.
        if (v < 0) continue;
        // acc is not cleared between bytes: old bits shift out of the top of the unsigned value,
        // and the cast to uint8_t below cuts off those still above the wanted byte.
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

// The trailer, then the block table out of the property list it points to.
Parsed parse(const std::vector<uint8_t>& file) {
    Parsed p;
    // The trailer is located from the end, so the input must hold at least 512 bytes, and split
    // volumes must be joined before they are parsed.
    const uint8_t* koly = file.data() + file.size() - 512;
    EXPECT_EQ(std::memcmp(koly, "koly", 4), 0);
    EXPECT_EQ(codecs::be32(koly + 4), 4u);
    EXPECT_EQ(codecs::be32(koly + 8), 512u);
    p.data_fork = codecs::be64(koly + 32);
    // The property list's offset equals the data fork's length: it follows the last run with no
    // gap. Together with the sum below, this accounts for every byte of the file.
    EXPECT_EQ(codecs::be64(koly + 216), p.data_fork);
    const uint64_t xml_length = codecs::be64(koly + 224);
    EXPECT_EQ(p.data_fork + xml_length + 512, file.size());
    p.sectors = codecs::be64(koly + 492);
    const std::string xml(file.begin() + long(p.data_fork), file.begin() + long(p.data_fork + xml_length));
    // The 7 steps over "<data>" and its line break. The end marker includes the break and the four
    // tabs before the closing tag, so only Base64 lines lie between the two positions.
    const size_t from = xml.find("<data>\n") + 7, to = xml.find("\n\t\t\t\t</data>");
    const auto table = base64_decode(xml.substr(from, to - from));
    EXPECT_EQ(std::memcmp(table.data(), "mish", 4), 0);
    EXPECT_EQ(codecs::be64(table.data() + 16), p.sectors);
    const uint32_t count = codecs::be32(table.data() + 200);
    EXPECT_EQ(table.size(), 204u + 40 * count);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries follow the 204-byte header. Bytes 4 to 7 of each entry are passed over here; the
        // table test below checks that push_run leaves them zero.
        const uint8_t* r = table.data() + 204 + 40 * i;
        p.runs.push_back({codecs::be32(r), codecs::be64(r + 8), codecs::be64(r + 16), codecs::be64(r + 24),
                          codecs::be64(r + 32)});
    }
    return p;
}

}  // namespace

TEST(DmgTables, RunsBase64AndBlockTable) {
    std::vector<uint8_t> runs;
    // The first sector has eight different bytes, so a swapped or shifted field cannot pass by
    // chance. The type is compared with a literal, which pins the constant's value as well.
    dmg::push_run(runs, dmg::RUN_ZLIB, 0x0102030405060708, 128, 9, 10);
    ASSERT_EQ(runs.size(), 40u);
    EXPECT_EQ(codecs::be32(runs.data()), 0x80000005u);
    EXPECT_EQ(codecs::be32(runs.data() + 4), 0u);
    EXPECT_EQ(codecs::be64(runs.data() + 8), 0x0102030405060708u);
    EXPECT_EQ(codecs::be64(runs.data() + 32), 10u);

    EXPECT_EQ(dmg::base64_lines(std::vector<uint8_t>{'M', 'a'}), "TWE=");
    EXPECT_EQ(dmg::base64_lines(std::vector<uint8_t>{'M'}), "TQ==");
    // 57 bytes are 456 bits, exactly 76 digits, and a line that is just full gets no line break
    // after it.
    const std::string b57 = dmg::base64_lines(std::vector<uint8_t>(57, 0xFF));
    EXPECT_EQ(b57, std::string(76, '/'));
    // The 58th byte opens a second line: 0xFF splits into 111111 and 110000, the digits 63 and 48,
    // '/' and 'w', then two '=' for the missing bytes.
    const std::string b58 = dmg::base64_lines(std::vector<uint8_t>(58, 0xFF));
    EXPECT_EQ(b58, std::string(76, '/') + "\n/w==");

    // One chunk and the end run: a 284-byte table, 380 characters in five lines of 76.
    dmg::push_run(runs, dmg::RUN_END, 128, 0, 19, 0);
    const auto table = dmg::block_table(128, runs);
    ASSERT_EQ(table.size(), 284u);
    EXPECT_EQ(codecs::be32(table.data() + 200), 2u);
    EXPECT_EQ(codecs::be32(table.data() + 36), 1u);
    const std::string text = dmg::base64_lines(table);
    EXPECT_EQ(text.size(), 380u + 4);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(text.find('\n'), 76u);
    EXPECT_NE(text.back(), '\n');
    const std::string xml = dmg::property_list(table);
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC"));
    // This is the layout parse searches for, so a change to the tabs or line breaks here has to be
    // made there too.
    EXPECT_NE(xml.find("\t\t\t\t<data>\n" + text + "\n\t\t\t\t</data>\n"), std::string::npos);
    EXPECT_TRUE(xml.ends_with("\t</dict>\n</dict>\n</plist>\n"));
}

TEST(DmgImage, ToolsReadTheDisk) {
    for (const char* tool : {"7zz", "dmg2img", "isoinfo", "osirrox"}) TESTKIT_REQUIRE_TOOL(tool);
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    testkit::write_file(src / "text", testkit::text_bytes(300000, 1));          // shrinks under zlib
    testkit::write_file(src / "noise", testkit::random_bytes(200000, 2));       // does not
    testkit::write_file(src / "zeros", std::vector<uint8_t>(256 * 1024, 0));    // zero runs
    testkit::write_file(src / "sub" / "tail", std::string(777, 't'));
    fs::create_symlink("../text", src / "sub" / "link");
    const fs::path image = dir / "my disk.dmg";
    // Every level writes to the same path, so from the second pass on the image replaces the one
    // before.
    for (uint8_t level : {0, 5, 12}) {
        SCOPED_TRACE(int(level));
        auto made = create_dmg(image, src, level);
        ASSERT_TRUE(made) << made.error().display();
        // The source folder itself counts: src, text, noise, zeros, sub, tail and link. The link
        // adds nothing to the byte total below.
        EXPECT_EQ(made->entries, 7u);
        EXPECT_EQ(made->bytes, 300000u + 200000 + 256 * 1024 + 777);
        const auto file = testkit::read_file(image);
        EXPECT_EQ(made->size, file.size());
        const Parsed p = parse(file);
        ASSERT_GE(p.runs.size(), 2u);
        uint64_t sector = 0, offset = 0;
        bool zlib = false, zero = false, raw = false;
        // Stops before the last run, which is the end marker and is checked on its own. sector and
        // offset hold where the next run has to begin.
        for (size_t i = 0; i + 1 < p.runs.size(); ++i) {
            const ChunkRun& r = p.runs[i];
            EXPECT_EQ(r.first, sector);
            EXPECT_EQ(r.offset, offset);  // each run starts where the one before ended
            EXPECT_LE(r.sectors, 128u);
            // A zero run covers sectors but stores nothing, so the run after it has the same
            // offset.
            if (r.type == dmg::RUN_ZERO) {
                EXPECT_EQ(r.length, 0u);
            } else if (r.type == dmg::RUN_RAW) {
                EXPECT_EQ(r.length, r.sectors * 512);
            } else {
                // A compressed run must be strictly smaller than its sectors; a chunk that does
                // not shrink is stored raw, as the noise file is.
                EXPECT_EQ(r.type, dmg::RUN_ZLIB);
                EXPECT_LT(r.length, r.sectors * 512);
            }
            zlib |= r.type == dmg::RUN_ZLIB;
            zero |= r.type == dmg::RUN_ZERO;
            raw |= r.type == dmg::RUN_RAW;
            sector += r.sectors;
            offset += r.length;
        }
        const ChunkRun& end = p.runs.back();
        EXPECT_EQ(end.type, dmg::RUN_END);
        // The end run points just past the disk and just past the data, so the sums of the runs
        // before it must come to the same two totals.
        EXPECT_EQ(end.first, p.sectors);
        EXPECT_EQ(end.offset, p.data_fork);
        EXPECT_EQ(sector, p.sectors);
        EXPECT_EQ(offset, p.data_fork);
        EXPECT_TRUE(zero);
        EXPECT_TRUE(raw);
        // Level 0 stores without compression, yet zero runs are still expected there, as the check
        // for them above holds at every level.
        EXPECT_EQ(zlib, level != 0);

        testkit::run_ok("7zz t " + quoted(image));
        const fs::path disk = dir / "disk.img";
        testkit::run_ok("dmg2img -i " + quoted(image) + " -o " + quoted(disk));
        EXPECT_EQ(fs::file_size(disk), p.sectors * 512);
        auto d = run("isoinfo -d -i " + quoted(disk));
        // The volume name comes from the image's file name: "my disk" without its extension, in
        // upper case and with the space replaced.
        EXPECT_NE(d.out.find("Volume id: MY_DISK\n"), std::string::npos) << d.out;
        // Without this the files of the previous level would still be there, and the comparison
        // could pass on them.
        fs::remove_all(dir / "out");
        testkit::run_ok("osirrox -indev " + quoted(disk) + " -extract / " + quoted(dir / "out") + " 2>&1");
        auto diff = run("diff -r --no-dereference " + quoted(src) + " " + quoted(dir / "out" / "src"));
        EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;

        auto opened = arkiv::open(image, arkiv::OpContext::create());
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_EQ(opened->format, arkiv::Format::Dmg);
        EXPECT_EQ(opened->backend->entries().size(), 7u);
    }
}

TEST(DmgImage, SpoolsBesideTheDestination) {
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "f", std::string("x"));
    // The image is spooled in the destination's folder: a temporary folder that does not exist does
    // not matter, and nothing is left behind.
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    fs::create_directories(dir / "out");
    auto made = create_dmg(dir / "out" / "x.dmg", dir / "src", 5);
    // Restored before the assertion below, which returns from the test on failure and would leave
    // the missing folder set for later tests.
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_TRUE(made) << made.error().display();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"x.dmg"});

    // A destination folder that cannot take files fails before anything is written.
    auto refused = create_dmg(dir / "nowhere" / "x.dmg", dir / "src", 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().tag(), arkiv::Error::Tag::Io);
}

TEST(DmgImage, SplitOverVolumes) {
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "noise", testkit::random_bytes(150000, 3));
    auto gathered = arkiv::create::gather_inputs(std::vector<fs::path>{dir / "src"});
    ASSERT_TRUE(gathered);
    arkiv::CreateOptions o;
    o.format = uint8_t(arkiv::Format::Dmg);
    // Random data does not shrink, so 150000 bytes need at least three volumes of 65536.
    o.volume_size = 65536;
    auto made = arkiv::create::create_archive(dir / "x.dmg", gathered->items, o, arkiv::OpContext::create());
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_GT(made->paths.size(), 2u);
    std::vector<uint8_t> joined;
    // Relies on paths being in volume order: in another order the trailer would not end up in the
    // last 512 bytes.
    for (const auto& p : made->paths) {
        const auto part = testkit::read_file(p);
        EXPECT_LE(part.size(), 65536u);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined.size(), made->size);
    // The volumes joined are the whole image, its trailer at the end of the last one.
    const Parsed p = parse(joined);
    EXPECT_EQ(p.runs.back().type, dmg::RUN_END);
    EXPECT_EQ(p.runs.back().offset, p.data_fork);
}
