// cramfs: images made by mkfs.cramfs in both byte orders (and their cramfsswap twins) extract like
// fsck.cramfs; test-side patches give the block-size flag bits and LZMA blocks no maker here writes.
#include <gtest/gtest.h>

#include "archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "image_tree.hpp"
#include "text_support.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run;
using testkit::run_ok;
using testkit::sh_quote;

// The shared tree gains the two things cramfs stores in a special way: a file with an empty block
// and a symbolic link.
void make_cramfs_tree(const fs::path& root) {
    reading::make_tree(root);
    // Three blocks of 4096 bytes with the middle one, bytes 4096 to 8191, zeroed. Under -z
    // mkfs.cramfs can store such a block as a hole, so the reader has to supply the zeros itself.
    auto holey = testkit::random_bytes(3 * 4096, 3);
    std::fill(holey.begin() + 4096, holey.begin() + 8192, 0);
    testkit::write_file(root / "holey.bin", holey);
    fs::create_symlink("sub/small.txt", root / "link");
}

using relic_test::entry_names;

// Six images are read: each byte order plain, swapped and with holes. The reader is not told the
// byte order, so it has to find it in the image.
TEST(CramfsTools, BothByteOrdersAndTheirSwappedTwinsExtractLikeFsck) {
    TESTKIT_REQUIRE_TOOL("mkfs.cramfs");
    TESTKIT_REQUIRE_TOOL("cramfsswap");
    testkit::TempDir tmp;
    make_cramfs_tree(tmp / "in");
    std::vector<std::string> first_listing;
    for (const char* order : {"little", "big"}) {
        for (bool swapped : {false, true}) {
            // fsck.cramfs and cramfsswap refuse images with explicit holes (-z): those are
            // compared with the tree they were made from, and have no swapped twin.
            for (bool holes : {false, true}) {
                if (holes && swapped) continue;
                SCOPED_TRACE(std::string(order) + (swapped ? " swapped" : "") + (holes ? " holes" : ""));
                const auto image = tmp / "c.img", twin = tmp / "twin.img";
                // Each pass reuses the same paths, so leftovers of the pass before could otherwise
                // be taken for this one's output.
                fs::remove(image);
                fs::remove(twin);
                fs::remove_all(tmp / "out");
                // The volume name has a space on each side, while the comment is expected below as
                // "Volume": the reader must trim it.
                run_ok("mkfs.cramfs " + std::string(holes ? "-z " : "") + "-N " + order + " -n ' Volume ' " +
                       sh_quote(tmp / "in") + " " + sh_quote(image) + " 2>&1");
                if (swapped) run_ok("cramfsswap " + sh_quote(image) + " " + sh_quote(twin) + " >/dev/null");
                const auto& read = swapped ? twin : image;
                if (!holes) run_ok("fsck.cramfs --extract=" + sh_quote(tmp / "out") + " " + sh_quote(read) + " 2>&1");
                auto archive = image_tree::open_file(relic::Kind::CramFs, read);
                ASSERT_TRUE(archive) << archive.error().display();
                image_tree::expect_same_tree(**archive, holes ? tmp / "in" : tmp / "out");
                EXPECT_EQ((*archive)->info().comment, "Volume");
                EXPECT_EQ((*archive)->info().physical_size, fs::file_size(read));
                const auto* text = image_tree::find(**archive, "text.txt");
                ASSERT_TRUE(text);
                // The mask 0170000 keeps the file type bits, and 0100000 is a regular file. A
                // missing mode counts as 0 and fails the comparison.
                EXPECT_EQ(text->unix_mode.value_or(0) & 0170000, 0100000u);
                if (first_listing.empty()) first_listing = entry_names(**archive);
                EXPECT_EQ(entry_names(**archive), first_listing);
            }
        }
    }
}

// The superblock's CRC-32 (over the declared image size, the field itself as zero) made right again
// after a patch, as mkfs.cramfs would have written it.
void reseal(std::vector<uint8_t>& image) {
    // The field is part of the bytes summed, so it must be zero before the sum is taken.
    codecs::set_le32(&image[32], 0);
    // The declared size is smaller than the buffer when a test has appended data; taking the
    // smaller of the two also keeps the span inside the buffer.
    const size_t size = std::min<size_t>(codecs::le32(&image[4]), image.size());
    codecs::set_le32(&image[32], codecs::crc32_update(0, std::span<const uint8_t>(image).first(size)));
}

