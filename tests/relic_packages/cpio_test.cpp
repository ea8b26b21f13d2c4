// cpio in its four header forms, plain and through every whole-stream compression, against the files
// Debian's cpio archived; hand-built members for the edge cases no tool writes.
#include <gtest/gtest.h>

#include "codecs/bytes.hpp"
#include "package_support.hpp"
#include "relic/listing.hpp"

namespace {

using packages::sh;

struct Wrap {
    // Used in the trace and also in the expected comment, "payload: cpio.gzip" for example, so it
    // must be the name the reader gives that compression.
    const char* name;
    const char* command;  // empty: plain
};

// Runs four header forms through six wrappings, 24 archives of one tree. Each is compared with the
// files on disk and with the names cpio itself lists.
TEST(Cpio, EveryFormAndCompressionEqualsTheTree) {
    TESTKIT_REQUIRE_TOOL("cpio");
    testkit::TempDir dir;
    packages::make_linked_tree(dir / "tree");
    const Wrap wraps[] = {{"plain", ""}, {"gzip", "gzip -c"}, {"bzip2", "bzip2 -c"}, {"xz", "xz -c"},
                          {"lzma", "xz --format=lzma -c"}, {"zstd", "zstd -q -c"}};
    for (const char* form : {"newc", "odc", "crc", "bin"})
        for (const auto& wrap : wraps) {
            SCOPED_TRACE(std::string(form) + " " + wrap.name);
            const std::string pipe = *wrap.command ? std::string(" | ") + wrap.command : "";
            // The archive is written outside the tree, so find cannot pick it up as a member. Each
            // round overwrites the one before.
            sh(dir, "cd tree && find . | cpio -o --quiet -H " + std::string(form) + pipe + " > ../a.cpio");
            auto a = reading::open_bytes(relic::Kind::Cpio, testkit::read_file(dir / "a.cpio"));
            ASSERT_TRUE(a) << a.error().display();
            packages::expect_same_as_tree(**a, dir / "tree");
            EXPECT_EQ((*a)->info().format_name, "Cpio");
            // A compressed archive is one stream that has to be decoded from its start, so it
            // counts as solid; a plain one does not.
            EXPECT_EQ((*a)->info().solid, *wrap.command != 0);
            if (*wrap.command) {
                EXPECT_EQ((*a)->info().comment, std::string("payload: cpio.") + wrap.name);
            }
            // The names cpio itself lists, "." aside, and nothing else but implied folders.
            auto listed = sh(dir, "cd tree && find . | cpio -o --quiet -H " + std::string(form) + " | cpio -it --quiet").out;
            // Sets make the comparison independent of listing order.
            std::set<std::string> tool, ours;
            for (size_t p = 0, e; (e = listed.find('\n', p)) != std::string::npos; p = e + 1) {
                // find prints "./name" for members and "." for the top folder. Normalizing brings
                // the names to the form entries use, and "." becomes empty and is left out.
                auto n = relic::normalize_path(listed.substr(p, e - p));
                if (!n.empty()) tool.insert(n);
            }
            for (auto& e : (*a)->entries()) ours.insert(e.name);
            EXPECT_EQ(ours, tool);
        }
}

// The crc form stores a sum of each member's data. One altered byte must fail that member with a
// Crc error, both alone and in a batch, and leave its neighbours intact.
TEST(Cpio, CrcSumFailsTheDamagedMemberAloneAndInABatch) {
    TESTKIT_REQUIRE_TOOL("cpio");
    testkit::TempDir dir;
    reading::make_tree(dir / "tree");
    sh(dir, "cd tree && find . | cpio -o --quiet -H crc > ../a.cpio");
    auto bytes = testkit::read_file(dir / "a.cpio");
    // The text inside sub/small.txt. Flipping bit 0x20 turns its "h" into "H", which lowers the
    // sum by 32 but keeps the length, so the headers after it stay where they were.
    const std::string needle = "hello\n";
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(at, bytes.end());
    *at ^= 0x20;
    testkit::write_file(dir / "bad.cpio", bytes);
    // Compressed after the damage, so gzip's own CRC is correct and only the member's sum can
    // fail.
    sh(dir, "gzip -c bad.cpio > bad.cpio.gz");
    for (const char* file : {"bad.cpio", "bad.cpio.gz"}) {
        SCOPED_TRACE(file);
        auto a = reading::open_bytes(relic::Kind::Cpio, testkit::read_file(dir / file));
        // Opening succeeds, because the sum is compared only when the data is extracted.
        ASSERT_TRUE(a) << a.error().display();
        size_t damaged = 0;
        while ((*a)->entries()[damaged].name != "sub/small.txt") ++damaged;
        auto one = reading::extract(**a, damaged);
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error().tag(), relic::Error::Tag::Crc);
        testkit::RecordingSink sink;
        auto batch = (*a)->extract_batch(packages::all_indices(**a), std::nullopt, sink);
        ASSERT_FALSE(batch);
        EXPECT_EQ(batch.error().tag(), relic::Error::Tag::Crc);
        // The batch fails as a whole yet goes on past the bad member: an error belongs to the
        // damaged index and to no other.
        for (const auto& f : sink.finished) EXPECT_EQ(f.error.has_value(), f.index == damaged) << f.index;
    }
}

