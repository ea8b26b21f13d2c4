// UDF: images made by mkudffs and filled by udfclient (revisions 1.02, 1.50 and 2.01, 2048- and
// 512-byte blocks) extract like 7-Zip; genisoimage's UDF bridge opens; sparable and virtual
// partitions are refused; a test-side writer gives the metadata partitions no maker here writes.
#include <gtest/gtest.h>

#include "archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "image_tree.hpp"
#include "relic/udf/descriptors.hpp"
#include "udf_writer.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run;
using testkit::run_ok;
using testkit::sh_quote;

// udfclient shows the logical volume as a folder of the root: its name is read first, then the
// tree is written below it.
void fill_with_udfclient(const fs::path& image, const fs::path& tree, uint32_t block) {
    // Both udfclient runs get the block size the image was formatted with, 2048 or 512 here.
    const std::string b = " -b " + std::to_string(block) + " ";
    // awk prints the fifth column of the first folder line and then exits. Without such a line it
    // prints nothing, and the check for an empty name below stops the test.
    auto ls = run("printf 'ls\\nquit\\n' | udfclient" + b + sh_quote(image) + " 2>/dev/null | awk '/^drwx/ {print $5; exit}'");
    ASSERT_EQ(ls.exit_code, 0);
    std::string volume = ls.out.substr(0, ls.out.find('\n'));
    ASSERT_FALSE(volume.empty());
    // The doubled backslashes leave a literal \n in the string, which the shell's printf turns
    // into line ends. The text is printf's format inside single quotes, so the volume name and
    // tree path must hold no percent sign, backslash or single quote. cd moves within the image
    // and lcd on the host, so both sides step into sub before its files are put, and mkdir has to
    // come before either.
    const std::string script = "cd " + volume + "\\nmkdir sub\\nlcd " + tree.string() + "\\nput text.txt\\nput empty\\ncd sub\\nlcd sub\\n" +
                               "put small.txt\\nput binary.bin\\nsync\\nquit\\n";
    // The timeout turns a hanging udfclient into a nonzero exit. Standard error is merged into the
    // output because the search for "couldn't" below has to see the messages about single
    // commands.
    auto put = run("printf '" + script + "' | timeout 60 udfclient -W" + b + sh_quote(image) + " 2>&1");
    ASSERT_EQ(put.exit_code, 0) << put.out;
    ASSERT_EQ(put.out.find("couldn't"), std::string::npos) << put.out;
}

// block is the block size in bytes, used for formatting as well as filling. revision goes to
// mkudffs as text, so "0x0102" stands for 1.02.
struct UdfLayout {
    uint32_t block;
    const char* revision;
};

// One image per case, so that the slow udfclient runs spread over the test runner's jobs.
class UdfclientImages : public testing::TestWithParam<UdfLayout> {};

// The reference is the tree 7zz extracts from the same image, not the input folder, so both
// readers start from identical bytes.
TEST_P(UdfclientImages, ExtractLike7Zip) {
    TESTKIT_REQUIRE_TOOL("mkudffs");
    TESTKIT_REQUIRE_TOOL("udfclient");
    TESTKIT_REQUIRE_TOOL("7zz");
    const auto [block, revision] = GetParam();
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in" / "sub");
    // 150000 bytes fill 73 blocks of 2048 and 496 bytes of a 74th, or 293 blocks of 512 with the
    // last one partly used. The size of the file therefore has to cut off the tail of its last
    // block.
    testkit::write_file(tmp / "in" / "text.txt", testkit::text_bytes(150000, 1));
    testkit::write_file(tmp / "in" / "empty", std::vector<uint8_t>{});
    testkit::write_file(tmp / "in" / "sub" / "small.txt", std::string("hello\n"));
    testkit::write_file(tmp / "in" / "sub" / "binary.bin", testkit::random_bytes(70000, 2));
    const auto image = tmp / "u.img";
    // The file must have its full size before mkudffs runs, since the file system is laid out over
    // that size.
    run_ok("truncate -s 32M " + sh_quote(image) + " && mkudffs --media-type=hd -b " + std::to_string(block) +
           " --udfrev=" + revision + " --label=UVOL " + sh_quote(image) + " >/dev/null");
    fill_with_udfclient(image, tmp / "in", block);
    run_ok("7zz x -tUdf -y -o" + sh_quote(tmp / "out") + " " + sh_quote(image) + " >/dev/null");
    auto archive = image_tree::open_file(relic::Kind::Udf, image);
    ASSERT_TRUE(archive) << archive.error().display();
    image_tree::expect_same_tree(**archive, tmp / "out");
    // The label given to mkudffs comes back as the archive's comment.
    EXPECT_EQ((*archive)->info().comment, "UVOL");
    EXPECT_EQ((*archive)->info().format_name, "Udf");
}

