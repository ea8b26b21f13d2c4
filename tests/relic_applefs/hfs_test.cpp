// The HFS+ reader against xorriso's HFS+ volumes (and 7zz's extraction of them), the classic HFS
// wrapper and refusals, and catalogs patched to hold back-references, loops and short extents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "../relic/archive_reading.hpp"
#include "../relic/image_tree.hpp"
#include "codecs/bytes.hpp"
#include "decmpfs_writer.hpp"
#include "hfs_support.hpp"
#include "relic/disk/image.hpp"
#include "relic/source.hpp"

namespace {

using hfs_support::record_data;
using image_tree::find;
using reading::extract;
using reading::open_bytes;

// Checks an HFS+ reader by opening volumes held in memory, listing their entries and comparing the
// extracted bytes with the source files on disk. The fixture makes a new volume with xorriso
// before each of its tests, so a test may patch its copy in place without affecting the others.
// The patching tests look up a catalog record by name, overwrite big-endian fields at fixed
// offsets in that record or in the volume header at byte 1024, then open the bytes again and check
// the listing, the data or the exact error text. Refusals of foreign input need no such volume and
// run outside the fixture.
constexpr char DECOMPOSED_CAFE[] = "cafe\xCC\x81";

class HfsTest : public ::testing::Test {
protected:
    // Everything must be in src() before make_volume runs, because the volume is a snapshot of
    // that folder. The extra names cover colons, a non-ASCII letter, an empty folder and a
    // symbolic link.
    void SetUp() override {
        TESTKIT_REQUIRE_TOOL("xorriso");
        reading::make_tree(src());
        testkit::write_file(src() / "10:2:23 notes", std::string("minutes\n"));
        testkit::write_file(src() / "caf\xC3\xA9", std::string("accent\n"));
        std::filesystem::create_directories(src() / "other");
        std::filesystem::create_symlink("text.txt", src() / "link");
        volume = hfs_support::make_volume(src(), tmp.path());
        ASSERT_FALSE(volume.empty());
    }
    std::filesystem::path src() const { return tmp / "src"; }