TEST(Cpio, BinaryArchivesOfBothByteOrdersListAlike) {
    auto le = reading::open_bytes(relic::Kind::Cpio, testkit::read_file(testkit::repo_fixture("libarchive/cpio_bin_le.cpio")));
    auto be = reading::open_bytes(relic::Kind::Cpio, testkit::read_file(testkit::repo_fixture("libarchive/cpio_bin_be.cpio")));
    ASSERT_TRUE(le) << le.error().display();
    ASSERT_TRUE(be) << be.error().display();
    ASSERT_EQ((*le)->entries().size(), (*be)->entries().size());
    // Two empty listings would be equal too and the loop below would check nothing.
    ASSERT_FALSE((*le)->entries().empty());
    for (size_t i = 0; i < (*le)->entries().size(); ++i) {
        EXPECT_EQ((*le)->entries()[i].name, (*be)->entries()[i].name);
        EXPECT_EQ((*le)->entries()[i].size, (*be)->entries()[i].size);
        EXPECT_EQ(reading::extract(**le, i).value(), reading::extract(**be, i).value());
    }
}

// ---- hand-built members ----

std::string hex8(uint64_t v) {
    // Eight digits and the closing zero. Values must fit in 32 bits, since snprintf would cut off
    // the last digits of a longer number.
    char b[9];
    snprintf(b, sizeof b, "%08llX", static_cast<unsigned long long>(v));
    return b;
}

// Pads to a multiple of four counted from the start of the string. As each newc member begins as
// its own string and ends padded, joined members remain aligned.
void pad4(std::string& s) {
    while (s.size() % 4) s.push_back('\0');
}

// One newc member; mode and the other numbers as given.
std::string newc(const std::string& name, uint32_t mode, const std::string& data, uint32_t ino = 1, uint32_t nlink = 1) {
    // Six characters of magic and 13 numbers of eight digits make a 110-byte header. The name size
    // is the twelfth number, at 6 + 11 * 8 = 94, the offset the damage test overwrites; it counts
    // the closing zero.
    std::string s = "070701" + hex8(ino) + hex8(mode) + hex8(0) + hex8(0) + hex8(nlink) + hex8(1600000000) +
                    hex8(data.size()) + hex8(0) + hex8(1) + hex8(0) + hex8(0) + hex8(name.size() + 1) + hex8(0);
    s += name;
    s.push_back('\0');
    // Header and name are padded together: for "f" that is 110 + 2 = 112, already a multiple of
    // four, so the data starts at 112.
    pad4(s);
    s += data;
    pad4(s);
    return s;
}

// The octal form has a 76-character header and no padding after name or data. mode_field goes in
// as given and must be six characters wide, or the fields behind it shift.
std::string odc(const std::string& name, const std::string& mode_field, const std::string& data) {
    char num[64];
    std::string s = "070707000001000001" + mode_field + "000000000000000001000000";
    snprintf(num, sizeof num, "%011o%06o%011o", 1600000000u, unsigned(name.size() + 1), unsigned(data.size()));
    s += num;
    s += name;
    s.push_back('\0');
    return s + data;
}

