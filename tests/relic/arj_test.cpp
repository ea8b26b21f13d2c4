/*
 * Checks the ARJ reader against archives made by the arj tool and against archives assembled byte
 * by byte. For the tool's archives, its own extraction is the reference for content and the source
 * tree the reference for modes and times. The assembled ones go through three steps: basic lays
 * out the header fields, block frames them with id, size and CRC, and arj_of strings a main
 * header, the members and an end marker together. Tests then damage chosen bytes of the result, so
 * their offsets depend on that exact layout.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archive_reading.hpp"
#include "bit_writer.hpp"
#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "relic/listing.hpp"

namespace {

namespace fs = std::filesystem;
using relic::Error;
using relic::Kind;
using testkit::sh_quote;

using testkit::bytes_of;

// Runs arj from inside tmp, so stored names begin with "tree/" and can be joined to tmp again to
// find the source file. A failed run is recorded with EXPECT because ASSERT cannot be used in a
// function that returns a value; the path is returned either way.
std::string make_arj(const testkit::TempDir& tmp, const std::string& name, const std::string& options) {
    const fs::path archive = tmp / name;
    auto made = testkit::run("cd " + sh_quote(tmp.path().string()) + " && arj a -y -r -a1 " + options + " " +
                             sh_quote(archive.string()) + " tree");
    EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
    return archive.string();
}

TEST(ArjArchive, ListsAndExtractsLikeArjForEveryMethod) {
    TESTKIT_REQUIRE_TOOL("arj");
    testkit::TempDir tmp;
    reading::make_tree(tmp / "tree");
    ::chmod((tmp / "tree" / "sub" / "small.txt").c_str(), 0640);
    for (int method = 0; method <= 4; ++method) {
        SCOPED_TRACE(method);
        const auto archive = make_arj(tmp, "m" + std::to_string(method) + ".arj", "-m" + std::to_string(method));
        const fs::path out = tmp / ("out" + std::to_string(method));
        fs::create_directories(out);
        // The trailing slash makes arj take the last argument as the target folder and not as a
        // member to select.
        auto unpacked = testkit::run("arj x -y " + sh_quote(archive) + " " + sh_quote(out.string() + "/"));
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.out << unpacked.err;
        auto opened = reading::open_bytes(Kind::Arj, testkit::read_file(archive));
        ASSERT_TRUE(opened) << opened.error().display();
        auto& a = **opened;
        EXPECT_EQ(a.info().format_name, "Arj");
        EXPECT_EQ(a.info().physical_size, fs::file_size(archive));
        reading::expect_matches_tree(a, out);
        for (const auto& e : a.entries()) {
            if (e.name == "tree/text.txt") {
                EXPECT_EQ(e.method, std::to_string(method));
            }
            // size is an optional, so this skips entries that list no size; the empty file, whose
            // size is 0, is still checked.
            if (e.is_dir || !e.size) continue;
            struct stat st {};
            ASSERT_EQ(::stat((tmp / e.name).c_str(), &st), 0) << e.name;
            // st_mode holds the file type bits along with the permissions, so small.txt, set to
            // 0640 above, must list as 0100640.
            EXPECT_EQ(e.unix_mode, uint32_t(st.st_mode)) << e.name;
            EXPECT_EQ(e.mtime->seconds, st.st_mtime) << e.name;
            // For Unix-made entries the stored mode goes to unix_mode, and the DOS attributes stay
            // 0.
            EXPECT_EQ(e.attributes, 0u);
            EXPECT_TRUE(e.crc32) << e.name;
        }
    }
}

TEST(ArjArchive, GarbledMembersNeedTheirPassword) {
    TESTKIT_REQUIRE_TOOL("arj");
    testkit::TempDir tmp;
    reading::make_tree(tmp / "tree");
    // Covers garbling over stored data as well as over two compression methods. The strings keep
    // their dash, giving names such as "g-m0.arj" and "out-m0".
    for (std::string method : {"-m0", "-m1", "-m4"}) {
        SCOPED_TRACE(method);
        const auto archive = make_arj(tmp, "g" + method + ".arj", "-gsecret " + method);
        const fs::path out = tmp / ("out" + method);
        fs::create_directories(out);
        auto unpacked = testkit::run("arj x -y -gsecret " + sh_quote(archive) + " " + sh_quote(out.string() + "/"));
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.out << unpacked.err;
        auto opened = reading::open_bytes(Kind::Arj, testkit::read_file(archive));
        ASSERT_TRUE(opened) << opened.error().display();
        auto& a = **opened;
        reading::expect_matches_tree(a, out, reading::password("secret"));
        // The search below has no bound of its own; it relies on the listing containing
        // tree/text.txt, which make_tree writes.
        size_t text = 0;
        while (a.entries()[text].name != "tree/text.txt") ++text;
        EXPECT_TRUE(a.entries()[text].encrypted);
        // A wrong password and no password must give different errors, so that a caller can tell a
        // retry from a first prompt.
        EXPECT_EQ(reading::extract(a, text, reading::password("wrong")).error().tag(), Error::Tag::WrongPassword);
        EXPECT_EQ(reading::extract(a, text).error().tag(), Error::Tag::PasswordRequired);
        EXPECT_EQ(reading::extract(a, text, reading::password("")).error().tag(), Error::Tag::PasswordRequired);
    }
}

TEST(ArjArchive, VolumesOfASetListButRefuseExtraction) {
    TESTKIT_REQUIRE_TOOL("arj");
    testkit::TempDir tmp;
    // Random bytes stored with method 0 take at least their own 150000 bytes, more than two 60k
    // volumes can hold. So set.arj has the beginning of the file and set.a01 a middle part.
    testkit::write_file(tmp / "big.bin", testkit::random_bytes(150000, 6));
    auto made = testkit::run("cd " + sh_quote(tmp.path().string()) + " && arj a -y -v60k -m0 set.arj big.bin");
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    for (std::string volume : {"set.arj", "set.a01"}) {
        SCOPED_TRACE(volume);
        auto opened = reading::open_bytes(Kind::Arj, testkit::read_file(tmp / volume));
        ASSERT_TRUE(opened) << opened.error().display();
        ASSERT_EQ((*opened)->entries().size(), 1u);
        EXPECT_EQ((*opened)->entries()[0].name, "big.bin");
        // Each volume opens by itself and lists the file, but extraction is refused instead of
        // handing out a fragment as if it were the whole.
        EXPECT_EQ(reading::extract(**opened, 0).error().display(), "unsupported: multi-volume ARJ");
    }
}

// Hand-made archives: a main header and file headers with their CRCs.
struct ArjFile {
    std::string name;
    std::vector<uint8_t> data;
    // These bytes steer the reader: host 2 has time and mode read as Unix values, host 0 as MS-DOS
    // ones. Type 3 lists as a folder, type 4 is left out of the listing, and flag 0x04 makes
    // extraction fail as multi-volume.
    uint8_t method = 0, type = 0, flags = 0, host = 2;
    uint16_t mode = 0100644;
    // When unset, CRC and size are computed from data, which is right for stored members only. A
    // compressed member has to give the values of its unpacked bytes.
    std::optional<uint32_t> crc;
    std::optional<uint32_t> size;
    std::vector<size_t> extended;  // sizes of extended headers to add
};

// Frames a header as id, 16-bit size, the basic bytes, their CRC-32, then the extended headers.
// The size and the CRC cover the basic bytes alone, so a block without extended headers is 10
// bytes longer than basic.
std::vector<uint8_t> block(std::vector<uint8_t> basic, const std::vector<size_t>& extended = {}) {
    std::vector<uint8_t> b{0x60, 0xEA};
    codecs::put_le16(b, uint16_t(basic.size()));
    b.insert(b.end(), basic.begin(), basic.end());
    codecs::put_le32(b, codecs::crc32_update(0, basic));
    for (size_t n : extended) {
        codecs::put_le16(b, uint16_t(n));
        // The extra 4 bytes take the place of the extended header's CRC. They are filler too, so
        // an archive that opens shows that the reader steps over extended headers without checking
        // them.
        b.insert(b.end(), n + 4, 0xEE);
    }
    // A size of zero ends the chain of extended headers and is needed even when there are none.
    codecs::put_le16(b, 0);
    return b;
}

// The first byte, 30, is the length of the fixed part: 8 single bytes, four 32-bit and three
// 16-bit fields. The type sits at byte 6 here, thus at byte 10 of a block, after the id and size.
std::vector<uint8_t> basic(const ArjFile& f, uint8_t type) {
    std::vector<uint8_t> h{30, 11, 1, f.host, f.flags, f.method, type, 0};
    // Read as Unix seconds, the same number falls in February 2018, so a test can tell which of
    // the two readings was used.
    codecs::put_le32(h, 0x5A8C6000);  // 2025-04-12 12:00:00 in MS-DOS form
    // The packed size comes first and always matches the data, since the reader needs it to find
    // the next header. Only the unpacked size after it can be overridden.
    codecs::put_le32(h, uint32_t(f.data.size()));
    codecs::put_le32(h, f.size.value_or(uint32_t(f.data.size())));
    codecs::put_le32(h, f.crc.value_or(codecs::crc32_update(0, f.data)));
    codecs::put_le16(h, 0);
    codecs::put_le16(h, f.mode);
    codecs::put_le16(h, 0);
    h.insert(h.end(), f.name.begin(), f.name.end());
    // The first zero ends the name, the second ends an empty comment.
    h.push_back(0);
    h.push_back(0);
    return h;
}

// Appends to the given prefix, so the archive starts right where the prefix ends. The main header
// is an ordinary basic header of type 2.
std::vector<uint8_t> arj_of(const std::vector<ArjFile>& files, std::vector<uint8_t> prefix = {}, bool end = true) {
    ArjFile main{.name = "x.arj"};
    auto m = basic(main, 2);
    // The insertion point lies between the name's zero and the comment's own. It has to happen
    // before block, which computes size and CRC over these bytes.
    m.insert(m.end() - 1, {'h', 'i'});  // the archive comment
    auto b = block(m);
    prefix.insert(prefix.end(), b.begin(), b.end());
    for (const auto& f : files) {
        auto h = block(basic(f, f.type), f.extended);
        prefix.insert(prefix.end(), h.begin(), h.end());
        prefix.insert(prefix.end(), f.data.begin(), f.data.end());
    }
    // An id followed by a size of zero marks the end of the archive.
    if (end) prefix.insert(prefix.end(), {0x60, 0xEA, 0, 0});
    return prefix;
}

TEST(ArjArchive, HandMadeHeadersListAsTheyAreStored) {
    auto archive = arj_of({{.name = "a/b/c.txt", .data = bytes_of("abc"), .extended = {10, 3}},
                           {.name = "dos.txt", .data = bytes_of("d"), .host = 0, .mode = 0x21},
                           {.name = "folder", .type = 3, .host = 0, .mode = 0},
                           {.name = "skipped", .data = bytes_of("zz"), .type = 4},
                           {.name = "empty8", .method = 8, .size = 100},
                           {.name = "empty9", .method = 9}});
    auto opened = reading::open_bytes(Kind::Arj, archive);
    ASSERT_TRUE(opened) << opened.error().display();
    auto& a = **opened;
    EXPECT_EQ(a.info().comment, "hi");
    EXPECT_EQ(a.info().physical_size, archive.size());
    std::vector<std::string> names;
    for (const auto& e : a.entries()) names.push_back(e.name);
    // Stored entries keep their order with "skipped" dropped, then the parent folders that no
    // header names follow, the deepest first.
    EXPECT_EQ(names, (std::vector<std::string>{"a/b/c.txt", "dos.txt", "folder", "empty8", "empty9", "a/b", "a"}));
    const auto& e = a.entries();
    EXPECT_EQ(e[0].unix_mode, 0100644u);
    EXPECT_EQ(e[0].attributes, 0u);
    EXPECT_EQ(e[0].mtime, (relic::Time{0x5A8C6000, 0}));  // Unix-made: seconds since 1970
    EXPECT_EQ(e[1].mtime, relic::civil_to_unix(2025, 4, 12, 12, 0, 0));
    EXPECT_EQ(e[1].attributes, 0x21u);
    // The mode field of a DOS-made entry became its attributes above, so no Unix mode is reported.
    EXPECT_FALSE(e[1].unix_mode);
    EXPECT_TRUE(e[2].is_dir);
    // The header stores mode 0, so the folder bit 0x10 has to come from the entry's type.
    EXPECT_EQ(e[2].attributes, 0x10u);
    EXPECT_FALSE(e[2].crc32);
    EXPECT_EQ(*reading::extract(a, 0), bytes_of("abc"));
    EXPECT_EQ(*reading::extract(a, 1), bytes_of("d"));
    // Methods 8 and 9 give no bytes, even for empty8, whose header claims 100.
    EXPECT_EQ(reading::extract(a, 3)->size(), 0u);
    EXPECT_EQ(reading::extract(a, 4)->size(), 0u);
    EXPECT_EQ(reading::extract(a, 7).error().display(), "unsupported: item index 7 out of range");
}

TEST(ArjArchive, SelfExtractorPrefixAndStrayIdsAreSkipped) {
    auto prefix = testkit::random_bytes(200000, 5);
    for (size_t at : {100u, 150000u}) {
        // An id with the main-header type at byte 10 whose CRC does not hold.
        prefix[at] = 0x60;
        prefix[at + 1] = 0xEA;
        // 40 lies between the sizes 29 and 2601 that are refused elsewhere, so the size field does
        // not rule the id out early.
        prefix[at + 2] = 40;
        prefix[at + 3] = 0;
        prefix[at + 10] = 2;
    }
    auto opened = reading::open_bytes(Kind::Arj, arj_of({{.name = "f", .data = bytes_of("data")}}, prefix));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*reading::extract(**opened, 0), bytes_of("data"));

    // The main header starts at 262107 here and at 262105 in the next case. Only the second may be
    // found, so the search limit lies just short of 0x40000 and not on it.
    auto too_far = reading::open_bytes(Kind::Arj, arj_of({{.name = "f"}}, std::vector<uint8_t>(0x40000 - 37, 0)));
    EXPECT_EQ(too_far.error().display(), "corrupt data: ARJ header not found");
    auto just_in = reading::open_bytes(Kind::Arj, arj_of({{.name = "f"}}, std::vector<uint8_t>(0x40000 - 39, 0)));
    EXPECT_TRUE(just_in) << just_in.error().display();
}

TEST(ArjArchive, TheSearchGivesUpOnLongExtendedHeaderChains) {
    auto chained = [](size_t count) {
        // Each extended header of size 1 takes 2 + 1 + 4 = 7 bytes. A chain of 256 is accepted;
        // one more and the candidate is dropped, which leaves the search with nothing.
        return block(basic({.name = "x.arj"}, 2), std::vector<size_t>(count, 1));
    };
    EXPECT_TRUE(reading::open_bytes(Kind::Arj, chained(256)));
    EXPECT_EQ(reading::open_bytes(Kind::Arj, chained(257)).error().display(), "corrupt data: ARJ header not found");
}

TEST(ArjArchive, BrokenHeadersFailWithTheirTexts) {
    auto open_text = [](const std::vector<uint8_t>& archive) {
        auto r = reading::open_bytes(Kind::Arj, archive);
        return r ? std::string("ok") : r.error().display();
    };
    const auto good = arj_of({{.name = "f", .data = bytes_of("data")}});
    // The first member's header follows the main block, measured here without its comment: 37 + 10
    // bytes, plus 2 for "hi", gives 49.
    const size_t file_at = block(basic({.name = "x.arj"}, 2)).size() + 2;  // the comment
    // Both values are just outside the accepted range; 29 is one short of the fixed part.
    for (uint16_t size : {29, 2601}) {
        auto bad = good;
        codecs::set_le16(bad.data() + file_at + 2, size);
        EXPECT_EQ(open_text(bad), "corrupt data: bad ARJ header size") << size;
    }
    auto bad_crc = good;
    // The basic header of "f" has 33 bytes and starts at 4, so the CRC fills bytes 37 to 40 and
    // this flips a bit in its last byte.
    bad_crc[file_at + 40] ^= 1;
    EXPECT_EQ(open_text(bad_crc), "corrupt data: ARJ header CRC mismatch");
    auto bad_id = good;
    bad_id[file_at] = 0x61;
    EXPECT_EQ(open_text(bad_id), "corrupt data: bad ARJ header signature");
    // Without an end marker the walk stops at the end of the input.
    auto unended = arj_of({{.name = "f", .data = bytes_of("data")}}, {}, false);
    EXPECT_EQ(open_text(unended), "ok");
    auto cut = good;
    // The end marker and "data" have 4 bytes each, so the header stays whole and opening succeeds;
    // only extraction notices the loss.
    cut.erase(cut.end() - 8, cut.end());  // into the member data
    auto opened = reading::open_bytes(Kind::Arj, cut);
    ASSERT_TRUE(opened);
    EXPECT_EQ(reading::extract(**opened, 0).error().display(), "corrupt data: unexpected end of data");
}

TEST(ArjArchive, MembersFailWithTheirErrors) {
    // Method 4: a literal 'A', then a match of length 3 at distance 1.
    testkit::MsbBitWriter m4;
    m4.put(0, 1);
    m4.put('A', 8);
    m4.put(0b10, 2);  // length prefix b = 1
    m4.put(0, 1);     // v: length 0 + 2 + 1
    m4.put(0, 1);     // distance prefix k = 0
    m4.put(0, 9);     // w: d = 0, one byte back
    const auto repeat = m4.finish();
    testkit::MsbBitWriter far;
    // The same match as above but with no literal before it, so one byte back points in front of
    // the output.
    far.put(0b10, 2);
    far.put(0, 1);
    far.put(0, 10);
    const auto too_far = far.finish();
    // One literal and three copies make "AAAA", so size and CRC describe those 4 bytes and not the
    // packed ones. The members after it each break one thing, in the order of the expected texts
    // below.
    auto archive = arj_of({{.name = "repeat", .data = repeat, .method = 4, .crc = codecs::crc32_update(0, bytes_of("AAAA")), .size = 4},
                           {.name = "far", .data = too_far, .method = 4, .size = 3},
                           {.name = "short4", .data = repeat, .method = 4, .size = 1000},
                           {.name = "short1", .data = bytes_of("\x12\x34"), .method = 1, .size = 1u << 30},
                           {.name = "m5", .data = bytes_of("x"), .method = 5},
                           {.name = "volume", .data = bytes_of("x"), .flags = 0x04},
                           {.name = "crc", .data = bytes_of("x"), .crc = 0}});
    // None of the bad members stops the archive from opening; each error shows up only when its
    // member is extracted.
    auto opened = reading::open_bytes(Kind::Arj, archive);
    ASSERT_TRUE(opened) << opened.error().display();
    auto& a = **opened;
    EXPECT_EQ(*reading::extract(a, 0), bytes_of("AAAA"));
    const std::vector<std::string> expected = {"corrupt data: bad ARJ match", "corrupt data: truncated ARJ data",
                                               "corrupt data: bad ARJ compressed data", "unsupported: ARJ method 5",
                                               "unsupported: multi-volume ARJ", "CRC mismatch"};
    // Entry 0 is the good one, so expected[i] belongs to entry i + 1.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(reading::extract(a, i + 1).error().display(), expected[i]) << a.entries()[i + 1].name;
}

}  // namespace