TEST(CramfsTools, ChildrenAreListedBeforeTheirSubfoldersContents) {
    TESTKIT_REQUIRE_TOOL("mkfs.cramfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in" / "a" / "b");
    testkit::write_file(tmp / "in" / "c", std::string("c"));
    testkit::write_file(tmp / "in" / "a" / "x", std::string("x"));
    testkit::write_file(tmp / "in" / "a" / "b" / "y", std::string("y"));
    run_ok("mkfs.cramfs -n '   ' " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "c.img") + " 2>&1");
    auto archive = image_tree::open_file(relic::Kind::CramFs, tmp / "c.img");
    ASSERT_TRUE(archive) << archive.error().display();
    // The root's children come first, then those of a, and y last. A walk that went down into a at
    // once would list a/b before c.
    EXPECT_EQ(entry_names(**archive), (std::vector<std::string>{"a", "c", "a/b", "a/x", "a/b/y"}));
    // A volume name of spaces alone must give no comment at all, not an empty one.
    EXPECT_FALSE((*archive)->info().comment);
}

// Flag bits 11-13 give the block size: an image made with 16 KiB blocks reads once they say 2.
TEST(CramfsPatched, BlockSizeComesFromTheFlags) {
    TESTKIT_REQUIRE_TOOL("mkfs.cramfs");
    testkit::TempDir tmp;
    reading::make_tree(tmp / "in");
    run_ok("mkfs.cramfs -b 16384 " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "c.img") + " 2>&1");
    run_ok("fsck.cramfs -b 16384 --extract=" + sh_quote(tmp / "out") + " " + sh_quote(tmp / "c.img") + " 2>&1");
    auto bytes = testkit::read_file(tmp / "c.img");
    // The block size is 4096 shifted left by this field, so 2 gives 4096 << 2 = 16384.
    codecs::set_le32(&bytes[8], codecs::le32(&bytes[8]) | 2u << 11);
    reseal(bytes);
    auto archive = reading::open_bytes(relic::Kind::CramFs, bytes);
    ASSERT_TRUE(archive) << archive.error().display();
    image_tree::expect_same_tree(**archive, tmp / "out");

    // Compression 3 is refused; without bit 0 the flags give 4 KiB blocks, so the 16 KiB image's
    // data no longer decodes.
    codecs::set_le32(&bytes[8], codecs::le32(&bytes[8]) | 3u << 14);
    // The CRC was not resealed after this change, yet the error must name the method: the method
    // has to be checked before the CRC.
    auto refused = reading::open_bytes(relic::Kind::CramFs, bytes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "unsupported: cramfs compression method");
    codecs::set_le32(&bytes[8], 0);
    // The CRC is stale here too, but the open must succeed: without bit 0 in the flags it is not
    // checked.
    auto wrong = reading::open_bytes(relic::Kind::CramFs, bytes);
    ASSERT_TRUE(wrong);
    size_t index = 0;
    ASSERT_TRUE(image_tree::find(**wrong, "text.txt", &index));
    EXPECT_FALSE(reading::extract(**wrong, index));
}

