// XAR archives bsdtar writes with every compression and checksum, against bsdtar's own extraction;
// hand-built tables of contents for the edge cases; a Xip (pbzx-wrapped cpio in "Content").
#include <gtest/gtest.h>

#include <zlib.h>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "package_support.hpp"

namespace {

using packages::sh;

// Tries the fifteen pairs of compression and checksum on one tree. The reference is what bsdtar
// unpacks from the same archive and not the source tree, so anything bsdtar itself does not store
// cannot cause a difference.
TEST(Xar, BsdtarArchivesEqualBsdtarExtraction) {
    TESTKIT_REQUIRE_TOOL("bsdtar");
    testkit::TempDir dir;
    reading::make_tree(dir / "tree");
    // Gives one file a second name, so the archives also have to carry a hard link.
    std::filesystem::create_hard_link(dir / "tree" / "sub" / "small.txt", dir / "tree" / "again.txt");
    for (const char* compression : {"none", "gzip", "bzip2", "lzma", "xz"})
        for (const char* checksum : {"none", "sha1", "md5"}) {
            SCOPED_TRACE(std::string(compression) + " " + checksum);
            // The output folder and the archive are removed first, so files from the previous
            // round cannot hide a missing one in this round.
            sh(dir, std::string("rm -rf out a.xar && mkdir out && bsdtar --format xar --options xar:compression=") + compression +
                        ",xar:checksum=" + checksum + " -cf a.xar -C tree . && bsdtar -xf a.xar -C out");
            auto a = reading::open_bytes(relic::Kind::Xar, testkit::read_file(dir / "a.xar"));
            ASSERT_TRUE(a) << a.error().display();
            EXPECT_EQ((*a)->info().format_name, "Xar");
            reading::expect_matches_tree(**a, dir / "out");
            testkit::RecordingSink sink;
            EXPECT_TRUE((*a)->extract_batch(packages::all_indices(**a), std::nullopt, sink));
        }
}

TEST(Xar, FlippedByteGivesCrc) {
    TESTKIT_REQUIRE_TOOL("bsdtar");
    testkit::TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    testkit::write_file(dir / "tree" / "f.txt", std::string("some stored text to damage\n"));
    // Without compression the text can be found in the archive as it is, and the changed byte
    // damages only content, not a compressed stream. The SHA-1 is what extraction then has to
    // compare.
    sh(dir, "bsdtar --format xar --options xar:compression=none,xar:checksum=sha1 -cf a.xar -C tree .");
    auto bytes = testkit::read_file(dir / "a.xar");
    const std::string needle = "stored text";
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(at, bytes.end());
    *at ^= 1;
    // Opening must still succeed, because the damage is in the heap and the table of contents is
    // untouched. The mismatch appears only when the file is extracted, and it carries the Crc tag
    // although the checksum is a SHA-1.
    auto a = reading::open_bytes(relic::Kind::Xar, bytes);
    ASSERT_TRUE(a);
    size_t i = 0;
    while ((*a)->entries()[i].name != "f.txt") ++i;
    auto r = reading::extract(**a, i);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Crc);
}

// A XAR around a table of contents and a heap.
std::vector<uint8_t> xar(const std::string& toc, const std::vector<uint8_t>& heap, uint64_t declared = 0) {
    // compressBound gives the worst-case size for the buffer. compress then writes the real length
    // into len, and the vector is cut to it; without that, the packed size in the header would be
    // too large.
    uLongf len = compressBound(uLong(toc.size()));
    std::vector<uint8_t> packed(len);
    compress(packed.data(), &len, reinterpret_cast<const Bytef*>(toc.data()), uLong(toc.size()));
    packed.resize(len);
    std::vector<uint8_t> o{'x', 'a', 'r', '!'};
    // The header size, 28, is the sum of its fields: magic 4, header size 2, version 2, packed and
    // unpacked TOC length 8 each, checksum kind 4.
    codecs::put_be16(o, 28);
    codecs::put_be16(o, 1);
    codecs::put_be64(o, packed.size());
    // A declared length of 0 stands for the true one; any other value lets a test state a false
    // unpacked size.
    codecs::put_be64(o, declared ? declared : toc.size());
    codecs::put_be32(o, 1);
    o.insert(o.end(), packed.begin(), packed.end());
    // The heap starts right behind the packed TOC, and the offsets in the XML count from there, so
    // offset 0 is the first heap byte.
    o.insert(o.end(), heap.begin(), heap.end());
    return o;
}

