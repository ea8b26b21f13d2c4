// Apple Archives: nothing in Debian reads or writes them, so a test-side record writer makes them,
// and every outer wrapping is applied by its own tool (xz, gzip, bzip2, zstd) or by the test-side
// pbzx, pbze and LZFSE writers.
#include <gtest/gtest.h>

#include "codecs/bytes.hpp"
#include "lzfse_writer.hpp"
#include "package_support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

using testkit::bytes_of;

// One record: fields in order, then the blobs they announce.
struct Rec {
    // Holds only what the header size counts beyond its six fixed bytes. Blob contents must stay
    // out of here, or the size that bytes() derives would be wrong.
    Bytes fields;
    // Blob contents in the order blob() was called. A reader has only the sizes in the fields to
    // split them, so both orders must agree.
    Bytes blobs;
    Rec& typ(char t) { return key("TYP", '1'), fields.push_back(uint8_t(t)), *this; }
    // A string field is the key, a little-endian 16-bit length and then the text inside the
    // header, so "f" under PAT takes 4 + 2 + 1 = 7 bytes. Text above 65535 bytes would wrap the
    // length.
    Rec& str(const char* k, const std::string& s) {
        key(k, 'P');
        codecs::put_le16(fields, uint16_t(s.size()));
        fields.insert(fields.end(), s.begin(), s.end());
        return *this;
    }
    Rec& mod(uint32_t m) { return key("MOD", '4'), codecs::put_le32(fields, m), *this; }
    // The value takes 12 bytes: 8 of seconds, then 4 of nanoseconds. The nanoseconds are written
    // unchecked, which lets a test store a full second or more in them.
    Rec& mtm(int64_t s, uint32_t ns) { return key("MTM", 'T'), codecs::put_le64(fields, uint64_t(s)), codecs::put_le32(fields, ns), *this; }
    // Splits one call over both buffers: the key and a 32-bit size go into the header fields, the
    // contents wait in blobs until bytes() appends them after the whole header.
    Rec& blob(const char* k, const Bytes& data) {
        key(k, 'B');
        codecs::put_le32(fields, uint32_t(data.size()));
        blobs.insert(blobs.end(), data.begin(), data.end());
        return *this;
    }
    // Writes a field of a chosen type with n zero bytes as its value, for types the other builders
    // do not produce.
    Rec& raw(const char* k, char type, size_t n) { return key(k, type), fields.resize(fields.size() + n, 0), *this; }
    // Copies exactly three characters of k, so a key must have at least that many. The type
    // character after it tells the reader how long the value is.
    Rec& key(const char* k, char type) {
        fields.insert(fields.end(), k, k + 3);
        fields.push_back(uint8_t(type));
        return *this;
    }
    // Puts the record together as magic, header size, fields, blobs. The size covers the 4-byte
    // magic and itself but no blob: type F with path "f" has 5 + 7 field bytes and gives 18.
    // Passing header_size writes that number instead and leaves the rest alone, which makes a
    // record that lies about its header.
    Bytes bytes(std::optional<uint16_t> header_size = std::nullopt) const {
        Bytes o = bytes_of("AA01");
        codecs::put_le16(o, header_size.value_or(uint16_t(6 + fields.size())));
        o.insert(o.end(), fields.begin(), fields.end());
        o.insert(o.end(), blobs.begin(), blobs.end());
        return o;
    }
};

using testkit::cat;

// Well above the 65536-byte parts that pbze_of cuts, so this one file's data runs across several
// compressed parts.
const Bytes BIG = testkit::text_bytes(200000, 5);

// Nine records that list as seven entries. The M record, the F record without a path and the last
// record with header size 8 leave no entry, while "/a/big" loses its slash and adds the folder
// "a", which no record names. The test below finds entries by index, so a change in the order here
// moves its numbers too.
Bytes sample_archive() {
    return cat({Rec().typ('D').str("PAT", "dir").mod(040755).bytes(),
                Rec().typ('F').str("PAT", "dir/file").mod(0100644).mtm(1600000000, 1500000000).blob("DAT", bytes_of("file data")).bytes(),
                Rec().typ('M').str("PAT", "meta").blob("DAT", bytes_of("skipped")).bytes(),
                Rec().typ('L').str("PAT", "link").str("LNK", "dir/file").bytes(),
                Rec().typ('F').str("PAT", "/a/big").str("LNK", "dropped").blob("XAT", bytes_of("xattr")).blob("DAT", BIG).bytes(),
                Rec().typ('F').blob("DAT", bytes_of("no path")).bytes(),
                Rec().typ('F').str("PAT", "empty").bytes(),
                Rec().typ('F').str("PAT", "two").blob("DAT", bytes_of("first")).blob("YYY", bytes_of("--")).blob("DAT", bytes_of("second")).bytes(),
                Bytes{'A', 'A', '0', '1', 8, 0, 'Z', 'Z'}});  // header size 8: skipped unread
}

