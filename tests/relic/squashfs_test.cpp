// SquashFS: images made by mksquashfs with each compressor and layout option extract like
// unsquashfs and list like its long listing; hand-patched images pin the hostile cases.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "image_tree.hpp"
#include "relic_fakes.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run;
using testkit::run_ok;
using testkit::sh_quote;

// "-rw-r--r--" and the like, as ls and unsquashfs print a mode.
uint32_t mode_of(const std::string& text) {
    uint32_t mode = 0;
    switch (text[0]) {
        case 'd': mode = 0040000; break;
        case 'l': mode = 0120000; break;
        case '-': mode = 0100000; break;
        default: mode = 0; break;  // devices, pipes and sockets carry their permission bits only
    }
    for (size_t i = 0; i < 9; ++i)
        if (text[1 + i] != '-') mode |= 1u << (8 - i);
    return mode;
}

// Mode, size (files) and name of every line of `unsquashfs -lln`, compared with our listing.
void expect_listing_like_unsquashfs(relic::Archive& archive, const fs::path& image) {
    auto r = run("unsquashfs -lln -d root " + sh_quote(image));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    size_t listed = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        if (!(fields >> mode >> owner >> size >> date >> time >> path) || !path.starts_with("root/")) continue;
        path = path.substr(5);
        ++listed;
        const auto* e = image_tree::find(archive, path);
        ASSERT_TRUE(e) << path;
        EXPECT_EQ(e->unix_mode.value_or(0) & 0170777, mode_of(mode)) << path;
        if (mode[0] == '-') {
            EXPECT_EQ(e->size, std::stoull(size)) << path;
        }
        if (mode[0] == 'l') {
            std::string arrow, target;
            fields >> arrow >> target;
            EXPECT_EQ(e->link_target, target) << path;
        }
    }
    EXPECT_EQ(listed, archive.entries().size());
}

void make_squashfs_tree(const fs::path& root) {
    reading::make_tree(root);
    testkit::write_file(root / "five_blocks.bin", testkit::random_bytes(5 * 4096 + 17, 5));
    run_ok("truncate -s 300000 " + sh_quote(root / "sparse.bin"));
    fs::create_symlink("sub/small.txt", root / "link");
}

// One image per option set, so that the mksquashfs runs spread over the test runner's jobs.
class MksquashfsImages : public testing::TestWithParam<const char*> {};

TEST_P(MksquashfsImages, ExtractLikeUnsquashfs) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    make_squashfs_tree(tmp / "in");
    const auto image = tmp / "x.sqfs";
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(image) + " -noappend -quiet -no-progress " + GetParam() +
           " >/dev/null");
    run_ok("unsquashfs -q -n -d " + sh_quote(tmp / "out") + " " + sh_quote(image) + " >/dev/null");
    auto archive = image_tree::open_file(relic::Kind::SquashFs, image);
    ASSERT_TRUE(archive) << archive.error().display();
    image_tree::expect_same_tree(**archive, tmp / "out");
    expect_listing_like_unsquashfs(**archive, image);
    EXPECT_TRUE((*archive)->info().solid);
    EXPECT_EQ((*archive)->info().format_name, "SquashFS");
}

INSTANTIATE_TEST_SUITE_P(Options, MksquashfsImages,
                         testing::Values("-comp gzip", "-comp lzma", "-comp xz", "-comp lz4", "-comp zstd", "-b 4096",
                                         "-b 1M", "-no-fragments", "-always-use-fragments", "-noI -noD -noF -noX"));

TEST(SquashfsTools, PipesListWithTheirPermissionsAndRootOnlyImagesAreEmpty) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in");
    run_ok("mkfifo -m 0640 " + sh_quote(tmp / "in" / "pipe"));
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "p.sqfs") + " -noappend -quiet >/dev/null");
    auto archive = image_tree::open_file(relic::Kind::SquashFs, tmp / "p.sqfs");
    ASSERT_TRUE(archive) << archive.error().display();
    ASSERT_EQ((*archive)->entries().size(), 1u);
    EXPECT_EQ((*archive)->entries()[0].unix_mode, 0640u);
    EXPECT_EQ((*archive)->entries()[0].size, 0u);

    fs::remove(tmp / "in" / "pipe");
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "e.sqfs") + " -noappend -quiet >/dev/null");
    auto empty = image_tree::open_file(relic::Kind::SquashFs, tmp / "e.sqfs");
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_TRUE((*empty)->entries().empty());
}

