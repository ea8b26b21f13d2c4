// Compound files: wixl's installers against 7zz's extraction, olefile's sizes and msiinfo's stream
// names; a test-side writer for 4096-byte sectors, names, times and damaged chains and trees.
#include <gtest/gtest.h>

#include "codecs/bytes.hpp"
#include "package_support.hpp"
#include "relic/compound/compound.hpp"

namespace {

using packages::sh;

// The File sources are relative names, so they must match the files the test writes next to p.wxs.
// EmbedCab puts the cabinet into the installer itself as a stream.
const char* WXS = R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="ZkTest" Language="1033" Version="1.0.0" Manufacturer="zk" UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder"><Directory Id="INSTALLDIR" Name="ZkTest">
      <Component Id="Main" Guid="12345678-1234-1234-1234-123456789013">
        <File Id="a" Source="a.txt"/><File Id="b" Source="b.bin"/>
      </Component>
    </Directory></Directory></Directory>
    <Feature Id="F" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)";

// Checks one real installer against up to three independent readers: 7zz for the extracted tree,
// olefile for names and sizes, and msiinfo, where installed, for stream names.
TEST(Compound, InstallerEqualsSevenZipAndOlefile) {
    TESTKIT_REQUIRE_TOOL("wixl");
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    testkit::write_file(dir / "a.txt", std::string("hello\n"));
    testkit::write_file(dir / "b.bin", testkit::random_bytes(10000, 1));
    testkit::write_file(dir / "p.wxs", std::string(WXS));
    // Naming the type makes 7zz unpack the raw streams of the container, which is the view our
    // reader gives.
    sh(dir, "wixl -o p.msi p.wxs && 7zz x -tCompound -y -oout p.msi >/dev/null");
    auto a = reading::open_bytes(relic::Kind::Compound, testkit::read_file(dir / "p.msi"));
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ((*a)->info().format_name, "Compound");
    reading::expect_matches_tree(**a, dir / "out");

    // olefile's raw names, converted here, carry the same sizes.
    auto listed = sh(dir, "/usr/bin/python3 -c \"import olefile; o = olefile.OleFileIO('p.msi')\n"
                          "for e in o.listdir(): print('/'.join(p.encode('utf-16-le', 'surrogatepass').hex() for p in e), o.get_size(e))\"").out;
    size_t checked = 0;
    // Each line is a path, a space and a size. The path parts are hex of UTF-16-LE joined by
    // slashes, so odd characters in a stream name cannot break the line format.
    for (size_t p = 0, e; (e = listed.find('\n', p)) != std::string::npos; p = e + 1) {
        const std::string line = listed.substr(p, e - p);
        const auto space = line.find(' ');
        std::string name;
        for (size_t start = 0; start < space;) {
            // On the last part find returns npos, and the minimum turns that into the space before
            // the size.
            size_t end = std::min(line.find('/', start), space);
            std::u16string part;
            // Four hex digits make one UTF-16 unit, low byte first: "4100" gives 0x41 | 0x00 << 8,
            // the letter A.
            for (size_t i = start; i + 4 <= end; i += 4)
                part.push_back(char16_t(std::stoi(line.substr(i, 2), nullptr, 16) | std::stoi(line.substr(i + 2, 2), nullptr, 16) << 8));
            // Parts are converted one by one before joining, so a slash in the result separates
            // levels of the path.
            name += (name.empty() ? "" : "/") + relic::compound::convert_name(part);
            start = end + 1;
        }
        bool found = false;
        for (const auto& entry : (*a)->entries())
            if (entry.name == name) {
                found = true;
                EXPECT_EQ(entry.size, std::stoull(line.substr(space + 1))) << name;
            }
        EXPECT_TRUE(found) << name;
        ++checked;
    }
    // Each olefile name was found above, so equal counts also show that our listing has nothing
    // extra.
    EXPECT_EQ(checked, (*a)->entries().size());
    if (testkit::have_tool("msiinfo")) {
        auto streams = sh(dir, "msiinfo streams p.msi").out;
        for (size_t p = 0, e; (e = streams.find('\n', p)) != std::string::npos; p = e + 1) {
            std::string s;
            // Spells control characters the way our names do, so byte 5 becomes "[5]". The cast
            // matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative
            // and count as control characters.
            for (char c : streams.substr(p, e - p)) s += uint8_t(c) < 0x20 ? "[" + std::to_string(int(c)) + "]" : std::string(1, c);
            bool found = false;
            for (const auto& entry : (*a)->entries()) found |= entry.name == s;
            EXPECT_TRUE(found) << s;
        }
    }
}

// ---- a test-side writer: every stream in regular sectors (mini-stream cutoff 0) ----

struct Dir {
    std::u16string name;
    // 2 is a stream, 1 a storage and 5 the root, as in the directory entries of the format.
    uint8_t type = 2;
    // Indices into the vector given to cfb, with 0xFFFFFFFF for no link. left and right join
    // siblings of one storage, child leads to the first node of a storage's own tree.
    uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
    std::vector<uint8_t> data;
    // Counted in 100-nanosecond steps since 1601; zero means no time is stored.
    uint64_t modified = 0;
};

