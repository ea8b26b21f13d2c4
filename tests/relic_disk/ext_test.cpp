// ext2/3/4 images made by mke2fs -d and patched by debugfs extract like `debugfs -R 'rdump'`, a
// pending journal (written by debugfs jo/jw/jc) as e2fsck would replay it, and the image stays
// byte-identical.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "../relic/image_tree.hpp"
#include "disk_support.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::sh_quote;

// A tree with what mke2fs -d carries over: files, folders, links short and long, modes.
void make_tree(const fs::path& root) {
    // The shared tree goes down first: it supplies text.txt and the sub folder, which tests below
    // look up but nothing here writes.
    reading::make_tree(root);
    testkit::write_file(root / "back\\slash", std::string("backslash\n"));
    testkit::write_file(root / "run.sh", std::string("#!/bin/sh\n"));
    fs::permissions(root / "run.sh", fs::perms(0754));
    fs::create_symlink("sub/small.txt", root / "short-link");
    // This target is 207 bytes long, more than the 60 bytes an inode can hold in place of its
    // block map, so it normally goes to a block; the 13-byte target above fits in the inode. Both
    // ways of storing a link are read.
    fs::create_symlink(std::string(200, 'x') + "/target", root / "long-link");
    testkit::write_file(root / "sparse", std::vector<uint8_t>{});
    // truncate makes a hole of 300000 bytes and the append adds four bytes after it, so the size
    // is 300004 and the data sits in the block starting at 299008, for 1024- and 4096-byte blocks
    // alike. The append has to use >>, since > would drop the hole.
    disks::must("truncate -s 300000 " + sh_quote((root / "sparse").string()) + " && printf tail >> " +
                sh_quote((root / "sparse").string()));
}

fs::path make_image(const testkit::TempDir& tmp, const std::string& options, const fs::path& tree) {
    // The counter runs on for the whole process, so two images made in the same folder get
    // different names.
    static int made = 0;
    const fs::path img = tmp / ("ext" + std::to_string(++made) + ".img");
    // options is pasted in unquoted so that the shell splits it into separate arguments, while
    // both paths are quoted. -F lets mke2fs work on a plain file, and the closing 8M sets the size
    // of the image.
    disks::must("mke2fs -q -F -E root_owner=0:0 " + options + " -d " + sh_quote(tree.string()) + " " +
                sh_quote(img.string()) + " 8M");
    return img;
}

void debugfs_w(const fs::path& img, const std::string& commands) {
    // printf '%s' passes the commands on untouched, so a backslash or percent sign in them is not
    // interpreted. Each command must bring its own newline. The pipeline's status is that of
    // debugfs, its last member.
    disks::must("printf '%s' " + sh_quote(commands) + " | debugfs -w -f - " + sh_quote(img.string()) + " >/dev/null 2>&1");
}

// debugfs's extraction, with the one name we list differently ("\" shown as "_") renamed to ours.
void rdump(const fs::path& img, const fs::path& out) {
    // rdump writes into a folder that has to exist already.
    fs::create_directories(out);
    disks::must("debugfs -R " + sh_quote("rdump / " + out.string()) + " " + sh_quote(img.string()) + " >/dev/null 2>&1");
    // The check is needed because the tree of 600 long names has no such file, while those built
    // by make_tree do.
    if (fs::exists(out / "back\\slash")) fs::rename(out / "back\\slash", out / "back_slash");
}

