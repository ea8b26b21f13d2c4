// Volumes, files and sections made by the test-side writer: naming and folding, CRC, LZMA and
// Tiano sections, dependency text, junk after free space, capsules and flash descriptors, and
// sizes forged to make the reader allocate.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../relic/archive_reading.hpp"
#include "relic/uefi/uefi.hpp"
#include "testkit.hpp"
#include "uefi_writer.hpp"

namespace {

using namespace uefitest;

// Opens the image and extracts all entries, folders included, into a map keyed by name. A folder's
// key ends in "/" and a compression method is appended as " @LZMA", so tests check kind and method
// through the key alone. Two entries with equal keys would leave just the later one.
std::map<std::string, std::vector<uint8_t>> listing(const Bytes& image) {
    auto archive = reading::open_bytes(relic::Kind::Uefi, image);
    EXPECT_TRUE(archive) << archive.error().display();
    std::map<std::string, std::vector<uint8_t>> out;
    // The expectation above does not stop the function, so a failed open returns an empty map here
    // instead of dereferencing it.
    if (!archive) return out;
    for (size_t i = 0; i < (*archive)->entries().size(); ++i) {
        const auto& e = (*archive)->entries()[i];
        auto bytes = reading::extract(**archive, i);
        EXPECT_TRUE(bytes);
        out[e.name + (e.is_dir ? "/" : "") + (e.method ? " @" + *e.method : "")] = bytes ? *bytes : Bytes{};
    }
    return out;
}

// The names come out in the map's byte order, not the archive's, so the expected lists have to be
// sorted. For example '-' sorts before '.', which puts 33333333-5645... ahead of 33333333.efi.
std::vector<std::string> names(const std::map<std::string, std::vector<uint8_t>>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

relic::Error open_error(const Bytes& image) {
    auto archive = reading::open_bytes(relic::Kind::Uefi, image);
    EXPECT_FALSE(archive);
    return archive ? relic::Error::corrupt("opened") : archive.error();
}

// Covers the naming choices in one volume: an image with a name section becomes Setup.efi, two
// images under one name become the folder Two with numbered children, and a file without a name
// section takes its GUID's first field.
TEST(UefiSections, NamesFoldIntoFiles) {
    const auto pe0 = fake_pe(5), pe1 = fake_pe(7);
    auto image = volume({
        ffs_file(guid(0x11111111), 0x07, stream({section(0x10, pe0), section(0x15, ucs2("Setup"))})),
        ffs_file(guid(0x22222222), 0x07, stream({section(0x10, pe0), section(0x10, pe1), section(0x15, ucs2("Two"))})),
        ffs_file(guid(0x33333333), 0x07, stream({section(0x10, pe1)})),
        ffs_file(guid(0x33333333, 1), 0x07, stream({section(0x19, Bytes(10, 1))})),
        ffs_file(guid(0x33333333, 1), 0x07, stream({section(0x19, Bytes(10, 2))})),
    });
    auto m = listing(image);
    // The second file sharing a first GUID field is named by its full GUID; the third repeats it.
    EXPECT_EQ(names(m), (std::vector<std::string>{"33333333-5645-7867-899A-ABBCCDDEEF00.raw",
                                                  "33333333-5645-7867-899A-ABBCCDDEEF00.raw_1", "33333333.efi",
                                                  "Setup.efi", "Two/", "Two/0.efi", "Two/1.efi"}));
    EXPECT_EQ(m["Setup.efi"], pe0);
    EXPECT_EQ(m["Two/1.efi"], pe1);
    // 7zz reads the same volume.
    testkit::TempDir tmp;
    testkit::write_file(tmp / "fv.bin", image);
    // A missing 7zz skips this cross-check alone, since the expectations above do not depend on
    // it. Its exit code is all that is compared.
    if (testkit::have_tool("7zz")) {
        EXPECT_EQ(testkit::run("7zz l -tUEFIf " + testkit::sh_quote((tmp / "fv.bin").string()) + " >/dev/null").exit_code, 0);
    }
}

TEST(UefiSections, CrcLzmaAndCompressionSections) {
    const auto pe = fake_pe(9, 3000);
    const auto inner = stream({section(0x10, pe), section(0x15, ucs2("Shell"))});
    testkit::TempDir tmp;
    testkit::write_file(tmp / "inner", inner);
    auto lzma = testkit::run("xz --format=lzma -c " + testkit::sh_quote((tmp / "inner").string()) + " > " +
                             testkit::sh_quote((tmp / "inner.lzma").string()));
    ASSERT_EQ(lzma.exit_code, 0) << lzma.err;
    auto alone = testkit::read_file(tmp / "inner.lzma");
    // xz writes an unknown size (all ones); the section format carries the real one.
    codecs::set_le64(&alone[5], inner.size());

    // The section's header is a 4-byte length and a type byte. With type 0 the content follows as
    // it is, so the two sizes agree.
    Bytes stored(5, 0);
    codecs::set_le32(stored.data(), uint32_t(inner.size()));  // UncompressedLength, type 0
    stored.insert(stored.end(), inner.begin(), inner.end());

    auto m = listing(volume({
        ffs_file(guid(0x0C0C0C0C), 0x07, stream({crc_section(stream({section(0x10, pe), section(0x15, ucs2("Crc"))}))})),
        ffs_file(guid(0x1A1A1A1A), 0x07, stream({guid_section(LZMA_GUID, {}, alone)})),
        ffs_file(guid(0x0D0D0D0D), 0x07, stream({section(0x01, stored)})),
        ffs_file(guid(0xA1B2C3D4), 0x07, stream({guid_section(guid(0xA1B2C3D4), Bytes(8, 0x5A),
                                                               stream({section(0x10, pe), section(0x19, Bytes(80, 0))}))})),
    }, 0x8000));
    // A checksum section adds no folder of its own: its image and name fold into the file just as
    // if they stood there directly.
    EXPECT_EQ(m["Crc.efi"], pe);
    EXPECT_EQ(m["Shell.efi"], pe);  // from the stored compression section
    // The user-interface name inside the LZMA section names that section's folder, which folds
    // into its one image; the GUID-named file holding a container stays a folder.
    ASSERT_TRUE(m.contains("1A1A1A1A/Shell.efi @LZMA")) << ::testing::PrintToString(names(m));
    EXPECT_EQ(m["1A1A1A1A/Shell.efi @LZMA"], pe);
    // For a GUID the reader has no decoder for, the 8 extra header bytes become a .prop entry and
    // the content a folder beside it. The second section inside keeps that folder from folding
    // into a single image.
    EXPECT_EQ(m["A1B2C3D4/A1B2C3D4.prop"], Bytes(8, 0x5A));
    EXPECT_EQ(m["A1B2C3D4/A1B2C3D4/0.efi"], pe);
    EXPECT_EQ(m["A1B2C3D4/A1B2C3D4/1.raw"], Bytes(80, 0));

    // A checksum mismatch is reported when the image is opened, before an entry is extracted, and
    // keeps its own error tag.
    auto bad = open_error(volume({ffs_file(guid(1), 0x07, stream({crc_section(stream({section(0x10, pe)}), true)}))}, 0x4000));
    EXPECT_EQ(bad.tag(), relic::Error::Tag::Crc);
}

// The compressed body of one -lh5- member, which is the bit stream of EFI 1.1 compression.
Bytes lh5_body(const Bytes& data) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "d", data);
    // Running inside the directory keeps the path out of the archive, so the member is stored
    // under its bare name.
    auto r = testkit::run("cd " + testkit::sh_quote(tmp.path().string()) + " && jlha a x.lzh d >/dev/null 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto archive = testkit::read_file(tmp / "x.lzh");
    // The offsets used below hold for a level-2 header, where the first two bytes are the whole
    // header's size. The level and method are checked so that a different header form or a stored
    // member shows up here.
    EXPECT_EQ(archive[20], 2);  // level-2 header: its total size first
    EXPECT_EQ(std::string(archive.begin() + 2, archive.begin() + 7), "-lh5-");
    const size_t header = codecs::le16(archive.data());
    const size_t packed = codecs::le32(&archive[7]);
    // The body starts right after the header and runs for the packed size, which leaves out the
    // archive's end marker.
    return Bytes(archive.begin() + ptrdiff_t(header), archive.begin() + ptrdiff_t(header + packed));
}

TEST(UefiSections, EfiCompressedSectionNamesItsImage) {
    TESTKIT_REQUIRE_TOOL("jlha");
    const auto pe = fake_pe(11, 5000);
    const auto inner = stream({section(0x10, pe), section(0x15, ucs2("Shell"))});
    const auto body = lh5_body(inner);
    Bytes compression;
    codecs::put_le32(compression, uint32_t(inner.size()));
    compression.push_back(1);
    // The layout is the original length, the type byte 1, then the compressed stream's own header
    // of packed and original size. The packed size counts the zero byte appended last: a body of
    // 1000 bytes is declared as 1001.
    codecs::put_le32(compression, uint32_t(body.size() + 1));
    codecs::put_le32(compression, uint32_t(inner.size()));
    compression.insert(compression.end(), body.begin(), body.end());
    compression.push_back(0);
    auto m = listing(volume({ffs_file(guid(0x99999999), 0x07, stream({section(0x01, compression)}))}, 0x4000));
    // The name found inside the compressed data reaches the file itself, so no folder remains, and
    // the method is kept on the folded entry.
    ASSERT_TRUE(m.contains("Shell.efi @LZH")) << ::testing::PrintToString(names(m));
    EXPECT_EQ(m["Shell.efi @LZH"], pe);
}

TEST(UefiSections, DependencyVersionAndRawNames) {
    // Opcode 2 is PUSH and is followed by a 16-byte GUID; opcode 8 is END. The expression is 1 +
    // 16 + 1 = 18 bytes, and the text shows just the GUID's first field.
    Bytes depex{2};
    auto g = guid(0x12345678);
    depex.insert(depex.end(), g.begin(), g.end());
    depex.push_back(8);
    EXPECT_EQ(relic::uefi::render_depex(depex), "PUSH 12345678; END; ");
    Bytes long_depex;
    // Forty PUSH operations and the END make 40 * 17 + 1 = 681 bytes.
    for (int i = 0; i < 40; ++i) {
        long_depex.push_back(2);
        long_depex.insert(long_depex.end(), g.begin(), g.end());
    }
    long_depex.push_back(8);
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    gif.resize(80, 0);
    // A version section starts with a 16-bit build number, and its UCS-2 string follows.
    Bytes version(2, 0);
    auto v = ucs2("1.0");
    version.insert(version.end(), v.begin(), v.end());
    auto m = listing(volume({
        ffs_file(guid(0x44444444), 0x07, stream({section(0x10, fake_pe(3)), section(0x13, depex), section(0x14, version)})),
        ffs_file(guid(0x55555555), 0x07, stream({section(0x1B, long_depex), section(0x19, gif), section(0x19, Bytes(10, 0))})),
    }));
    // The short dependency and the version text add no entries, so the first file still folds into
    // one image. The long dependency gets an entry of its own, and a raw section takes its
    // extension from its leading bytes, with .raw when they are not recognised.
    EXPECT_EQ(names(m), (std::vector<std::string>{"44444444.efi", "55555555/", "55555555/0.PEI_DEPEX", "55555555/1.gif",
                                                  "55555555/2.raw"}));
    const auto text = *relic::uefi::render_depex(long_depex);
    // The entry holds the rendered text, not the section's binary opcodes.
    EXPECT_EQ(m["55555555/0.PEI_DEPEX"], Bytes(text.begin(), text.end()));
}

TEST(UefiVolumes, JunkAndDamage) {
    Bytes stray(1, 0x42);
    auto m = listing(volume({ffs_file(guid(0x66666666), 0x07, stream({section(0x10, fake_pe(2))}))}, 0x2000, Bytes{0x42, 0xFF, 0xFF}));
    // The entry keeps its two 0xFF bytes, although they look like erased flash: what follows the
    // first stray byte belongs to the junk.
    EXPECT_EQ(m["[junk]"], (Bytes{0x42, 0xFF, 0xFF}));

    // A section stream that leaves 2 bytes after alignment fails; one whose size is out of
    // range is listed beside the file's folder.
    auto bad_tail = stream({section(0x10, fake_pe(2, 201))});
    // Three bytes are added here and the range below drops one, leaving two. That is less than the
    // 4-byte header another section would need.
    bad_tail.resize(bad_tail.size() + 2 + 1, 0);  // 3 bytes past the 4-aligned end of a 205-byte section
    EXPECT_EQ(open_error(volume({ffs_file(guid(7), 0x07, Bytes(bad_tail.begin(), bad_tail.end() - 1))})).text(),
              "bad UEFI structure");
    auto oversized = section(0x10, fake_pe(2));
    // A section's size is a 24-bit little-endian number in its first three bytes. Setting the top
    // one to 0x10 claims at least 0x100000 bytes, far beyond the file.
    oversized[2] = 0x10;
    auto listed = listing(volume({ffs_file(guid(0x77777777), 0x07, oversized)}));
    EXPECT_TRUE(listed.contains("[ERROR]77777777")) << ::testing::PrintToString(names(listed));

    auto clear_polarity = volume({});
    // Byte 45 is the second byte of the attributes at offset 44, so this clears bit 0x0800, the
    // erase polarity. The change upsets the header checksum too, and the expected text shows that
    // polarity is tested first.
    clear_polarity[45] &= ~0x08;
    EXPECT_EQ(open_error(clear_polarity).text(), "bad UEFI volume header");
    auto bad_sum = volume({});
    // The 16-bit words of a volume header must sum to zero, so flipping one bit of the checksum at
    // offset 50 is enough.
    bad_sum[50] ^= 1;
    EXPECT_EQ(open_error(bad_sum).text(), "bad UEFI structure");
}

TEST(UefiVolumes, SizesBeyondTheBudgetFailUnallocated) {
    // A Tiano section claiming 4 GiB of output.
    Bytes tiano(8, 0);
    codecs::set_le32(&tiano[0], 0xFFFFFFFF);  // UncompressedLength
    tiano.push_back(1);                        // EFI compression
    Bytes packed(40, 0x11);
    packed.push_back(0);
    codecs::put_le32(tiano, uint32_t(packed.size()));
    codecs::put_le32(tiano, 0xFFFFFFFF);
    // Removes the four unused zero bytes left from the initial eight, so the type byte directly
    // follows the length: 4 + 1 + 4 + 4 = 13 bytes before the packed data.
    tiano.erase(tiano.begin() + 4, tiano.begin() + 8);
    tiano.insert(tiano.end(), packed.begin(), packed.end());
    auto e = open_error(volume({ffs_file(guid(8), 0x07, stream({section(0x01, tiano)}))}));
    // Exceeding the budget is reported as unsupported, not as corrupt data. The packed bytes are
    // mere filler, since the claimed size has to be refused before they are decoded.
    EXPECT_EQ(e.tag(), relic::Error::Tag::Unsupported);
    EXPECT_EQ(e.text(), "UEFI image too large");

    // An LZMA section declaring 1 GiB while the image already holds the rest of the budget's use.
    Bytes alone{0x5D, 0, 0, 0x80, 0};
    // The size follows the 5 property bytes, which makes a 13-byte header; the resize then leaves
    // 27 zero bytes as the stream.
    codecs::put_le64(alone, 0x40000000);
    alone.resize(40, 0);
    e = open_error(volume({ffs_file(guid(9), 0x07, stream({guid_section(LZMA_GUID, {}, alone)}))}));
    EXPECT_EQ(e.text(), "UEFI image too large");

    // A volume whose declared length passes the budget is refused before it is read.
    auto big = volume({});
    // The volume's length is the 64-bit field at offset 32. It now claims 768 MiB, and the error
    // must name the size limit although the buffer is far shorter than that.
    codecs::set_le64(&big[32], 0x30000000);
    e = open_error(big);
    EXPECT_EQ(e.text(), "UEFI image too large");
}

// Builds a capsule from an 80-byte header, the optional author text and the body. header_size and
// sequence change just their fields and not the layout, so a test can state a wrong value while
// the rest stays consistent.
Bytes framework_capsule(const Bytes& body, uint32_t header_size = 80, uint32_t sequence = 0, const Bytes& author = {}) {
    Bytes c = {0xBD, 0x86, 0x66, 0x3B, 0x76, 0x0D, 0x30, 0x40, 0xB7, 0x0E, 0xB5, 0x51, 0x9E, 0x2F, 0xC5, 0xA0};
    c.resize(80, 0);
    codecs::set_le32(&c[16], header_size);
    codecs::set_le32(&c[28], sequence);
    c.insert(c.end(), author.begin(), author.end());
    // Taken after the author text is added, so the body offset includes it: ten bytes of author
    // text put the body at 90.
    const uint32_t body_at = uint32_t(c.size());
    if (!author.empty()) codecs::set_le32(&c[60], 80);
    codecs::set_le32(&c[52], body_at);
    c.insert(c.end(), body.begin(), body.end());
    // The total size is written last, when both variable parts are in place.
    codecs::set_le32(&c[24], uint32_t(c.size()));
    return c;
}

TEST(UefiImages, CapsulesAndDescriptors) {
    const auto fv = volume({ffs_file(guid(0x88888888), 0x07, stream({section(0x10, fake_pe(4))}))});
    // The author field is a list of strings that each end in a zero unit, with one more zero
    // closing the list. "A", "B" is therefore five 16-bit units, and the comment joins the strings
    // with a newline.
    Bytes author;
    for (char ch : std::string("A")) codecs::put_le16(author, uint16_t(ch));
    codecs::put_le16(author, 0);
    codecs::put_le16(author, 'B');
    codecs::put_le16(author, 0);
    codecs::put_le16(author, 0);
    auto capsule = reading::open_bytes(relic::Kind::Uefi, framework_capsule(fv, 80, 0, author));
    ASSERT_TRUE(capsule) << capsule.error().display();
    EXPECT_EQ((*capsule)->info().comment, "Author: A\nB");
    EXPECT_EQ((*capsule)->entries()[0].name, "88888888.efi");
    // A header size of 28 is too small to cover the offset fields at 52 and 60.
    EXPECT_EQ(open_error(framework_capsule(fv, 28)).text(), "bad UEFI capsule header");
    // A nonzero sequence number marks a later piece of a capsule split into several, which cannot
    // be read alone.
    EXPECT_EQ(open_error(framework_capsule(fv, 80, 1)).text(), "split UEFI capsule");

    // A flash image: descriptor, BIOS and ME regions.
    Bytes flash(0x4000, 0xFF);
    std::fill_n(flash.begin(), 16, 0xFF);
    const uint8_t sig[4] = {0x5A, 0xA5, 0xF0, 0x0F};
    std::copy_n(sig, 4, flash.begin() + 16);
    flash[22] = 4;  // region table at 16 * 4
    codecs::set_le32(&flash[64], 0x00000000);       // descriptor: 0..0
    // The low half is the first 4 KiB block and the high half the last, inclusive. Blocks 2 to 3
    // cover 0x2000 to 0x3FFF, the 0x2000 bytes expected below.
    codecs::set_le32(&flash[68], 0x00030002);       // BIOS: 2..3
    codecs::set_le32(&flash[72], 0x00010001);       // ME: 1..1
    // A first block of 0xFFF with a last block of 0 is an empty range, which marks the region as
    // unused and keeps it out of the listing.
    for (int k = 3; k < 8; ++k) codecs::set_le32(&flash[64 + 4 * k], 0x00000FFF);
    auto m = listing(flash);
    EXPECT_EQ(names(m), (std::vector<std::string>{"BIOS", "Descriptor", "ME"}));
    EXPECT_EQ(m["BIOS"].size(), 0x2000u);
}

}  // namespace