// The stored length and the unpacked size are the same number, which suits data that is not
// compressed. The extra XML goes inside the data element, where an encoding or a checksum belongs.
std::string data_xml(uint64_t offset, uint64_t length, const std::string& extra = "") {
    return "<data><offset>" + std::to_string(offset) + "</offset><length>" + std::to_string(length) + "</length><size>" +
           std::to_string(length) + "</size>" + extra + "</data>";
}

// Uppercase digits on purpose matter to the test below: its digest contains letters, so extraction
// succeeds only if the comparison ignores case. The buffer holds two digits and the closing NUL.
std::string hex(const std::array<uint8_t, 20>& d) {
    std::string s;
    char b[3];
    for (auto x : d) {
        snprintf(b, sizeof b, "%02X", x);
        s += b;
    }
    return s;
}

using testkit::bytes_of;

TEST(Xar, HandBuiltTables) {
    // In this heap "hello" lies at offset 0 and "world" at offset 6. The digest is that of the
    // first five bytes only.
    const std::string heap = "hello world";
    const std::string digest = hex(codecs::sha1(bytes_of("hello")));
    std::string nested;
    // Opens 300 folders inside one another and closes them afterwards, deeper than the reader
    // goes.
    for (int i = 0; i < 300; ++i) nested += "<file><name>d</name><type>directory</type>";
    for (int i = 0; i < 300; ++i) nested += "</file>";
    const std::string toc = "<?xml version=\"1.0\"?><xar><toc>"
                            "<file><name>a/b</name>" + data_xml(0, 5, "<encoding style=\"application/octet-stream\"/>"
                            "<extracted-checksum style=\"SHA1\">" + digest + "</extracted-checksum>") + "</file>"
                            "<file><type>file</type><file><name>hidden</name></file></file>"
                            "<file><name>long</name>" + data_xml(6, 1000) + "</file>"
                            "<file><name>t</name><mtime>2020-01-02 03:04:05</mtime><mode>+755</mode></file>"
                            "<file><name>bad</name>" + data_xml(0, 5, "<extracted-checksum style=\"sha1\">" +
                            std::string(40, '0') + "</extracted-checksum>") + "</file>" +
                            nested + "</toc></xar>";
    auto a = reading::open_bytes(relic::Kind::Xar, xar(toc, bytes_of(heap)));
    ASSERT_TRUE(a) << a.error().display();
    auto entries = (*a)->entries();
    ASSERT_GE(entries.size(), 4u);
    // A slash inside a single name becomes an underscore, so one name cannot add a folder level to
    // the path.
    EXPECT_EQ(entries[0].name, "a_b");
    EXPECT_EQ(entries[0].method, "octet-stream");
    EXPECT_EQ(reading::extract(**a, 0).value(), bytes_of("hello"));
    // The file without a name stands before this one in the table but takes no index, and neither
    // does its child.
    EXPECT_EQ(entries[1].name, "long");
    // The entry states 1000 bytes from offset 6, but the heap ends after five more. Extraction
    // gives those five and does not fail.
    EXPECT_EQ(reading::extract(**a, 1).value(), bytes_of("world"));
    // The time has no zone and is read as UTC: 1577923200 is midnight of 2 January 2020, and 3
    // hours, 4 minutes and 5 seconds add 11045.
    EXPECT_EQ(entries[2].mtime, (relic::Time{1577934245, 0}));
    // The mode is parsed as octal, and the plus sign in front of it does not prevent that.
    EXPECT_EQ(entries[2].unix_mode, 0755u);
    // The stated digest is forty zeros, which is not the SHA-1 of "hello", so the data is read but
    // refused.
    EXPECT_EQ(reading::extract(**a, 3).error().tag(), relic::Error::Tag::Crc);
    size_t depth = 0;
    // A path has one level more than it has slashes. Of the 300 nested folders the deepest entry
    // reaches level 257, and the rest are left out without making the archive fail to open.
    for (const auto& e : entries) depth = std::max<size_t>(depth, std::count(e.name.begin(), e.name.end(), '/') + 1);
    EXPECT_EQ(depth, 257u);
    for (const auto& e : entries) EXPECT_EQ(e.name.find("hidden"), std::string::npos);
}