// Builds a whole file: header, one FAT sector, the directory, then the stream data in the order of
// dirs. Sector n starts at (n + 1) * S because the header fills the first S bytes. The sector
// numbers are handed out first and the bytes written in the same order afterwards, so the two
// halves must be changed together. damage gets the finished image and may overwrite any of it.
std::vector<uint8_t> cfb(std::vector<Dir> dirs, unsigned shift, const std::function<void(std::vector<uint8_t>&)>& damage = {}) {
    const size_t S = size_t(1) << shift;
    // One FAT sector holds S / 4 entries, 128 for 512-byte sectors. The FAT, the directory and all
    // streams must fit in that many sectors, since nothing below checks the index.
    std::vector<uint32_t> fat(S / 4, 0xFFFFFFFF);
    // Marks sector 0 as belonging to the FAT itself.
    fat[0] = 0xFFFFFFFD;
    const uint32_t dir_sectors = uint32_t((dirs.size() * 128 + S - 1) / S);
    uint32_t next = 1;
    // Chains neighbouring sectors and closes with the end mark 0xFFFFFFFE. Seven entries are 896
    // bytes, so with 512-byte sectors the directory takes sectors 1 and 2: fat[1] = 2 and fat[2]
    // is the end.
    for (uint32_t i = 0; i < dir_sectors; ++i, ++next) fat[next] = i + 1 < dir_sectors ? next + 1 : 0xFFFFFFFE;
    std::vector<uint32_t> starts;
    std::vector<uint8_t> body;
    for (auto& d : dirs) {
        const uint32_t n = uint32_t((d.data.size() + S - 1) / S);
        // An empty stream owns no sector, so its start is the end mark rather than the number the
        // next stream will get.
        starts.push_back(n ? next : 0xFFFFFFFE);
        for (uint32_t i = 0; i < n; ++i, ++next) fat[next] = i + 1 < n ? next + 1 : 0xFFFFFFFE;
        auto padded = d.data;
        // Streams fill whole sectors; the true length is kept in the directory entry.
        padded.resize(size_t(n) * S, 0);
        body.insert(body.end(), padded.begin(), padded.end());
    }
    std::vector<uint8_t> o{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    o.resize(24, 0);
    codecs::put_le16(o, 0x3E);
    // The major version goes with the sector size: 3 for 512 bytes, 4 for 4096.
    codecs::put_le16(o, shift == 9 ? 3 : 4);
    codecs::put_le16(o, 0xFFFE);
    codecs::put_le16(o, uint16_t(shift));
    codecs::put_le16(o, 6);
    o.resize(44, 0);
    codecs::put_le32(o, 1);   // FAT sectors
    codecs::put_le32(o, 1);   // first directory sector
    codecs::put_le32(o, 0);
    // With a cutoff of 0 no stream counts as small, so even three bytes get a regular sector and
    // the file needs no mini stream.
    codecs::put_le32(o, 0);   // mini-stream cutoff
    codecs::put_le32(o, 0xFFFFFFFE);
    codecs::put_le32(o, 0);
    codecs::put_le32(o, 0xFFFFFFFE);
    codecs::put_le32(o, 0);
    codecs::put_le32(o, 0);   // DIFAT[0]: the FAT in sector 0
    while (o.size() < 512) codecs::put_le32(o, 0xFFFFFFFF);
    // The header proper is 512 bytes, but sector 0 starts at S. Without this fill a 4096-byte
    // layout would have its sectors at the wrong offsets.
    o.resize(S, 0);
    for (auto v : fat) codecs::put_le32(o, v);
    std::vector<uint8_t> dir_bytes;
    for (size_t i = 0; i < dirs.size(); ++i) {
        std::vector<uint8_t> e(128, 0);
        // The name field is 64 bytes with its closing zero, so a name may have at most 31 units
        // before it runs into the length field.
        for (size_t k = 0; k < dirs[i].name.size(); ++k) codecs::set_le16(&e[2 * k], dirs[i].name[k]);
        // The length is in bytes and includes the closing zero: "b" gives 4. An empty name is
        // stored as 0.
        codecs::set_le16(&e[64], uint16_t(dirs[i].name.empty() ? 0 : 2 * dirs[i].name.size() + 2));
        e[66] = dirs[i].type;
        codecs::set_le32(&e[68], dirs[i].left);
        codecs::set_le32(&e[72], dirs[i].right);
        codecs::set_le32(&e[76], dirs[i].child);
        codecs::set_le64(&e[108], dirs[i].modified);
        codecs::set_le32(&e[116], starts[i]);
        codecs::set_le64(&e[120], dirs[i].data.size());
        dir_bytes.insert(dir_bytes.end(), e.begin(), e.end());
    }
    // The unused rest of the last directory sector becomes zeroed entries, which have type 0 and
    // are not in use.
    dir_bytes.resize(size_t(dir_sectors) * S, 0);
    o.insert(o.end(), dir_bytes.begin(), dir_bytes.end());
    o.insert(o.end(), body.begin(), body.end());
    if (damage) damage(o);
    return o;
}

using testkit::bytes_of;

// Root -> tree of "b" (left "\x05Props", right "st"); "st" holds "" and "a\b" and "in".
std::vector<Dir> sample() {
    std::vector<Dir> d(7);
    d[0] = {u"Root Entry", 5, 0xFFFFFFFF, 0xFFFFFFFF, 1, {}, 0};
    // 132223104000000000 / 10^7 is 13222310400 seconds since 1601; less the 11644473600 up to 1970
    // that leaves 1577836800, the value the test expects.
    d[1] = {u"b", 2, 2, 3, 0xFFFFFFFF, bytes_of("bee"), 132223104000000000ull};  // 2020-01-01
    d[2] = {u"\x05Props", 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, bytes_of("props"), 0};
    d[3] = {u"st", 1, 0xFFFFFFFF, 0xFFFFFFFF, 5, {}, 0};
    // 9000 bytes need 18 sectors of 512 or 3 of 4096, so reading this stream has to follow a chain
    // in both layouts.
    d[4] = {u"", 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, testkit::random_bytes(9000, 3), 0};
    d[5] = {u"a\\b", 2, 4, 6, 0xFFFFFFFF, bytes_of("slash"), 0};
    // The first unit is expected to show as "!". The second packs two characters: 0x3b19 - 0x3800
    // = 793 = 12 * 64 + 25, and with the low digit first this reads "PC".
    d[6] = {u"\x4840\x3b19", 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, bytes_of("t"), 0};
    return d;
}

// The expected order is left subtree, node, right subtree, with a storage listed just before its
// children. Both sector sizes must give the same list.
TEST(Compound, WriterFilesListInWalkOrder) {
    for (unsigned shift : {9u, 12u}) {
        SCOPED_TRACE(shift);
        auto a = reading::open_bytes(relic::Kind::Compound, cfb(sample(), shift));
        ASSERT_TRUE(a) << a.error().display();
        std::vector<std::string> names;
        for (const auto& e : (*a)->entries()) names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{"[5]Props", "b", "st", "st/[]", "st/a_b", "st/!" + std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"[0x3b19 % 64]) + std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"[(0x3b19 - 0x3800) / 64])}));
        EXPECT_EQ((*a)->entries()[1].mtime, (relic::Time{1577836800, 0}));
        // A stored time of zero is reported as no time, not as 1601.
        EXPECT_FALSE((*a)->entries()[0].mtime);
        EXPECT_TRUE((*a)->entries()[2].is_dir);
        EXPECT_EQ(reading::extract(**a, 2).value().size(), 0u);
        EXPECT_EQ(reading::extract(**a, 3).value(), testkit::random_bytes(9000, 3));
        EXPECT_EQ(reading::extract(**a, 4).value(), bytes_of("slash"));
    }
}