    testkit::TempDir tmp;
    std::vector<uint8_t> volume;
};

TEST_F(HfsTest, ListsAndExtractsWhatXorrisoWrote) {
    auto archive = open_bytes(relic::Kind::Hfs, volume);
    ASSERT_TRUE(archive) << archive.error().display();
    auto& a = **archive;
    EXPECT_EQ(a.info().format_name, "HFS+");
    EXPECT_EQ(a.info().physical_size, volume.size());

    // HFS+ keeps names decomposed, and a ":" of the source as "/", which we show as "_".
    namespace fs = std::filesystem;
    // Walks the source tree rather than the listing, so an entry the reader drops fails at the
    // lookup. Extra entries are caught by the count after the loop.
    for (auto it = fs::recursive_directory_iterator(src()); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().lexically_relative(src()).generic_string();
        // The source name holds é as one code point (C3 A9). The volume holds it as a plain e
        // followed by the combining accent CC 81, so the expected name has to be swapped before
        // the lookup.
        if (name == "caf\xC3\xA9") name = DECOMPOSED_CAFE;
        // "10:2:23 notes" is therefore looked up as "10_2_23 notes".
        std::replace(name.begin(), name.end(), ':', '_');
        size_t index = 0;
        const relic::Entry* e = find(a, name, &index);
        ASSERT_TRUE(e) << name;
        // Links are tested before folders and files because is_directory() follows a link to its
        // target, while is_symlink() looks at the link itself.
        if (it->is_symlink()) {
            EXPECT_EQ(e->link_target, "text.txt");
            // Octal 0120000 is the symbolic link type and 0777 its permissions, so the mode
            // carries the file type as well.
            EXPECT_EQ(e->unix_mode, 0120777u);
            EXPECT_EQ(e->size, 0u);
            // The target is reported only through link_target, and extraction yields no bytes. The
            // one-byte fallback makes a failed extraction count as size 1, so an error cannot pass
            // for an empty result.
            EXPECT_EQ(extract(a, index).value_or(std::vector<uint8_t>{1}).size(), 0u);
        } else if (it->is_directory()) {
            EXPECT_TRUE(e->is_dir) << name;
            // A folder has no size at all, unlike a link, whose size is present and zero.
            EXPECT_FALSE(e->size);
        } else {
            auto bytes = extract(a, index);
            ASSERT_TRUE(bytes) << name << ": " << bytes.error().display();
            EXPECT_EQ(*bytes, testkit::read_file(it->path())) << name;
            EXPECT_TRUE(e->mtime) << name;
        }
    }
    EXPECT_EQ(a.entries().size(), 10u);
    // Ten entries use indexes 0 to 9, so 10 is the first one out of range and must give an error,
    // not a read past the list.
    EXPECT_EQ(extract(a, 10).error().display(), "unsupported: item index 10 out of range");

    // 7zz reads the same files under the volume's folder.
    if (testkit::have_tool("7zz")) {
        testkit::write_file(tmp / "hfs.img", volume);
        testkit::run_ok("7zz x -y -tHFS -o" + testkit::sh_quote((tmp / "out").string()) + " " +
                        testkit::sh_quote((tmp / "hfs.img").string()) + " >/dev/null");
        // Takes the first item in the output folder as the volume's folder, which spares the test
        // from knowing the volume's name. This relies on 7zz having written a single top-level
        // folder.
        const auto root = fs::directory_iterator(tmp / "out")->path();
        for (size_t i = 0; i < a.entries().size(); ++i) {
            const auto& e = a.entries()[i];
            if (e.is_dir || e.link_target) continue;
            EXPECT_EQ(*extract(a, i), testkit::read_file(root / e.name)) << e.name;
        }
    }
}

TEST_F(HfsTest, WrappedVolumeOpensWithTheWholeImageAsItsSize) {
    // A classic HFS master directory block whose embedded extent holds the HFS+ volume, 4 KiB in.
    std::vector<uint8_t> image(4096);
    // The classic master directory block sits at byte 1024, the same place as an HFS+ volume
    // header, so the signature there decides which of the two is read.
    uint8_t* mdb = image.data() + 1024;
    mdb[0] = 'B', mdb[1] = 'D';
    codecs::set_be32(mdb + 20, 2048);  // allocation block size
    // 8 units of 512 bytes put allocation block 0 at byte 4096, which is the length of the image
    // before the volume is appended.
    codecs::set_be16(mdb + 28, 8);     // first allocation block, in 512-byte units
    mdb[124] = 'H', mdb[125] = '+';
    // The embedded extent starts at block 0 and its length counts the 2048-byte blocks declared
    // above. The volume thus begins at 4096 + 0 * 2048. The count is 16 bits wide, so this layout
    // can describe at most 65535 blocks.
    codecs::set_be16(mdb + 126, 0);
    codecs::set_be16(mdb + 128, uint16_t(volume.size() / 2048));
    image.insert(image.end(), volume.begin(), volume.end());

    auto plain = open_bytes(relic::Kind::Hfs, volume);
    auto wrapped = open_bytes(relic::Kind::Hfs, image);
    ASSERT_TRUE(plain && wrapped) << (wrapped ? plain.error() : wrapped.error()).display();
    // The size covers the wrapper too: 4096 bytes more than the plain volume reports.
    EXPECT_EQ((*wrapped)->info().physical_size, image.size());
    ASSERT_EQ((*wrapped)->entries().size(), (*plain)->entries().size());
    size_t index = 0;
    ASSERT_TRUE(find(**wrapped, "text.txt", &index));
    EXPECT_EQ(*extract(**wrapped, index), testkit::read_file(src() / "text.txt"));

    // The disk dispatch finds the wrapped volume at the start of a disk without a partition map.
    auto source = relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(image));
    ASSERT_TRUE(source);
    auto disk = relic::disk::open_image("Dmg", *source, image.size());
    // The disk listing holds the raw image as an entry of its own beside the volume's files, which
    // appear below "0.hfs/".
    ASSERT_TRUE(find(*disk, "disk.img"));
    ASSERT_TRUE(find(*disk, "0.hfs/sub/small.txt", &index));
    EXPECT_EQ(*extract(*disk, index), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', '\n'}));
}

TEST_F(HfsTest, HfsxSignatureNamesTheFormat) {
    // The second signature byte turns "H+" into "HX", and the version goes with it: HFSX uses 5
    // where HFS+ uses 4. The catalog is left as it was.
    volume[1025] = 'X';
    codecs::set_be16(volume.data() + 1026, 5);
    auto archive = open_bytes(relic::Kind::Hfs, volume);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->info().format_name, "HFSX");
}