Bytes pbzx_of(const Bytes& xz) {
    Bytes o = bytes_of("pbzx");
    codecs::put_be64(o, 0x1000000);
    codecs::put_be64(o, 0);
    // The compressed length precedes the data, and the whole xz stream goes in as a single chunk.
    codecs::put_be64(o, xz.size());
    return cat({o, xz});
}

// Cuts the plain bytes into parts of at most 65536, encodes each on its own and puts its plain and
// encoded lengths before it, both 64-bit big-endian. 150000 bytes would give parts of 65536, 65536
// and 18928. The cuts ignore record borders, so a reader has to join the parts before parsing.
Bytes pbze_of(const Bytes& plain) {
    Bytes o = bytes_of("pbze");
    codecs::put_be64(o, 0x400000);
    for (size_t at = 0; at < plain.size(); at += 65536) {
        Bytes part(plain.begin() + ptrdiff_t(at), plain.begin() + ptrdiff_t(std::min(plain.size(), at + 65536)));
        auto lz = testkit::lzfse::encode(part, testkit::lzfse::Blocks::Mixed, 30000);
        codecs::put_be64(o, part.size());
        codecs::put_be64(o, lz.size());
        o.insert(o.end(), lz.begin(), lz.end());
    }
    return o;
}

TEST(Aar, EveryWrappingListsAndExtractsTheSame) {
    TESTKIT_REQUIRE_TOOL("xz");
    testkit::TempDir dir;
    const Bytes plain = sample_archive();
    testkit::write_file(dir / "a.aar", plain);
    // With -c each tool writes to standard output and leaves a.aar in place for the next one.
    packages::sh(dir, "xz -c a.aar > a.xz && gzip -c a.aar > a.gz && bzip2 -c a.aar > a.bz2 && zstd -q -c a.aar > a.zst");
    struct Wrap {
        // The method a file entry must report. XZ and LZFSE each occur twice, bare and inside a
        // chunked container, so the trace below adds the first four bytes to tell them apart.
        const char* method;
        Bytes bytes;
    } wraps[] = {{"Store", plain},
                 {"XZ", testkit::read_file(dir / "a.xz")},
                 {"Deflate", testkit::read_file(dir / "a.gz")},
                 {"BZip2", testkit::read_file(dir / "a.bz2")},
                 {"Zstd", testkit::read_file(dir / "a.zst")},
                 {"XZ", pbzx_of(testkit::read_file(dir / "a.xz"))},
                 {"LZFSE", pbze_of(plain)},
                 {"LZFSE", testkit::lzfse::encode(plain, testkit::lzfse::Blocks::Mixed, 40000)}};
    for (const auto& w : wraps) {
        SCOPED_TRACE(std::string(w.method) + " " + std::string(w.bytes.begin(), w.bytes.begin() + 4));
        auto a = reading::open_bytes(relic::Kind::Aar, w.bytes);
        ASSERT_TRUE(a) << a.error().display();
        auto e = (*a)->entries();
        std::vector<std::string> names;
        for (const auto& x : e) names.push_back(x.name);
        // Entries follow record order, and the implied folder "a" comes after all of them although
        // its file is fourth.
        ASSERT_EQ(names, (std::vector<std::string>{"dir", "dir/file", "link", "a/big", "empty", "two", "a"}));
        EXPECT_TRUE(e[0].is_dir);
        EXPECT_FALSE(e[0].method);
        EXPECT_EQ(e[1].method, w.method);
        EXPECT_EQ(e[1].unix_mode, 0100644u);
        // The record stores 1500000000 nanoseconds. The expected value is capped at 999999999,
        // with no carry into the seconds.
        EXPECT_EQ(e[1].mtime, (relic::Time{1600000000, 999999999}));
        EXPECT_EQ(e[2].link_target, "dir/file");
        // The record has an LNK field but its type is F, so the target is dropped and the entry
        // stays a plain file.
        EXPECT_FALSE(e[3].link_target);
        EXPECT_EQ(e[4].size, 0u);
        EXPECT_EQ(reading::extract(**a, 1).value(), bytes_of("file data"));
        EXPECT_EQ(reading::extract(**a, 3).value(), BIG);
        EXPECT_EQ(reading::extract(**a, 4).value().size(), 0u);
        // This record has two DAT blobs and the later one wins. Reaching it means stepping over
        // "first" and the two bytes of the unknown YYY blob.
        EXPECT_EQ(reading::extract(**a, 5).value(), bytes_of("second"));
        testkit::RecordingSink sink;
        // The indices are deliberately out of archive order and include a folder (0) and a file
        // without data (4). All five must still be reported as finished, with the data filed under
        // the right index.
        ASSERT_TRUE((*a)->extract_batch(std::vector<size_t>{5, 3, 1, 0, 4}, std::nullopt, sink));
        EXPECT_EQ(sink.data[3], BIG);
        EXPECT_EQ(sink.data[5], bytes_of("second"));
        EXPECT_EQ(sink.data[1], bytes_of("file data"));
        EXPECT_EQ(sink.finished.size(), 5u);
    }
}