INSTANTIATE_TEST_SUITE_P(Revisions, UdfclientImages,
                         testing::Values(UdfLayout{2048, "0x0102"}, UdfLayout{2048, "0x0150"}, UdfLayout{2048, "0x0201"},
                                         UdfLayout{512, "0x0201"}));

TEST(UdfTools, SparableAndVirtualPartitionsAreRefused) {
    TESTKIT_REQUIRE_TOOL("mkudffs");
    testkit::TempDir tmp;
    // The media type alone decides which partition map mkudffs writes: cdrw gives the sparable
    // one, cdr the virtual one. Opening has to fail with the identifier of that map in the
    // message.
    for (auto [media, name] : {std::pair{"cdrw", "*UDF Sparable Partition"}, std::pair{"cdr", "*UDF Virtual Partition"}}) {
        SCOPED_TRACE(media);
        const auto image = tmp / (std::string(media) + ".img");
        run_ok("truncate -s 20M " + sh_quote(image) + " && mkudffs --media-type=" + media + " " + sh_quote(image) + " >/dev/null");
        auto archive = image_tree::open_file(relic::Kind::Udf, image);
        ASSERT_FALSE(archive);
        EXPECT_EQ(archive.error().display(), std::string("unsupported: UDF partition map ") + name);
    }
}

TEST(UdfTools, GenisoimageUdfBridgeOpensAsUdf) {
    TESTKIT_REQUIRE_TOOL("genisoimage");
    testkit::TempDir tmp;
    reading::make_tree(tmp / "in");
    run_ok("genisoimage -quiet -udf -o " + sh_quote(tmp / "u.iso") + " " + sh_quote(tmp / "in") + " 2>&1");
    // A bridge image describes the same files in ISO 9660 and in UDF structures. Asking for
    // Kind::Udf makes this a test of the UDF side.
    auto archive = image_tree::open_file(relic::Kind::Udf, tmp / "u.iso");
    ASSERT_TRUE(archive) << archive.error().display();
    image_tree::expect_same_tree(**archive, tmp / "in");

    // An anchor is expected at sector 256. With 512-byte sectors that is byte 131072, exactly
    // where this buffer ends, and the zeros before it hold no valid anchor tag.
    auto too_short = reading::open_bytes(relic::Kind::Udf, std::vector<uint8_t>(256 * 512, 0));
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().text(), "UDF anchor not found");
}

// A folder's file entry whose descriptor fails its CRC: the folder is listed and fails, the files
// beside it extract; nothing below it is listed as if the folder were whole.
TEST(UdfTools, FileEntryFailingItsCrcIsListedAndFails) {
    TESTKIT_REQUIRE_TOOL("genisoimage");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in" / "dir");
    testkit::write_file(tmp / "in" / "a.txt", std::string("a\n"));
    testkit::write_file(tmp / "in" / "dir" / "b.txt", std::string("b\n"));
    run_ok("genisoimage -quiet -udf -o " + sh_quote(tmp / "u.iso") + " " + sh_quote(tmp / "in") + " 2>&1");
    auto bytes = testkit::read_file(tmp / "u.iso");
    // File entries (tag 261) of folders (ICB file type 4 at byte 27): the root's comes first.
    std::vector<size_t> folders;
    // The ICB tag follows the 16-byte descriptor tag and keeps the file type in its byte 11, hence
    // 16 + 11 = 27. The loop bound demands a whole sector, so both reads stay inside the image.
    for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048)
        if (codecs::le16(&bytes[at]) == 261 && bytes[at + 27] == 4) folders.push_back(at);
    // The root and dir are the two folders; with another count, index 1 below might not be dir.
    ASSERT_EQ(folders.size(), 2u);
    // Byte 60 lies behind the 16-byte tag, so the tag's own checksum still adds up and the damage
    // shows in the CRC over the body.
    bytes[folders[1] + 60] ^= 1;
    auto archive = reading::open_bytes(relic::Kind::Udf, bytes);
    ASSERT_TRUE(archive) << archive.error().display();
    size_t dir = 0, a = 0;
    // find also hands back the entry's index, which extract needs, so the test does not depend on
    // the listing order.
    ASSERT_TRUE(image_tree::find(**archive, "dir", &dir));
    ASSERT_TRUE(image_tree::find(**archive, "a.txt", &a));
    EXPECT_TRUE((*archive)->entries()[dir].is_dir);
    EXPECT_FALSE(image_tree::find(**archive, "dir/b.txt"));
    auto failed = reading::extract(**archive, dir);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().tag(), relic::Error::Tag::Corrupt);
    // A failed extraction becomes an empty vector here and shows as a mismatch, instead of an
    // error being read as a value.
    EXPECT_EQ(reading::extract(**archive, a).value_or(std::vector<uint8_t>{}), std::vector<uint8_t>({'a', '\n'}));
}