TEST_F(HfsTest, FolderBackReferencesAreListedButNotEntered) {
    // "sub" and "other" both claim the root's node id: walked naively the listing never ends.
    for (const char* name : {"sub", "other"}) {
        const size_t at = record_data(volume, name);
        ASSERT_NE(at, std::string::npos) << name;
        ASSERT_EQ(codecs::be16(volume.data() + at), 1) << name;  // a folder record
        // Byte 8 of a folder record is its own id, and 2 is the id of the root folder. Children
        // are found by their parent's id, so looking up the children of "sub" now returns the
        // root's children, "sub" among them.
        codecs::set_be32(volume.data() + at + 8, 2);
    }
    const auto start = std::chrono::steady_clock::now();
    auto archive = open_bytes(relic::Kind::Hfs, volume);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(find(**archive, "sub")->is_dir);
    EXPECT_TRUE(find(**archive, "other")->is_dir);
    // If "sub" had been entered under its new id, the root's files would appear a second time
    // below it.
    EXPECT_FALSE(find(**archive, "sub/text.txt"));
    EXPECT_FALSE(find(**archive, "sub/sub"));
}

// The catalog's leaf node holding the record at byte `at` of the volume.
size_t catalog_node_start(const std::vector<uint8_t>& v, size_t at) {
    const uint32_t block = codecs::be32(v.data() + 40 + 1024);
    const uint64_t catalog = uint64_t(codecs::be32(v.data() + 1024 + 272 + 16)) * block;
    const uint16_t node = codecs::be16(v.data() + catalog + 32);
    return size_t(catalog + (at - catalog) / node * node);
}

TEST_F(HfsTest, DamagedStructuresGiveTheirErrors) {
    {
        auto v = volume;
        // Point the catalog leaf at itself.
        const size_t node = catalog_node_start(v, record_data(v, "text.txt"));
        const uint64_t catalog = uint64_t(codecs::be32(v.data() + 1024 + 272 + 16)) * codecs::be32(v.data() + 1024 + 40);
        // The first four bytes of a node hold the number of the next leaf. The node's byte
        // distance divided by the node size is its own number, so following the link leads back to
        // the same node.
        codecs::set_be32(v.data() + node, uint32_t((node - catalog) / codecs::be16(v.data() + catalog + 32)));
        auto archive = open_bytes(relic::Kind::Hfs, v);
        ASSERT_FALSE(archive);
        EXPECT_EQ(archive.error().display(), "unsupported: HFS+: B-tree leaf chain loops");
    }
    {
        // The record's only extent cut to one block: what it holds is written, then the error.
        auto v = volume;
        const size_t at = record_data(v, "text.txt");
        ASSERT_EQ(codecs::be16(v.data() + at), 2);
        // Within the file record the data fork starts at 88 and its first extent at 88 + 16, with
        // the start block first and the block count four bytes later. The size at the head of the
        // fork is left alone, so it now promises more than the extent holds.
        codecs::set_be32(v.data() + at + 88 + 16 + 4, 1);
        auto archive = open_bytes(relic::Kind::Hfs, v);
        ASSERT_TRUE(archive);
        size_t index = 0;
        ASSERT_TRUE(find(**archive, "text.txt", &index));
        // Calls extract directly with its own sink, because the bytes written before the failure
        // are part of what is checked.
        codecs::io::VectorWriter sink;
        relic::GoOn go_on;
        auto n = (*archive)->extract(index, std::nullopt, sink, go_on);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().display(), "corrupt data: HFS+ file shorter than its size");
        // One block of this volume is 2048 bytes.
        EXPECT_EQ(sink.bytes.size(), 2048u);
        // An extent past the end of the image.
        codecs::set_be32(v.data() + at + 88 + 16, 0x00FFFFFF);
        archive = open_bytes(relic::Kind::Hfs, v);
        ASSERT_TRUE(archive);
        EXPECT_EQ(extract(**archive, index).error().display(), "corrupt data: unexpected end of data");
    }
}