// A record whose 100-byte blob has only 90 bytes.
Bytes cut_blob() {
    Bytes v = Rec().str("PAT", "f").blob("DAT", Bytes(100, 1)).bytes();
    // Only the tail is cut, so the header is whole and still announces 100 bytes; the failure can
    // only come from reading the blob.
    return Bytes(v.begin(), v.begin() + ptrdiff_t(v.size() - 10));
}

TEST(Aar, BrokenArchivesFailWithTheirTexts) {
    // A good record to put in front of a bad one, so that the error must come from the second
    // record.
    const Bytes ok = Rec().typ('F').str("PAT", "f").bytes();
    // The header size counts two bytes fewer than the path's string needs.
    const Bytes full_field = Rec().typ('F').str("PAT", "name").bytes();
    Bytes cut_field(full_field.begin(), full_field.end() - 2);
    // The whole record is 6 + 5 + 10 = 21 bytes and the cut one 19. Only the low byte of the size
    // needs changing, as the high byte is zero for so short a header. The path still claims four
    // characters where two are left.
    cut_field[4] = uint8_t(cut_field.size());
    struct Case {
        const char* name;
        Bytes bytes;
        relic::Error::Tag tag;
        const char* text;
    } cases[] = {
        {"one byte", bytes_of("A"), relic::Error::Tag::Corrupt, "not an Apple Archive"},
        {"other magic", bytes_of("PK\x03\x04...."), relic::Error::Tag::Corrupt, "not an Apple Archive"},
        {"record start cut", cat({ok, bytes_of("AA0")}), relic::Error::Tag::Corrupt, "truncated Apple Archive header"},
        {"record magic", cat({ok, Bytes{'A', 'B', '0', '1', 6, 0}}), relic::Error::Tag::Corrupt, "bad Apple Archive record magic"},
        {"header size 5", Rec().bytes(5), relic::Error::Tag::Corrupt, "bad Apple Archive header size"},
        {"field past the header", cut_field, relic::Error::Tag::Corrupt, "truncated AA header field"},
        {"type E", Rec().str("PAT", "f").raw("XYZ", 'E', 0).bytes(), relic::Error::Tag::Unsupported, "Apple Archive field type E"},
        {"type 3", Rec().raw("XYZ", '3', 0).bytes(), relic::Error::Tag::Unsupported, "Apple Archive field type 3"},
        {"type above 127", Rec().raw("XYZ", char(0xE9), 0).bytes(), relic::Error::Tag::Unsupported, "Apple Archive field type \xC3\xA9"},
        {"blob overflow", Rec().str("PAT", "f").raw("DAT", 'C', 0).bytes(), relic::Error::Tag::Corrupt, "Apple Archive blob overflow"},
        {"blob cut", cut_blob(), relic::Error::Tag::Corrupt, "unexpected end of data"},
        {"empty pbze payload", [] { Bytes o = bytes_of("pbze"); codecs::put_be64(o, 0); return o; }(), relic::Error::Tag::Corrupt,
         "empty or invalid Apple Archive"},
    };
    // The "blob overflow" case needs two 8-byte blob sizes adding past 64 bits.
    {
        Rec r;
        r.str("PAT", "f").key("DAT", 'C');
        // Type C carries a 64-bit size. UINT64_MAX + 2 wraps to 1, so a sum taken without an
        // overflow check would look like a tiny, valid blob area.
        codecs::put_le64(r.fields, UINT64_MAX);
        r.key("XAT", 'C');
        codecs::put_le64(r.fields, 2);
        // Replaces the placeholder by position: "blob overflow" is the tenth case, index 9. A case
        // inserted before it means changing this number.
        cases[9].bytes = r.bytes();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = reading::open_bytes(relic::Kind::Aar, c.bytes);
        // Each fault must already show when the archive is opened, before an entry can be asked
        // for.
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().tag(), c.tag);
        // The text is compared whole. For field type byte 0xE9 it must hold the two-byte UTF-8
        // form, not the raw byte.
        EXPECT_EQ(a.error().text(), c.text);
    }
    // Header sizes 6 to 9 skip the record unparsed; an archive whose records were all skipped is empty.
    for (uint16_t h : {6, 7, 8, 9}) {
        Bytes rec = bytes_of("AA01");
        codecs::put_le16(rec, h);
        // The size includes the six bytes already written, so this adds zero to three filler
        // bytes, fewer than the four a field key and type need.
        rec.resize(h, 'Z');
        auto a = reading::open_bytes(relic::Kind::Aar, cat({rec, ok}));
        ASSERT_TRUE(a) << h;
        // Finding the good record shows that the reader advanced by exactly h bytes.
        EXPECT_EQ((*a)->entries().size(), 1u);
    }
    auto skipped = reading::open_bytes(relic::Kind::Aar, Rec().typ('M').str("PAT", "m").bytes());
    ASSERT_TRUE(skipped);
    EXPECT_TRUE((*skipped)->entries().empty());
}

}  // namespace