TEST(Xar, BrokenTablesFailWithTheirTexts) {
    const std::string ok_toc = "<xar><toc></toc></xar>";
    auto wrong_magic = xar(ok_toc, {});
    wrong_magic[0] = 'y';
    auto cut = xar(ok_toc, {});
    // The heap is empty, so the last three bytes belong to the packed TOC, which is now shorter
    // than the header states.
    cut.resize(cut.size() - 3);
    auto huge_packed = xar(ok_toc, {});
    // The packed length follows the magic, the header size and the version, so it sits at offset 4
    // + 2 + 2 = 8.
    codecs::set_be64(huge_packed.data() + 8, 0x4000001);
    // The first four cases fail on the header or the file length. "not zlib" clears bytes 28 and
    // 29, the two header bytes of the zlib stream. The doctype case is well-formed XML and its
    // entity is not used, so it is the declaration itself that is refused.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {"short", bytes_of("xar!"), "unexpected end of data"},
        {"magic", wrong_magic, "not a XAR archive"},
        {"toc cut", cut, "unexpected end of data"},
        {"packed toc over 64 MiB", huge_packed, "XAR TOC too large"},
        {"declared toc over 256 MiB", xar(ok_toc, {}, 0x10000001), "XAR TOC too large"},
        {"not zlib", [] { auto v = xar("<xar><toc/></xar>", {}); v[28] = 0; v[29] = 0; return v; }(), "bad XAR TOC"},
        {"not xml", xar("<xar><toc>", {}), "bad XAR TOC XML"},
        {"doctype", xar("<!DOCTYPE x [<!ENTITY e \"v\">]><xar><toc/></xar>", {}), "bad XAR TOC XML"},
        {"no toc", xar("<xar><other/></xar>", {}), "XAR TOC missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = reading::open_bytes(relic::Kind::Xar, c.bytes);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().text(), c.text);
    }
    for (const char* f : {"xar_atou64_overread.xar", "xar_base64_oob.xar", "xar_duplicate_filename_node.xar",
                          "xar_large_mode.xar", "xar_parse_time_overread.xar", "xar_doublelink.xar"}) {
        SCOPED_TRACE(f);
        auto a = reading::open_bytes(relic::Kind::Xar, testkit::read_file(testkit::repo_fixture(std::string("libarchive/") + f)));
        // These damaged files may fail to open or may open; either is accepted. The point is that
        // opening and extracting come to an end without a crash, so the result of the batch is
        // dropped too.
        if (!a) continue;
        testkit::RecordingSink sink;
        (void)(*a)->extract_batch(packages::all_indices(**a), std::nullopt, sink);
    }
}