TEST(SquashfsTools, LzoAndDamagedImagesAreRefused) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    reading::make_tree(tmp / "in");
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "lzo.sqfs") + " -comp lzo -noappend -quiet >/dev/null");
    auto lzo = image_tree::open_file(relic::Kind::SquashFs, tmp / "lzo.sqfs");
    ASSERT_FALSE(lzo);
    EXPECT_EQ(lzo.error().display(), "unsupported: SquashFS compression lzo");

    auto not_one = reading::open_bytes(relic::Kind::SquashFs, {'h', 's', 'q'});
    ASSERT_FALSE(not_one);
    EXPECT_EQ(not_one.error().text(), "not a SquashFS image");

    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "x.sqfs") + " -noappend -quiet >/dev/null");
    auto bytes = testkit::read_file(tmp / "x.sqfs");
    auto wrong_version = bytes;
    wrong_version[28] = 3;
    auto bad = reading::open_bytes(relic::Kind::SquashFs, wrong_version);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "unsupported: SquashFS: version 3.0");
    // Every truncation either fails to open or fails to extract, and never crashes.
    for (size_t keep : {size_t(100), bytes.size() / 2, bytes.size() - 100}) {
        auto cut = reading::open_bytes(relic::Kind::SquashFs, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(keep)));
        if (cut)
            for (size_t i = 0; i < (*cut)->entries().size(); ++i) (void)reading::extract(**cut, i);
    }
}

// Turns an uncompressed little-endian image (-noI -noD -noF -noX -no-xattrs -no-exports) into its
// big-endian twin: every number of the superblock, the metadata block headers, the inodes, the
// directories, the fragment and id tables is byte-swapped; file data stays as it is.
class BigEndianTwin {
public:
    explicit BigEndianTwin(std::vector<uint8_t> image) : image_(std::move(image)) {}

    std::vector<uint8_t> convert() {
        const auto le = image_;  // the fields are read from the original
        auto u16 = [&](size_t at) { return codecs::le16(&le[at]); };
        auto u32 = [&](size_t at) { return codecs::le32(&le[at]); };
        auto u64 = [&](size_t at) { return codecs::le64(&le[at]); };
        const uint32_t fragments = u32(16), block = u32(12);
        const uint16_t ids = u16(26);
        const uint64_t id_table = u64(48), inode_table = u64(64), directory_table = u64(72), fragment_table = u64(80);
        EXPECT_EQ(u64(88), ~uint64_t(0)) << "made with -no-exports";
        for (size_t at : {0, 4, 8, 12, 16}) swap(at, 4);
        for (size_t at : {20, 22, 24, 26, 28, 30}) swap(at, 2);
        for (size_t at = 32; at < 96; at += 8) swap(at, 8);

        uint64_t directory_end = u64(id_table);
        if (fragments) directory_end = std::min(directory_end, u64(fragment_table));
        Stream inodes = stream(le, inode_table, directory_table);
        for (size_t at = 0; at < inodes.size();) at = inode(inodes, at, block);
        Stream dirs = stream(le, directory_table, directory_end);
        for (size_t at = 0; at < dirs.size();) {
            const uint32_t count = dirs.u32(at) + 1;
            for (int i = 0; i < 3; ++i) dirs.swap(at + 4 * i, 4);
            at += 12;
            for (uint32_t i = 0; i < count; ++i) {
                const size_t name = dirs.u16(at + 6) + 1;
                for (int f = 0; f < 4; ++f) dirs.swap(at + 2 * f, 2);
                at += 8 + name;
            }
        }
        auto table = [&](uint64_t lookup, size_t count, size_t entry, std::vector<size_t> widths) {
            const size_t per_block = 8192 / entry;
            for (size_t b = 0; b * per_block < count; ++b) {
                const uint64_t at = u64(lookup + b * 8);
                swap(lookup + b * 8, 8);
                Stream one = stream(le, at, at + 2 + (u16(at) & 0x7FFF));
                for (size_t e = 0; e < std::min(per_block, count - b * per_block); ++e)
                    for (size_t f = 0, offset = 0; f < widths.size(); offset += widths[f], ++f) one.swap(e * entry + offset, widths[f]);
            }
        };
        if (fragments) table(fragment_table, fragments, 16, {8, 4, 4});
        table(id_table, ids, 4, {4});
        return image_;
    }

private:
    // A metadata stream: its bytes and where each lies in the image.
    struct Stream {
        BigEndianTwin* twin;
        std::vector<uint8_t> bytes;
        std::vector<size_t> where;
        size_t size() const { return bytes.size(); }
        uint16_t u16(size_t at) const { return codecs::le16(&bytes[at]); }
        uint32_t u32(size_t at) const { return codecs::le32(&bytes[at]); }
        void swap(size_t at, size_t width) {
            for (size_t i = 0; i < width / 2; ++i)
                std::swap(twin->image_[where[at + i]], twin->image_[where[at + width - 1 - i]]);
        }
    };