TEST(Compound, DamageIsBadCompoundFile) {
    const size_t S = 512;
    // The FAT is sector 0, right behind the header, with four bytes per entry. The directory sits
    // in sectors 1 and 2, so setting entry 2 to 1 closes a loop, and 5000 points beyond the file.
    auto fat_at = [&](std::vector<uint8_t>& o, uint32_t sector, uint32_t v) { codecs::set_le32(&o[S + 4 * sector], v); };
    // The directory starts in sector 1, at 2 * S, with 128 bytes per entry. Field 68 is the left
    // link and 76 the child, so entry 2 with left 1 leads back to its parent "b", and entry 5 with
    // child 3 puts "st" below itself once its type is changed to a storage.
    auto dir_at = [&](std::vector<uint8_t>& o, uint32_t entry, size_t field, uint32_t v) { codecs::set_le32(&o[2 * S + 128 * entry + field], v); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"511 bytes", [] { auto v = cfb(sample(), 9); v.resize(511); return v; }()},
        {"directory chain loops", cfb(sample(), 9, [&](auto& o) { fat_at(o, 2, 1); })},
        {"chain runs outside the file", cfb(sample(), 9, [&](auto& o) { fat_at(o, 2, 5000); })},
        {"tree cycle", cfb(sample(), 9, [&](auto& o) { dir_at(o, 2, 68, 1); })},
        {"storage inside itself", cfb(sample(), 9, [&](auto& o) { dir_at(o, 5, 76, 3); codecs::set_le16(&o[2 * S + 128 * 5 + 66], 1); })},
        {"DIFAT chain loops", cfb(sample(), 9, [&](auto& o) {
             codecs::set_le32(&o[44], 120);  // more FAT sectors than the header's 109 entries
             codecs::set_le32(&o[68], 1);
             codecs::set_le32(&o[72], 2);
             // Clears the header's list of FAT sectors, so all 109 places name sector 0 and the
             // search must go on through the DIFAT chain set just above.
             std::fill(o.begin() + 76, o.begin() + 512, 0);
         })},
        {"wrong signature", cfb(sample(), 9, [](auto& o) { o[0] = 0; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = reading::open_bytes(relic::Kind::Compound, c.bytes);
        ASSERT_FALSE(a);
        // All kinds of damage share one message, so the trace name is what tells failing cases
        // apart.
        EXPECT_EQ(a.error().display(), "corrupt data: bad compound file");
    }
}

}  // namespace