using testkit::bytes_of;

// The member whose name ends an archive. It is built like the others, with no data.
const std::string TRAILER = newc("TRAILER!!!", 0, "");

TEST(Cpio, HandBuiltEdges) {
    // Two names of one file, the data stored with the second.
    auto links = reading::open_bytes(relic::Kind::Cpio, bytes_of(newc("a", 0100644, "", 7, 2) + newc("b", 0100644, "shared", 7, 2) + TRAILER));
    ASSERT_TRUE(links);
    ASSERT_EQ((*links)->entries().size(), 2u);
    // The first name's own header says 0 bytes. Its size and data come from the second member,
    // tied to it by the same inode number 7 and a link count of 2.
    EXPECT_EQ((*links)->entries()[0].size, 6u);
    EXPECT_EQ(reading::extract(**links, 0).value(), bytes_of("shared"));

    // "." and "./" are not listed; the member after them is.
    auto dots = reading::open_bytes(relic::Kind::Cpio, bytes_of(newc(".", 040755, "") + newc("./", 0100644, "xx") + newc("f", 0100644, "y") + TRAILER));
    ASSERT_TRUE(dots);
    // The "./" member carries two data bytes, so dropping it from the list still means stepping
    // over its padded data to reach "f".
    ASSERT_EQ((*dots)->entries().size(), 1u);
    EXPECT_EQ((*dots)->entries()[0].name, "f");

    // A link target above 64 KiB stays the entry's data.
    const std::string long_target(70000, 't');
    auto lnk = reading::open_bytes(relic::Kind::Cpio, bytes_of(newc("l", 0120777, long_target) + TRAILER));
    ASSERT_TRUE(lnk);
    // The target has 70000 bytes, above 65536, so it is not loaded as a link target but can still
    // be extracted like file data.
    EXPECT_FALSE((*lnk)->entries()[0].link_target);
    EXPECT_EQ(reading::extract(**lnk, 0).value().size(), 70000u);

    // Garbage after the trailer is never read.
    auto after =
        reading::open_bytes(relic::Kind::Cpio, bytes_of(newc("f", 0100644, "data") + TRAILER + "\x01\x02junk"));
    ASSERT_TRUE(after) << after.error().display();
    testkit::RecordingSink clean;
    // The bytes behind the trailer must not fail the batch either, although junk in place of a
    // trailer does, as a later test shows.
    EXPECT_TRUE((*after)->extract_batch(packages::all_indices(**after), std::nullopt, clean));

    // odc numbers may carry blanks around them.
    auto blanks = reading::open_bytes(relic::Kind::Cpio, bytes_of(odc("f", "   644", "abc") + odc("TRAILER!!!", "000000", "")));
    ASSERT_TRUE(blanks) << blanks.error().display();
    // The field was "   644", three blanks and three octal digits.
    EXPECT_EQ((*blanks)->entries()[0].unix_mode, 0644u);
    EXPECT_EQ(reading::extract(**blanks, 0).value(), bytes_of("abc"));
}