    void swap(size_t at, size_t width) { std::reverse(image_.begin() + ptrdiff_t(at), image_.begin() + ptrdiff_t(at + width)); }

    Stream stream(const std::vector<uint8_t>& le, uint64_t from, uint64_t to) {
        Stream s{this, {}, {}};
        for (uint64_t at = from; at < to;) {
            const uint16_t header = codecs::le16(&le[at]);
            EXPECT_TRUE(header & 0x8000) << "made with uncompressed metadata";
            const size_t size = header & 0x7FFF;
            swap(at, 2);
            for (size_t i = 0; i < size; ++i) {
                s.bytes.push_back(le[at + 2 + i]);
                s.where.push_back(at + 2 + i);
            }
            at += 2 + size;
        }
        return s;
    }

    // Swaps the inode at the position; gives where the next one starts.
    static size_t inode(Stream& s, size_t at, uint32_t block) {
        const uint16_t type = s.u16(at);
        for (size_t f = 0; f < 4; ++f) s.swap(at + 2 * f, 2);
        s.swap(at + 8, 4), s.swap(at + 12, 4);
        at += 16;
        auto words = [&](size_t n) {
            for (size_t i = 0; i < n; ++i) s.swap(at + 4 * i, 4);
            at += 4 * n;
        };
        switch (type) {
            case 1:
                s.swap(at, 4), s.swap(at + 4, 4), s.swap(at + 8, 2), s.swap(at + 10, 2), s.swap(at + 12, 4);
                return at + 16;
            case 2: {
                const uint32_t fragment = s.u32(at + 4), size = s.u32(at + 12);
                words(4);
                words(fragment != 0xFFFFFFFF ? size / block : (size + block - 1) / block);
                return at;
            }
            case 9: {
                const uint64_t size = codecs::le64(&s.bytes[at + 8]);
                const uint32_t fragment = s.u32(at + 28);
                for (int i = 0; i < 3; ++i) s.swap(at + 8 * i, 8);
                at += 24;
                words(4);
                words(size_t(fragment != 0xFFFFFFFF ? size / block : (size + block - 1) / block));
                return at;
            }
            case 3:
            case 10: {
                const uint32_t length = s.u32(at + 4);
                words(2);
                at += length;
                if (type == 10) words(1);
                return at;
            }
            case 8: {
                const uint16_t indexes = s.u16(at + 16);
                words(4);
                s.swap(at, 2), s.swap(at + 2, 2);
                at += 4;
                words(1);
                for (uint16_t i = 0; i < indexes; ++i) {
                    const uint32_t name = s.u32(at + 8) + 1;
                    words(3);
                    at += name;
                }
                return at;
            }
            case 4: case 5: words(2); return at;
            case 11: case 12: words(3); return at;
            case 6: case 7: words(1); return at;
            default: words(2); return at;  // 13 and 14
        }
    }

    std::vector<uint8_t> image_;
};

TEST(SquashfsPatched, BigEndianTwinListsAndExtractsLikeItsLittleEndianImage) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    make_squashfs_tree(tmp / "in");
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "x.sqfs") +
           " -noappend -quiet -noI -noD -noF -noX -no-xattrs -no-exports >/dev/null");
    auto little_bytes = testkit::read_file(tmp / "x.sqfs");
    auto big_bytes = BigEndianTwin(little_bytes).convert();
    ASSERT_EQ(std::string(big_bytes.begin(), big_bytes.begin() + 4), "sqsh");
    auto little = reading::open_bytes(relic::Kind::SquashFs, little_bytes);
    auto big = reading::open_bytes(relic::Kind::SquashFs, big_bytes);
    ASSERT_TRUE(little) << little.error().display();
    ASSERT_TRUE(big) << big.error().display();
    const auto a = (*little)->entries(), b = (*big)->entries();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].name);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].size, b[i].size);
        EXPECT_EQ(a[i].unix_mode, b[i].unix_mode);
        EXPECT_EQ(a[i].mtime, b[i].mtime);
        EXPECT_EQ(a[i].link_target, b[i].link_target);
        auto x = reading::extract(**little, i), y = reading::extract(**big, i);
        ASSERT_TRUE(x && y);
        EXPECT_EQ(*x, *y);
    }
}

// The offset of the only occurrence of text in bytes.
size_t find_once(const std::vector<uint8_t>& bytes, const std::string& text) {
    auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    EXPECT_NE(it, bytes.end()) << text;
    EXPECT_EQ(std::search(it + 1, bytes.end(), text.begin(), text.end()), bytes.end()) << text;
    return size_t(it - bytes.begin());
}