// Every file's blocks are recompressed as LZMA blocks (5 property bytes, a 32-bit size, the data)
// appended to the image, its inode pointed at them, and the flags switched to LZMA.
TEST(CramfsPatched, LzmaBlocksDecode) {
    TESTKIT_REQUIRE_TOOL("mkfs.cramfs");
    TESTKIT_REQUIRE_TOOL("xz");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in");
    const auto content = testkit::text_bytes(10000, 4);
    testkit::write_file(tmp / "in" / "only.txt", content);
    run_ok("mkfs.cramfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "c.img") + " 2>&1");
    auto image = testkit::read_file(tmp / "c.img");
    const size_t inode = 76;  // the root's only child follows the root inode at 64
    while (image.size() % 4) image.push_back(0);
    // Rounded up to whole blocks: 10000 bytes give (10000 + 4095) / 4096 = 3, of 4096, 4096 and
    // 1808 bytes.
    const size_t blocks = (content.size() + 4095) / 4096;
    // The inode stores this offset divided by 4, which is why the image was padded to a multiple
    // of 4 first.
    const size_t table = image.size();
    image.resize(table + blocks * 4);
    for (size_t b = 0; b < blocks; ++b) {
        const size_t n = std::min<size_t>(4096, content.size() - b * 4096);
        testkit::write_file(tmp / "block", std::vector<uint8_t>(content.begin() + ptrdiff_t(b * 4096),
                                                                content.begin() + ptrdiff_t(b * 4096 + n)));
        run_ok("xz --format=lzma -c " + sh_quote(tmp / "block") + " > " + sh_quote(tmp / "block.lzma"));
        const auto lzma = testkit::read_file(tmp / "block.lzma");
        // A .lzma file starts with 5 property bytes and an 8-byte size. The properties are kept,
        // the block's length in 32 bits replaces the size, and the data is copied from byte 13.
        image.insert(image.end(), lzma.begin(), lzma.begin() + 5);
        codecs::put_le32(image, uint32_t(n));
        image.insert(image.end(), lzma.begin() + 13, lzma.end());
        // A pointer holds the offset where its block ends, so it is written after the append. The
        // first block starts at the table's end, each later one where the block before it ends.
        codecs::set_le32(&image[table + b * 4], uint32_t(image.size()));
    }
    const uint32_t word2 = codecs::le32(&image[inode + 8]);
    // The low 6 bits hold the name length and must survive; the upper 26 hold the data offset in
    // units of 4 bytes.
    codecs::set_le32(&image[inode + 8], (word2 & 0x3F) | uint32_t(table / 4) << 6);
    codecs::set_le32(&image[8], codecs::le32(&image[8]) | 2u << 14);
    // The size word is still the one mkfs.cramfs wrote, so the CRC covers the patched superblock
    // and inode but not the appended table and blocks.
    reseal(image);
    auto archive = reading::open_bytes(relic::Kind::CramFs, image);
    ASSERT_TRUE(archive) << archive.error().display();
    ASSERT_EQ(entry_names(**archive), std::vector<std::string>{"only.txt"});
    auto bytes = reading::extract(**archive, 0);
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(*bytes, content);
}

TEST(CramfsPatched, DamagedImagesFailWithTheirTexts) {
    TESTKIT_REQUIRE_TOOL("mkfs.cramfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in");
    testkit::write_file(tmp / "in" / "f", testkit::random_bytes(5000, 1));
    run_ok("mkfs.cramfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "c.img") + " 2>&1");
    const auto good = testkit::read_file(tmp / "c.img");
    const size_t child = 76;
    // Changes a copy of the good image and reseals it, so that a case fails on the rule it breaks
    // and not on the CRC.
    auto patch = [&](auto change) {
        auto bytes = good;
        change(bytes);
        reseal(bytes);
        return bytes;
    };
    // An empty open_error means that the image must open and the failure must come from extracting
    // its file.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string open_error, extract_error;
    };
    auto unsealed = good;
    unsealed[good.size() / 2] ^= 1;
    const std::vector<Case> cases = {
        {"any byte, the CRC-32 left as it was", unsealed, "cramfs CRC mismatch", ""},
        {"signature", patch([](auto& b) { b[20] = 'x'; }), "not a cramfs image", ""},
        {"root mode", patch([](auto& b) { b[65] = 0x81; }), "cramfs root is not a directory", ""},
        {"directory range", patch([](auto& b) { codecs::set_le32(&b[64 + 4], 0xFFFFFF); }), "bad cramfs directory", ""},
        {"file offset",
         patch([&](auto& b) { codecs::set_le32(&b[child + 8], (codecs::le32(&b[child + 8]) & 0x3F) | 4u << 6); }), "",
         "bad cramfs file offset"},
        {"block pointer", patch([&](auto& b) {
             const size_t data = size_t(codecs::le32(&b[child + 8]) >> 6) * 4;
             codecs::set_le32(&b[data], 0xFFFFFF00);
         }),
         "", "bad cramfs block pointer"},
        {"zlib data", patch([&](auto& b) {
             const size_t data = size_t(codecs::le32(&b[child + 8]) >> 6) * 4;
             // 5000 bytes take two blocks, so their two pointers fill 8 bytes and the first zlib
             // stream starts at data + 8. The 0xFF bytes overwrite its header.
             std::fill_n(b.begin() + ptrdiff_t(data + 8), 16, 0xFF);
         }),
         "", "bad cramfs zlib block"},
        // Random bytes are stored, so inflate takes the changed byte; the stream's Adler-32 does not.
        {"stored zlib byte", patch([&](auto& b) {
             const size_t data = size_t(codecs::le32(&b[child + 8]) >> 6) * 4;
             // Byte 100 of the stream is content, past the 2-byte zlib header and the 5-byte
             // header of the stored block.
             b[data + 8 + 100] ^= 1;
         }),
         "", "bad cramfs zlib block"},
    };
    // A member named "." would give a path with a "." component: it is left out.
    auto dot = patch([&](auto& b) { b[child + 12] = '.'; });
    // The name follows the 12-byte inode, so the patched byte was the whole name "f". Skipping
    // this member must not fail the open, it just leaves the listing empty.
    auto listed = reading::open_bytes(relic::Kind::CramFs, dot);
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_TRUE((*listed)->entries().empty());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = reading::open_bytes(relic::Kind::CramFs, c.bytes);
        if (!c.open_error.empty()) {
            ASSERT_FALSE(archive);
            EXPECT_EQ(archive.error().text(), c.open_error);
            continue;
        }
        ASSERT_TRUE(archive) << archive.error().display();
        auto bytes = reading::extract(**archive, 0);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().text(), c.extract_error);
    }
}

}  // namespace