// Metadata partitions, written by the test's own writer: the metadata file in one extent, in two
// extents, and with an unreadable main file entry so that the mirror is used.
TEST(UdfWriter, MetadataPartitionMapsThroughEveryExtentAndTheMirror) {
    // 5000 bytes are two blocks of 2048 and 904 bytes of a third, so the content crosses block
    // borders and ends inside a block.
    const auto content = testkit::random_bytes(5000, 3);
    for (auto layout : {udf_writer::Metadata::OneExtent, udf_writer::Metadata::TwoExtents, udf_writer::Metadata::MirrorOnly}) {
        SCOPED_TRACE(int(layout));
        auto image = udf_writer::metadata_image(layout, content);
        auto archive = reading::open_bytes(relic::Kind::Udf, image);
        ASSERT_TRUE(archive) << archive.error().display();
        std::vector<std::string> names;
        for (const auto& e : (*archive)->entries()) names.push_back(e.name);
        // bad.bin's damaged file entry is listed and fails; its siblings stay.
        ASSERT_EQ(names,
                  (std::vector<std::string>{"dir", "dir/file.bin", "dir/holes.bin", "dir/short.bin", "dir/bad.bin"}));
        // The fixed indexes 4 and 1 rely on the name list asserted just above, which is why that
        // check is an ASSERT.
        EXPECT_FALSE(reading::extract(**archive, 4));
        auto bytes = reading::extract(**archive, 1);
        ASSERT_TRUE(bytes) << bytes.error().display();
        EXPECT_EQ(*bytes, content);
    }
}

// An empty identifier is replaced by the volume's position, and a slash becomes an underscore so
// that it cannot open another folder level. In the last case "a/b" gives "a_b", and the empty
// second name gives "1".
TEST(UdfWriter, SeveralLogicalVolumesListUnderOneFolderEach) {
    struct Case {
        std::vector<std::string> identifiers;
        std::vector<std::string> folders;
    };
    for (const Case& c : {Case{{"alpha", "beta"}, {"alpha", "beta"}}, Case{{"", ""}, {"0", "1"}},
                          Case{{"a/b", ""}, {"a_b", "1"}}}) {
        SCOPED_TRACE(c.folders[0]);
        auto archive = reading::open_bytes(relic::Kind::Udf, udf_writer::volumes_image(c.identifiers));
        ASSERT_TRUE(archive) << archive.error().display();
        std::vector<std::string> names, want;
        for (const auto& e : (*archive)->entries()) names.push_back(e.name);
        // Each volume's folder, then its tree.
        for (size_t v = 0; v < c.folders.size(); ++v) {
            want.push_back(c.folders[v]);
            want.push_back(c.folders[v] + "/file" + std::to_string(v) + ".txt");
        }
        ASSERT_EQ(names, want);
        for (size_t i = 0; i < names.size(); ++i) {
            const auto& e = (*archive)->entries()[i];
            if (e.is_dir) continue;
            auto bytes = reading::extract(**archive, i);
            ASSERT_TRUE(bytes) << bytes.error().display();
            const char v = names[i][names[i].size() - 5];  // the volume's digit in "fileN.txt"
            // The text carries the volume's number, so a file read from the wrong volume is
            // noticed even though its name and place in the list are right.
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string("volume ") + v);
        }
    }
}