TEST(SquashfsPatched, FolderPointingAtItsParentIsListedNotEnteredAndFails) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in" / "outer_dir" / "inner_dir");
    testkit::write_file(tmp / "in" / "outer_dir" / "file.txt", std::string("x"));
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "x.sqfs") +
           " -noappend -quiet -noI -noD -noF -noX -no-xattrs >/dev/null");
    auto bytes = testkit::read_file(tmp / "x.sqfs");
    // Directory entries: inode offset u16, inode number delta, type, name length - 1, name. The
    // inner folder's entry is made to name the outer folder's inode.
    const size_t outer = find_once(bytes, "outer_dir") - 8, inner = find_once(bytes, "inner_dir") - 8;
    bytes[inner] = bytes[outer];
    bytes[inner + 1] = bytes[outer + 1];
    const auto start = std::chrono::steady_clock::now();
    auto archive = reading::open_bytes(relic::Kind::SquashFs, bytes);
    ASSERT_TRUE(archive) << archive.error().display();
    // The listing below shows the loop was not followed; the bound only guards against a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::vector<std::string> names;
    for (const auto& e : (*archive)->entries()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"outer_dir", "outer_dir/file.txt", "outer_dir/inner_dir"}));
    // Its contents are not there: the folder fails, alone and in a batch the sink wants no writer
    // for it in.
    EXPECT_EQ(reading::extract(**archive, 2).error().display(),
              "corrupt data: SquashFS: folder met twice: outer_dir/inner_dir");
    EXPECT_TRUE(reading::extract(**archive, 0));
    testkit::RecordingSink sink;
    sink.declined = {0, 2};
    auto batch = (*archive)->extract_batch(std::vector<size_t>{0, 1, 2}, std::nullopt, sink);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().display(), "corrupt data: SquashFS: folder met twice: outer_dir/inner_dir");
    EXPECT_EQ(sink.data[1], std::vector<uint8_t>{'x'});
}

// A zlib data block whose stream is damaged fails its file: neither what inflate gave before the
// damage nor a block that decodes to other bytes of the right length passes.
TEST(SquashfsPatched, DamagedZlibBlockFailsItsFile) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in");
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a text that compresses\n";
    testkit::write_file(tmp / "in" / "a.txt", text);
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "x.sqfs") +
           " -comp gzip -noappend -quiet -no-fragments -no-xattrs >/dev/null");
    const auto pristine = testkit::read_file(tmp / "x.sqfs");
    // The first data block starts right after the 96-byte superblock; its stream's last bytes are
    // the Adler-32, its first ones Deflate's block header.
    for (size_t at : {size_t(96 + 2), size_t(96 + 400)}) {
        SCOPED_TRACE(at);
        auto bytes = pristine;
        bytes[at] ^= 0x55;
        auto archive = reading::open_bytes(relic::Kind::SquashFs, bytes);
        ASSERT_TRUE(archive) << archive.error().display();
        auto got = reading::extract(**archive, 0);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().display().starts_with("corrupt data: SquashFS: bad compressed block"))
            << got.error().display();
    }
}

// Two files share the image's one fragment block; a byte in the middle of it is flipped. Each file
// fails every time it is read: the block that failed its check is not kept for the next file.
TEST(SquashfsPatched, DamagedFragmentFailsEveryFileSharingIt) {
    TESTKIT_REQUIRE_TOOL("mksquashfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a small source file\n";
    testkit::write_file(tmp / "in" / "a.txt", text);
    testkit::write_file(tmp / "in" / "b.txt", text + "and one more line\n");
    run_ok("mksquashfs " + sh_quote(tmp / "in") + " " + sh_quote(tmp / "x.sqfs") +
           " -comp xz -noappend -quiet -no-xattrs >/dev/null");
    auto bytes = testkit::read_file(tmp / "x.sqfs");
    // Without data blocks, the fragment block is all that lies between the superblock and the
    // inode table.
    const uint64_t inode_table = codecs::le64(&bytes[64]);
    ASSERT_GT(inode_table, 96u + 64u);
    bytes[size_t(96 + inode_table) / 2] ^= 0xFF;
    auto archive = reading::open_bytes(relic::Kind::SquashFs, bytes);
    ASSERT_TRUE(archive) << archive.error().display();
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < (*archive)->entries().size(); ++i) {
            auto got = reading::extract(**archive, i);
            ASSERT_FALSE(got) << (*archive)->entries()[i].name;
            EXPECT_TRUE(got.error().display().starts_with("corrupt data: SquashFS: bad compressed block"))
                << got.error().display();
        }
}

}  // namespace