std::unique_ptr<relic::Archive> open_ok(const fs::path& img) {
    auto a = disks::open_file(relic::Kind::Ext, img);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // The test is marked failed but runs on, so callers must check the pointer for null before
    // using it.
    EXPECT_TRUE(a) << a.error().display();
    return a ? std::move(*a) : nullptr;
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores. The
// options are also searched by the test: "-L data" must come last for the label to be expected,
// and "inline_data" selects another source for the expected tree.
struct Layout {
    const char* name;
    const char* options;
};

class ExtLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(ExtLayouts, ExtractLikeDebugfsAndLeaveTheImageAlone) {
    TESTKIT_REQUIRE_TOOL("mke2fs");
    TESTKIT_REQUIRE_TOOL("debugfs");
    testkit::TempDir tmp;
    const fs::path tree = tmp / "tree";
    make_tree(tree);
    const char* layout = GetParam().options;
    {
        const fs::path img = make_image(tmp, layout, tree);
        // Taken before the archive is opened, to be compared with the file once the archive is
        // gone.
        const auto before = testkit::read_file(img);
        auto archive = open_ok(img);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->info().format_name, "Ext");
        EXPECT_EQ(archive->info().physical_size, before.size());
        EXPECT_EQ(archive->info().comment, std::string(layout).ends_with("-L data") ? std::optional<std::string>("data") : std::nullopt);
        const fs::path out = tmp / ("out-" + img.stem().string());
        if (std::string(layout).find("inline_data") != std::string::npos) {
            // debugfs dumps an inline file with its whole inline area; the source tree is the truth.
            disks::must("cp -a " + sh_quote(tree.string()) + " " + sh_quote(out.string()));
            fs::rename(out / "back\\slash", out / "back_slash");
            // mke2fs puts lost+found in each new filesystem; the source tree has none, so the copy
            // needs it to match the listing.
            fs::create_directories(out / "lost+found");
        } else {
            rdump(img, out);
        }
        image_tree::expect_same_tree(*archive, out);

        const relic::Entry* script = image_tree::find(*archive, "run.sh");
        ASSERT_TRUE(script);
        // The mode carries the file type as well: 0100000 for a regular file plus the 0754 set by
        // make_tree.
        EXPECT_EQ(script->unix_mode, 0100754u);
        struct stat st{};
        // mke2fs -d copies the source file's modification time, so stat on the source gives the
        // expected value; only whole seconds are compared.
        ASSERT_EQ(::stat((tree / "run.sh").c_str(), &st), 0);
        ASSERT_TRUE(script->mtime);
        EXPECT_EQ(script->mtime->seconds, st.st_mtim.tv_sec);
        const relic::Entry* link = image_tree::find(*archive, "short-link");
        ASSERT_TRUE(link);
        // 0170000 masks out the type bits, and 0120000 is a symbolic link. A missing mode becomes
        // 0 and fails the comparison.
        EXPECT_EQ(link->unix_mode.value_or(0) & 0170000, 0120000u);
        // A link is listed with size 0, although its target has 13 bytes.
        EXPECT_EQ(link->size, 0u);
        EXPECT_TRUE(image_tree::find(*archive, "back_slash"));
        EXPECT_EQ(image_tree::find(*archive, "sub")->unix_mode.value_or(0) & 0170000, 0040000u);
        // The archive is destroyed before the image is read again, so a write made while closing
        // would show up too.
        archive.reset();
        EXPECT_EQ(testkit::read_file(img), before);
    }
}

// A caret switches off only the feature it precedes: "^metadata_csum,64bit" drops the checksums
// but turns 64bit on. Without extent, files are mapped by block pointers. Inline data needs inodes
// larger than 128 bytes, hence -I 256.
INSTANTIATE_TEST_SUITE_P(Ext, ExtLayouts,
                         ::testing::Values(Layout{"ext2_1k", "-t ext2 -b 1024"}, Layout{"ext3_4k", "-t ext3 -b 4096"},
                                           Layout{"ext4_label", "-t ext4 -b 4096 -L data"},
                                           Layout{"ext4_1k_no_csum_64bit", "-t ext4 -b 1024 -O ^metadata_csum,64bit"},
                                           Layout{"ext4_inline_data", "-t ext4 -O inline_data -I 256"},
                                           Layout{"ext4_block_maps", "-t ext4 -O ^extent,^64bit"}),
                         [](const auto& info) { return std::string(info.param.name); });