TEST_F(HfsTest, OverflowExtentsAndCompressedFiles) {
    namespace hs = hfs_support;
    // These are offsets, not pointers, so they stay valid when blocks are appended to the end of
    // the volume later on.
    const size_t text = record_data(volume, "text.txt"), binary = record_data(volume, "binary.bin"),
                 small = record_data(volume, "small.txt");
    ASSERT_NE(text, std::string::npos);
    const uint32_t text_id = codecs::be32(volume.data() + text + 8);
    const uint32_t text_start = codecs::be32(volume.data() + text + 104);
    // text.txt keeps its first 30 blocks in its record, the rest in an extents-overflow record.
    codecs::set_be32(volume.data() + text + 108, 30);
    const uint32_t text_blocks = codecs::be32(volume.data() + text + 100);

    // binary.bin becomes LZVN chunks in its resource fork, small.txt an inline zlib attribute.
    const auto binary_data = testkit::read_file(src() / "sub" / "binary.bin");
    const auto packed = decmpfs_writer::compress(8, binary_data);
    // The return value is the allocation block where the appended data begins, the unit in which
    // fork extents are written.
    const uint32_t fork_at = hs::append_blocks(volume, packed.fork);
    const uint32_t block = codecs::be32(volume.data() + 1024 + 40);
    std::vector<hs::LeafRecord> attributes;
    for (auto [at, c] : {std::pair{binary, packed}, std::pair{small, decmpfs_writer::compress(3, {'h', 'e', 'l', 'l', 'o', '\n'})}}) {
        // Empties the data fork, so the plain contents can no longer be read from it and a correct
        // result has to come from the compressed copy.
        hs::set_fork(volume.data() + at + 88, 0, 0, 0);
        if (!c.fork.empty()) {
            // Rounds up to whole blocks: with 2048-byte blocks a 5000-byte fork needs (5000 +
            // 2047) / 2048 = 3. Only binary.bin gets here, as the inline form leaves the fork
            // empty.
            hs::set_fork(volume.data() + at + 168, c.fork.size(), fork_at, uint32_t((c.fork.size() + block - 1) / block));
        }
        volume[at + 41] = 0x20;  // compressed
        // The attribute is tied to its file by the id at byte 8 of the catalog record, not by
        // name.
        attributes.push_back(hs::decmpfs_record(codecs::be32(volume.data() + at + 8), c.attribute));
    }
    // Leaf records of a B-tree have to be in key order, and the loop above adds them in the order
    // of the test's list, whatever their file ids are.
    std::sort(attributes.begin(), attributes.end(), [](auto& a, auto& b) { return a.key < b.key; });
    const auto attributes_file = hs::btree_file(attributes, 266, 6);
    // Appended first: the append may move the volume's bytes, so the fork's address is taken after it.
    const uint32_t attributes_start = hs::append_blocks(volume, attributes_file);
    // The attributes file's fork is at byte 352 of the volume header. The block count is a plain
    // division, so the tree file must fill whole blocks.
    hs::set_fork(volume.data() + 1024 + 352, attributes_file.size(), attributes_start,
                 uint32_t(attributes_file.size() / block));
    // The copy is taken once the attributes are in place but before the overflow tree is added.
    // The original volume thus stays behind as the case with the missing extents.
    auto with_overflow = volume;
    // The record continues the file from its block 30. The file was one contiguous run, so that
    // block lies at text_start + 30 on the volume, and text_blocks - 30 blocks remain.
    const auto extents_file = hs::btree_file({hs::overflow_record(text_id, 30, text_start + 30, text_blocks - 30)}, 10, 2);
    const uint32_t extents_start = hs::append_blocks(with_overflow, extents_file);
    // The extents-overflow file's fork is at byte 192 of the volume header.
    hs::set_fork(with_overflow.data() + 1024 + 192, extents_file.size(), extents_start,
                 uint32_t(extents_file.size() / block));

    auto archive = open_bytes(relic::Kind::Hfs, with_overflow);
    ASSERT_TRUE(archive) << archive.error().display();
    testkit::TempDir out;
    testkit::write_file(out / "hfs.img", with_overflow);
    const bool have_7zz = testkit::have_tool("7zz");
    if (have_7zz) {
        testkit::run_ok("7zz x -y -tHFS -o" + (out / "x").string() + " " + (out / "hfs.img").string() + " >/dev/null");
    }
    for (const char* name : {"text.txt", "sub/binary.bin", "sub/small.txt"}) {
        size_t index = 0;
        ASSERT_TRUE(find(**archive, name, &index)) << name;
        const auto expected = testkit::read_file(src() / name);
        // For the two compressed files the listed size has to be the unpacked one, although their
        // data forks now say 0.
        EXPECT_EQ(find(**archive, name)->size, expected.size()) << name;
        EXPECT_EQ(extract(**archive, index).value_or(std::vector<uint8_t>{}), expected) << name;
        if (have_7zz) {
            EXPECT_EQ(testkit::read_file(std::filesystem::directory_iterator(out / "x")->path() / name), expected) << name;
        }
    }

    // Without the overflow record the record's own 30 blocks are written, then the error.
    archive = open_bytes(relic::Kind::Hfs, volume);
    ASSERT_TRUE(archive) << archive.error().display();
    size_t index = 0;
    ASSERT_TRUE(find(**archive, "text.txt", &index));
    codecs::io::VectorWriter sink;
    relic::GoOn go_on;
    auto n = (*archive)->extract(index, std::nullopt, sink, go_on);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().display(), "corrupt data: HFS+ file shorter than its size");
    EXPECT_EQ(sink.bytes.size(), 30u * block);
}