// The checks that close a compressed stream (gzip's CRC-32, xz's footer, zstd's checksum) are read even
// though the trailer comes before it: a damaged one fails the batch, after the members.
TEST(Cpio, TheStreamsClosingCheckIsRead) {
    TESTKIT_REQUIRE_TOOL("cpio");
    testkit::TempDir dir;
    reading::make_tree(dir / "tree");
    const struct {
        const char* command;
        size_t check_from_end;  // a check the decoder reads only at the stream's end
    } wraps[] = {{"gzip -c", 8}, {"xz -c", 12}, {"zstd -q -c --check", 4}};  // CRC-32, stream footer, checksum
    for (const auto& wrap : wraps) {
        SCOPED_TRACE(wrap.command);
        sh(dir, "cd tree && find . | cpio -o --quiet -H newc | " + std::string(wrap.command) + " > ../a.cpio");
        auto bytes = testkit::read_file(dir / "a.cpio");
        // Hits the first byte of each check: gzip ends with a CRC-32 and a 4-byte length, xz with
        // a 12-byte footer, zstd with a 4-byte checksum. The compressed data stays intact, so the
        // members decode correctly.
        bytes[bytes.size() - wrap.check_from_end] ^= 0x40;
        auto a = reading::open_bytes(relic::Kind::Cpio, bytes);
        // Opening must succeed although the stream's end is damaged; the error is left for the
        // batch.
        ASSERT_TRUE(a) << a.error().display();
        testkit::RecordingSink sink;
        auto batch = (*a)->extract_batch(packages::all_indices(**a), std::nullopt, sink);
        EXPECT_FALSE(batch);
        size_t written = 0;
        for (const auto& f : sink.finished) written += f.bytes ? 1 : 0;
        EXPECT_GT(written, 0u) << "the members before the check stay extracted";
    }
}

// Only the trailer ends an archive: garbage in its place, or none at all, keeps the members read
// before it, and the batch that extracts them fails.
TEST(Cpio, AnEndOtherThanTheTrailerFailsTheBatch) {
    const struct {
        std::string tail;
        const char* text;
    } cases[] = {{"junkjunkjunk", "corrupt data: bad cpio header magic"}, {"", "corrupt data: unexpected end of data"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // One good member and then the tail. The junk is twelve bytes, enough for a magic to be
        // read and rejected, while the empty tail simply runs out.
        auto a = reading::open_bytes(relic::Kind::Cpio, bytes_of(newc("f", 0100644, "data") + c.tail));
        ASSERT_TRUE(a) << a.error().display();
        // The wrong ending does not fail the opening, and the member before it is listed.
        ASSERT_EQ((*a)->entries().size(), 1u);
        testkit::RecordingSink sink;
        auto batch = (*a)->extract_batch(packages::all_indices(**a), std::nullopt, sink);
        ASSERT_FALSE(batch);
        EXPECT_EQ(batch.error().display(), c.text);
        // The member's data reached the sink before the batch met the bad ending.
        EXPECT_EQ(sink.data[0], bytes_of("data"));
    }
}

// Here the very first member is damaged, so opening fails. This differs from the test above, where
// a good member comes first and the error waits for the batch.
TEST(Cpio, DamagedHeadersFailWithTheirTexts) {
    std::string bad_hex = newc("f", 0100644, "abc");
    // Offset 10 lies inside the first number, which covers offsets 6 to 13.
    bad_hex[10] = 'x';
    std::string huge_name = newc("f", 0100644, "abc");
    // 0x100001 is one more than 1 MiB, the smallest size that must be refused.
    huge_name.replace(94, 8, hex8(0x100001));
    std::string zero_name = newc("f", 0100644, "abc");
    // The size counts the closing zero, so even an empty name would have 1 and 0 cannot be right.
    zero_name.replace(94, 8, hex8(0));
    // The parts end at 110 (header), 112 (name) and 118 (data). Cutting at 50 breaks the header,
    // at 110 loses the name, and at 116 leaves four of the six data bytes.
    const std::string full = newc("f", 0100644, "abcdef");
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"not cpio", "hello world, not cpio", "not a cpio archive"},
        {"one byte", "0", "truncated cpio header"},
        {"header cut", full.substr(0, 50), "truncated cpio header"},
        {"name missing", full.substr(0, 110), "truncated cpio entry"},
        {"data cut", full.substr(0, 116), "unexpected end of data"},
        {"bad number", bad_hex, "bad cpio number"},
        {"blank number", odc("f", "      ", "abc"), "bad cpio number"},
        {"name size above 1 MiB", huge_name, "bad cpio name size"},
        {"name size 0", zero_name, "bad cpio name size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = reading::open_bytes(relic::Kind::Cpio, bytes_of(c.bytes));
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().tag(), relic::Error::Tag::Corrupt);
        EXPECT_EQ(a.error().text(), c.text);
    }
}

}  // namespace