// debugfs adds what mke2fs -d cannot: special files, names that are not UTF-8, and directories
// linked twice, thirty levels deep, which without a set of folders entered would list 2^30 paths.
TEST(Ext, SpecialFilesOddNamesAndBackReferences) {
    TESTKIT_REQUIRE_TOOL("debugfs");
    testkit::TempDir tmp;
    fs::path level = tmp / "tree";
    for (int i = 0; i < 30; ++i) level /= "A";
    fs::create_directories(level);
    testkit::write_file(level / "leaf", std::string("leaf\n"));
    const fs::path img = make_image(tmp, "-t ext4", tmp / "tree");
    testkit::write_file(tmp / "odd", std::string("odd name\n"));
    std::string commands = "mknod fifo p\nmknod dev c 1 3\nwrite " + (tmp / "odd").string() + " bad\xff" "name\n";
    std::string path;
    for (int i = 0; i < 30; ++i) {
        // The first round links /A as /B, the next /A/A as /A/B, and so on, so in each of the 30
        // folders A and B name the same inode.
        commands += "ln " + path + "/A " + path + "/B\n";
        path += "/A";
    }
    debugfs_w(img, commands);

    const auto start = std::chrono::steady_clock::now();
    auto archive = open_ok(img);
    ASSERT_TRUE(archive);
    // A walk that entered both names at each level could not finish in this time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(image_tree::find(*archive, "fifo"));
    EXPECT_FALSE(image_tree::find(*archive, "dev"));
    size_t index = 0;
    // The byte 0xFF can't occur in UTF-8 and is listed as U+FFFD, which is EF BF BD.
    ASSERT_TRUE(image_tree::find(*archive, "bad\xEF\xBF\xBDname", &index));
    // A failed extraction becomes an empty vector, which can't equal the nine bytes written, so it
    // fails here too.
    EXPECT_EQ(reading::extract(*archive, index).value_or(std::vector<uint8_t>{}), testkit::read_file(tmp / "odd"));
    size_t leaves = 0;
    for (const auto& e : archive->entries()) leaves += e.name.ends_with("/leaf");
    EXPECT_EQ(leaves, 1u);
    size_t again = 0;
    ASSERT_TRUE(image_tree::find(*archive, "B", &again));
    EXPECT_TRUE(archive->entries()[again].is_dir);
    // What lies below it was not listed there: the folder fails.
    auto folder = reading::extract(*archive, again);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().display(), "corrupt data: ext: folder met twice: B");
}