TEST(UdfWriter, UnrecordedExtentsAreZerosAndShortExtentsFail) {
    const auto content = testkit::random_bytes(5000, 3);
    auto archive = reading::open_bytes(relic::Kind::Udf, udf_writer::metadata_image(udf_writer::Metadata::OneExtent, content));
    ASSERT_TRUE(archive) << archive.error().display();
    const auto& holes = (*archive)->entries()[2];
    EXPECT_EQ(holes.attributes, 0x02u);  // marked hidden
    EXPECT_EQ(holes.unix_mode, 0644u);
    auto bytes = reading::extract(**archive, 2);
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto want = std::vector<uint8_t>(content.begin(), content.begin() + 2048);
    // The file is 3048 bytes long: 2048 recorded ones from the start of content, then 1000 from
    // the unrecorded extent, which must read as zeros.
    want.resize(2048 + 1000, 0);
    EXPECT_EQ(*bytes, want);

    // The archive is called directly with a sink of the test's own, so that the bytes written
    // before the failure can be counted: the one recorded block of 2048 arrives, then the error.
    codecs::io::VectorWriter sink;
    relic::GoOn go_on;
    auto short_file = (*archive)->extract(3, std::nullopt, sink, go_on);
    ASSERT_FALSE(short_file);
    EXPECT_EQ(short_file.error().text(), "UDF file shorter than its size");
    EXPECT_EQ(sink.bytes.size(), 2048u);
}

TEST(UdfDescriptors, TagsNamesAndLinks) {
    std::vector<uint8_t> tag(16 + 4, 0);
    codecs::set_le16(&tag[0], 257);
    codecs::set_le16(&tag[2], 2);
    tag[16] = 1, tag[17] = 2, tag[18] = 3, tag[19] = 4;
    // Sealing comes after the header and body are filled in, because the checksum and the CRC
    // depend on those bytes.
    udf_writer::seal(tag);
    EXPECT_EQ(relic::udf::check_tag(tag), 257);
    auto reserved = tag;
    reserved[5] = 1;
    // The checksum in byte 4 is the sum of the other 15 tag bytes modulo 256. Raising byte 5 by
    // one raises it by one, so the refusal comes from the reserved byte and not from a wrong sum.
    reserved[4] = uint8_t(reserved[4] + 1);  // the checksum still adds up
    EXPECT_FALSE(relic::udf::check_tag(reserved));
    auto version4 = tag;
    codecs::set_le16(&version4[2], 4);
    // Sealed again, the tag has a matching checksum and CRC, which leaves version 4 as the reason
    // for the refusal; version 2 passed above.
    udf_writer::seal(version4);
    EXPECT_FALSE(relic::udf::check_tag(version4));
    auto bad_crc = tag;
    // The last body byte is outside the tag, so the checksum still holds and the CRC has to catch
    // the change.
    bad_crc[19] ^= 1;
    EXPECT_FALSE(relic::udf::check_tag(bad_crc));

    // The leading 16 announces big-endian 16-bit units. D83D and DE00 form a surrogate pair:
    // 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, four bytes in UTF-8. The zero unit ends the name,
    // so the z is dropped.
    const std::vector<uint8_t> utf16 = {16, 0, 'a', 0xD8, 0x3D, 0xDE, 0x00, 0, 0, 0, 'z'};
    EXPECT_EQ(relic::udf::decode_name(utf16, utf16.size()), "a\xF0\x9F\x98\x80");
    const std::vector<uint8_t> bytes8 = {8, 'n', 'a', 'm', 'e', 0, 'x'};
    EXPECT_EQ(relic::udf::decode_name(bytes8, bytes8.size()), "name");
    // A leading byte other than 8 or 16, here 7, gives a placeholder name instead of a guess at
    // the encoding.
    EXPECT_EQ(relic::udf::decode_name(std::vector<uint8_t>{7, 'x'}, 2), "[unknown]");

    auto component = [](uint8_t type, std::string id) {
        // The length byte counts the leading 8 as well as the characters, so "usr" is stored with
        // length 4, while a component without a name has length 0 and no 8.
        std::vector<uint8_t> c = {type, uint8_t(id.empty() ? 0 : id.size() + 1), 0, 0};
        if (!id.empty()) {
            c.push_back(8);
            c.insert(c.end(), id.begin(), id.end());
        }
        return c;
    };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Type 2 is the root, type 3 the parent folder and type 5 a named step. The root already
    // supplies the slash before "usr", so none is doubled.
    EXPECT_EQ(relic::udf::decode_symlink(join({component(2, ""), component(5, "usr"), component(5, "lib")})), "/usr/lib");
    EXPECT_EQ(relic::udf::decode_symlink(join({component(3, ""), component(5, "lib")})), "../lib");
}

}  // namespace