// zlib data of prefix, n blanks and suffix, made without holding the blanks (run-length strategy:
// fast, and the 1 MiB TOC still inflates to all of it).
std::vector<uint8_t> blank_toc(const std::string& prefix, size_t n, const std::string& suffix) {
    z_stream z{};
    // A window of 15 bits gives a stream with the zlib header and trailer, the form a TOC has.
    deflateInit2(&z, 1, Z_DEFLATED, 15, 9, Z_RLE);
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(1 << 20, ' '), buf(1 << 16);
    // Deflates one piece and collects the output. A completely filled buffer can mean that more is
    // waiting, so the loop ends only when a call leaves room; by then the input has been consumed
    // as well. Setting the output pointer anew in each round lets one buffer serve throughout.
    auto feed = [&](const uint8_t* p, size_t len, int flush) {
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = uInt(len);
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, flush);
            out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size(), Z_NO_FLUSH);
    // The same 1 MiB of blanks is fed again and again, with a shorter last piece if n is not a
    // multiple. For 300 MiB that makes 300 rounds.
    for (size_t left = n; left;) {
        const size_t k = std::min(left, chunk.size());
        feed(chunk.data(), k, Z_NO_FLUSH);
        left -= k;
    }
    // Only the last piece is sent with Z_FINISH, which writes the end of the stream; an earlier
    // one would close it before the suffix.
    feed(reinterpret_cast<const uint8_t*>(suffix.data()), suffix.size(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

TEST(Xar, TocInflatingPastItsLimitFails) {
    // A small TOC declaring 1000 bytes that inflates to 300 MiB; the inflate stops at 256 MiB.
    const auto packed = blank_toc("<xar><toc>", 300u << 20, "</toc></xar>");
    std::vector<uint8_t> o{'x', 'a', 'r', '!'};
    codecs::put_be16(o, 28);
    codecs::put_be16(o, 1);
    codecs::put_be64(o, packed.size());
    // The declared 1000 bytes pass the check on the header field, so the limit has to be enforced
    // on the bytes that really come out of the inflate.
    codecs::put_be64(o, 1000);
    codecs::put_be32(o, 1);
    o.insert(o.end(), packed.begin(), packed.end());
    auto a = reading::open_bytes(relic::Kind::Xar, o);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), "XAR TOC too large");
}

TEST(Xar, ContentPayloadOpensAsXip) {
    TESTKIT_REQUIRE_TOOL("cpio");
    testkit::TempDir dir;
    testkit::write_file(dir / "f", std::string("inside the payload\n"));
    sh(dir, "echo f | cpio -o --quiet -H odc > p.cpio && xz -c p.cpio > p.xz");
    auto xz = testkit::read_file(dir / "p.xz");
    std::vector<uint8_t> pbzx{'p', 'b', 'z', 'x'};
    codecs::put_be64(pbzx, 0x1000000);
    // Flags 0 on the only chunk mark it as the last, while the chunk bit in the stream header
    // announced it.
    codecs::put_be64(pbzx, 0);
    codecs::put_be64(pbzx, xz.size());
    pbzx.insert(pbzx.end(), xz.begin(), xz.end());
    const std::string toc = "<xar><toc><file><name>Content</name>" + data_xml(0, pbzx.size()) + "</file></toc></xar>";
    auto a = reading::open_bytes(relic::Kind::Xar, xar(toc, pbzx));
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ((*a)->info().format_name, "Xip");
    // The single entry is the file f from the cpio archive, so the payload's members take the
    // place of "Content" in the listing.
    ASSERT_EQ((*a)->entries().size(), 1u);
    EXPECT_EQ(reading::extract(**a, 0).value(), testkit::read_file(dir / "f"));
    // A damaged payload leaves the XAR itself; a compressed "Content" is never probed.
    auto damaged = pbzx;
    // Forty bytes keep the 12-byte pbzx header, the 16-byte chunk header and 12 bytes of XZ data.
    // The magic still matches, and the failure comes only from reading the chunk, which must not
    // prevent the XAR from opening.
    damaged.resize(40);
    auto plain = reading::open_bytes(relic::Kind::Xar, xar("<xar><toc><file><name>Content</name>" + data_xml(0, damaged.size()) +
                                                               "</file></toc></xar>", damaged));
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)->info().format_name, "Xar");
    // Holds the same intact pbzx bytes as the first archive; the encoding element is the only
    // difference, so it alone keeps the format at Xar.
    auto encoded = reading::open_bytes(relic::Kind::Xar, xar("<xar><toc><file><name>Content</name>" +
                                                                 data_xml(0, pbzx.size(), "<encoding style=\"application/x-gzip\"/>") +
                                                                 "</file></toc></xar>", pbzx));
    ASSERT_TRUE(encoded);
    EXPECT_EQ((*encoded)->info().format_name, "Xar");
}

}  // namespace