// An inode that fails its checksum is listed by its name and fails, its data not trusted; its
// neighbours extract.
TEST(Ext, InodeFailingItsChecksumIsListedAndFails) {
    TESTKIT_REQUIRE_TOOL("debugfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "tree");
    testkit::write_file(tmp / "tree" / "bad.txt", std::string("bad\n"));
    testkit::write_file(tmp / "tree" / "good.txt", std::string("good\n"));
    const fs::path img = make_image(tmp, "-t ext4 -b 1024 -O metadata_csum", tmp / "tree");
    // "Inode 12 is part of block group 0\n\tlocated at block 35, offset 0x0b00"
    auto imap = testkit::run("debugfs -R 'imap /bad.txt' " + sh_quote(img.string()) + " 2>/dev/null");
    const auto block_at = imap.out.find("located at block "), offset_at = imap.out.find("offset ");
    ASSERT_TRUE(block_at != std::string::npos && offset_at != std::string::npos) << imap.out;
    // The numbers start right after the searched words, 17 and 7 characters long. Block 35 with
    // offset 0x0b00 gives 35 * 1024 + 2816 = 38656. The factor 1024 must match the -b option
    // above.
    const size_t inode =
        std::stoul(imap.out.substr(block_at + 17)) * 1024 + std::stoul(imap.out.substr(offset_at + 7), nullptr, 16);
    auto bytes = testkit::read_file(img);
    // Flipping a bit changes the byte whatever it holds, and the stored checksum is left as it
    // was. The file's data blocks stay intact, so only the inode check can make the extraction
    // fail.
    bytes[inode + 0x10] ^= 1;  // a byte of the modification time
    auto archive = reading::open_bytes(relic::Kind::Ext, bytes);
    ASSERT_TRUE(archive) << archive.error().display();
    size_t bad = 0, good = 0;
    ASSERT_TRUE(image_tree::find(**archive, "bad.txt", &bad));
    ASSERT_TRUE(image_tree::find(**archive, "good.txt", &good));
    auto failed = reading::extract(**archive, bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "corrupt data: ext: Inode checksum does not match inode");
    EXPECT_EQ(reading::extract(**archive, good).value_or(std::vector<uint8_t>{}),
              testkit::read_file(tmp / "tree" / "good.txt"));
}

TEST(Ext, HashedDirectoriesAfterE2fsckList) {
    TESTKIT_REQUIRE_TOOL("e2fsck");
    testkit::TempDir tmp;
    const fs::path tree = tmp / "tree";
    fs::create_directories(tree / "many");
    // Each entry takes 32 or 36 bytes, so the 600 names need at least 21 blocks of 1024 bytes,
    // enough for e2fsck -D to build a hash index over them.
    for (int i = 0; i < 600; ++i) testkit::write_file(tree / "many" / ("file-with-a-long-name-" + std::to_string(i)), std::to_string(i));
    const fs::path img = make_image(tmp, "-t ext4 -b 1024", tree);
    auto r = testkit::run("e2fsck -fyD " + sh_quote(img.string()));
    // Exit code 1 means that e2fsck changed the filesystem and left it sound, which is expected
    // with -D; higher codes are failures.
    ASSERT_LE(r.exit_code, 1) << r.err;
    auto archive = open_ok(img);
    ASSERT_TRUE(archive);
    rdump(img, tmp / "out");
    image_tree::expect_same_tree(*archive, tmp / "out");
}

TEST(Ext, FoldersDeeperThan256LevelsAreListedEmpty) {
    TESTKIT_REQUIRE_TOOL("mke2fs");
    testkit::TempDir tmp;
    std::string commands, path, level257;
    for (int i = 0; i < 258; ++i) {
        path += i ? "/d" : "d";
        commands += "mkdir " + path + "\n";
        // i counts from 0, so at 256 the path has 257 parts. One more folder is made below it, so
        // its absence from the listing comes from the depth limit.
        if (i == 256) level257 = path;
    }
    fs::create_directories(tmp / "empty");
    const fs::path img = make_image(tmp, "-t ext4 -N 600", tmp / "empty");
    debugfs_w(img, commands);
    auto archive = open_ok(img);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(image_tree::find(*archive, level257));  // 257 levels below the root: listed, not entered
    EXPECT_FALSE(image_tree::find(*archive, level257 + "/d"));
}

// Nanoseconds past 999,999,999 (the field holds up to 2^30 - 1) are capped; a label that is not
// UTF-8 gives no comment.
TEST(Ext, NanosecondsCappedAndLabelsNotUtf8Dropped) {
    TESTKIT_REQUIRE_TOOL("debugfs");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "tree");
    testkit::write_file(tmp / "tree" / "file", std::string("x"));
    const fs::path img = make_image(tmp, "-t ext4 -L fine", tmp / "tree");
    // The low two bits of mtime_extra extend the seconds and the upper 30 hold nanoseconds:
    // 0xfffffffc >> 2 is 1,073,741,823, with the seconds unchanged. The string is split after \xfe
    // because the letters of "bad" are hex digits and would be taken into the escape.
    debugfs_w(img, "sif /file mtime_extra 0xfffffffc\nssv volume_name \xff\xfe" "bad\n");
    auto archive = open_ok(img);
    ASSERT_TRUE(archive);
    const relic::Entry* file = image_tree::find(*archive, "file");
    ASSERT_TRUE(file && file->mtime);
    EXPECT_EQ(file->mtime->nanoseconds, 999'999'999u);
    EXPECT_FALSE(archive->info().comment);
}

TEST(Ext, DamagedImagesFail) {
    TESTKIT_REQUIRE_TOOL("mke2fs");
    testkit::TempDir tmp;
    const fs::path tree = tmp / "tree";
    make_tree(tree);
    const auto bytes = testkit::read_file(make_image(tmp, "-t ext4", tree));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    auto magic_off = bytes;
    // The superblock starts at 1024 and its magic number lies 56 bytes in; this clears the low
    // byte.
    magic_off[1080] = 0;
    // The cut at 3000 bytes keeps the superblock, 1024 to 2047, whole, so the magic passes and a
    // later read is the one that fails.
    const Case cases[] = {
        {"zeros", std::vector<uint8_t>(4096), "corrupt data: ext: Bad magic number in super-block"},
        {"no magic", magic_off, "corrupt data: ext: Bad magic number in super-block"},
        {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3000),
         "corrupt data: ext: read past end of ext image"},
    };
    for (const auto& c : cases) {
        auto r = reading::open_bytes(relic::Kind::Ext, c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().display(), c.error) << c.what;
    }
}