TEST(HfsRefusals, NonHfsVolumesAreRefused) {
    testkit::TempDir tmp;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // Has the "H+" signature and a big-endian version of 9 at bytes 1026 and 1027, with the rest
    // of the header zero. It gets past the signature test and must fail on the header. The
    // 1025-byte case ends after the first of the two signature bytes.
    std::vector<uint8_t> bad_version(4096);
    bad_version[1024] = 'H', bad_version[1025] = '+', bad_version[1027] = 9;
    std::vector<Case> cases = {
        {"1025 bytes", std::vector<uint8_t>(1025), "corrupt data: not an HFS+ volume"},
        {"zeros", std::vector<uint8_t>(8192), "corrupt data: not an HFS+ volume"},
        {"version 9", bad_version, "unsupported: HFS+: bad volume header"},
    };
    if (testkit::have_tool("hformat")) {
        const auto img = tmp / "classic.img";
        // The hfsutils programs keep state in the home directory, so HOME is pointed at the
        // temporary folder to leave the user's own untouched.
        testkit::run_ok("truncate -s 1M " + img.string() + " && HOME=" + tmp.path().string() + " hformat -l Old " +
                        img.string() + " >/dev/null");
        cases.push_back({"hformat", testkit::read_file(img), "unsupported: classic HFS volume"});
    }
    for (const auto& c : cases) {
        auto archive = open_bytes(relic::Kind::Hfs, c.bytes);
        ASSERT_FALSE(archive) << c.what;
        EXPECT_EQ(archive.error().display(), c.error) << c.what;
    }
}

}  // namespace