// Transactions left in the journal by debugfs: the listing and the data are the state e2fsck gives
// after replaying them, while the image itself is not touched.
struct JournalCase {
    const char* name;
    // The test takes the block size from this text: 1024 if that number occurs in it, otherwise
    // 4096.
    const char* layout;
    const char* open;  // the journal_open options
};

class ExtJournals : public ::testing::TestWithParam<JournalCase> {};

TEST_P(ExtJournals, PendingTransactionsAreReplayedInMemory) {
    TESTKIT_REQUIRE_TOOL("debugfs");
    TESTKIT_REQUIRE_TOOL("e2fsck");
    const JournalCase& c = GetParam();
    {
        testkit::TempDir tmp;
        const fs::path tree = tmp / "tree";
        make_tree(tree);
        const fs::path img = make_image(tmp, c.layout, tree);
        auto blocks = testkit::run("debugfs -R 'blocks /text.txt' " + sh_quote(img.string()) + " 2>/dev/null");
        std::istringstream numbers(blocks.out);
        uint64_t first = 0, second = 0, third = 0;
        // text.txt must have at least three data blocks; the test stops here if debugfs lists
        // fewer numbers.
        ASSERT_TRUE(numbers >> first >> second >> third) << blocks.out;
        const size_t block_size = std::string(c.layout).find("1024") != std::string::npos ? 1024 : 4096;
        const auto pair = testkit::random_bytes(2 * block_size, 11);
        const auto single = testkit::random_bytes(block_size, 12);
        testkit::write_file(tmp / "pair", pair);
        testkit::write_file(tmp / "single", single);
        // One transaction rewrites the first two blocks of text.txt; a later one revokes the second
        // and rewrites the third.
        debugfs_w(img, std::string("jo ") + c.open + "\njw -b " + std::to_string(first) + "," + std::to_string(second) +
                           " " + (tmp / "pair").string() + "\njw -r " + std::to_string(second) + " -b " +
                           std::to_string(third) + " " + (tmp / "single").string() + "\njc\n");
        // Read only after debugfs has written the journal, since that changes the image.
        const auto before = testkit::read_file(img);
        auto archive = open_ok(img);
        ASSERT_TRUE(archive);

        // e2fsck replays by writing, so it works on a copy and the original keeps its pending
        // journal.
        fs::copy_file(img, tmp / "replayed.img");
        auto fsck = testkit::run("e2fsck -fy " + sh_quote((tmp / "replayed.img").string()));
        ASSERT_LE(fsck.exit_code, 1) << fsck.out << fsck.err;
        rdump(tmp / "replayed.img", tmp / "out");
        image_tree::expect_same_tree(*archive, tmp / "out");
        size_t index = 0;
        ASSERT_TRUE(image_tree::find(*archive, "text.txt", &index));
        auto text = reading::extract(*archive, index);
        ASSERT_TRUE(text);
        auto expected = testkit::read_file(tree / "text.txt");
        // Expected bytes are worked out without e2fsck. With 1024-byte blocks, 0 to 1023 come from
        // pair, 1024 to 2047 keep the old text because the later revoke cancels the earlier write,
        // and 2048 to 3071 come from single.
        std::copy(pair.begin(), pair.begin() + block_size, expected.begin());
        std::copy(single.begin(), single.end(), expected.begin() + 2 * block_size);
        EXPECT_TRUE(*text == expected) << "replayed blocks differ";
        archive.reset();
        EXPECT_EQ(testkit::read_file(img), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Ext, ExtJournals,
                         ::testing::Values(JournalCase{"csum_v3_64bit", "-t ext4 -b 4096", "-c"},
                                           JournalCase{"plain_32bit", "-t ext3 -b 1024 -O ^metadata_csum", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
