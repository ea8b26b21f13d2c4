// ISO 9660: images made by xorriso and genisoimage read back like osirrox and 7-Zip extract them,
// libarchive's sample images list like bsdtar, and hand-built images pin the record rules.
#include <gtest/gtest.h>

#include "archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "image_tree.hpp"
#include "iso_writer.hpp"
#include "relic_fakes.hpp"
#include "relic/iso/iso.hpp"
#include "relic/iso/rock_ridge.hpp"
#include "text_support.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run;
using testkit::run_ok;
using testkit::sh_quote;

// The small tree, plus a 250-byte name and a long link target, which need continuation areas.
void make_rock_ridge_tree(const fs::path& root) {
    reading::make_tree(root);
    // A directory record is at most 255 bytes long, fixed fields included, so a name of this
    // length cannot fit in one.
    testkit::write_file(root / std::string(250, 'n'), std::string("long name\n"));
    // The link points at nothing. That does not matter, as links are compared by their target text
    // and not followed.
    fs::create_symlink(std::string(40, 'd') + "/" + std::string(200, 't') + "/../sub/small.txt", root / "far_link");
    fs::create_symlink("/usr/lib", root / "abs_link");
}

using relic_test::entry_names;

TEST(IsoTools, RockRidgeAndJolietImageExtractsLikeOsirrox) {
    TESTKIT_REQUIRE_TOOL("xorriso");
    testkit::TempDir tmp;
    make_rock_ridge_tree(tmp / "in");
    const auto iso = tmp / "rr.iso";
    // With -R and -J the image holds both Rock Ridge and Joliet names, and the listing has to
    // follow the Rock Ridge ones to match osirrox. The volume name has blanks at both ends to test
    // that the comment is trimmed.
    run_ok("xorriso -as mkisofs -R -J -V ' My Volume ' -o " + sh_quote(iso) + " " + sh_quote(tmp / "in") + " 2>&1");
    run_ok("osirrox -indev " + sh_quote(iso) + " -extract / " + sh_quote(tmp / "out") + " 2>&1");
    auto archive = image_tree::open_file(relic::Kind::Iso, iso);
    ASSERT_TRUE(archive) << archive.error().display();
    image_tree::expect_same_tree(**archive, tmp / "out");
    EXPECT_EQ((*archive)->info().comment, "My Volume");
    EXPECT_EQ((*archive)->info().format_name, "Iso");
    EXPECT_EQ((*archive)->info().physical_size, fs::file_size(iso));
    const auto* text = image_tree::find(**archive, "text.txt");
    ASSERT_TRUE(text);
    // The file type bits of the mode must say regular file; a missing mode counts as 0 and fails.
    EXPECT_EQ(text->unix_mode.value_or(0) & 0170000, 0100000u);
    EXPECT_TRUE(text->mtime.has_value());
}

// Without Rock Ridge the primary tree's identifiers (cut at ";1") or the Joliet names are listed,
// as 7-Zip names them.
TEST(IsoTools, PlainAndJolietImagesExtractLike7Zip) {
    TESTKIT_REQUIRE_TOOL("xorriso");
    TESTKIT_REQUIRE_TOOL("7zz");
    // The first pass has only the primary tree to read, the second also has a Joliet tree.
    for (std::string options : {"", "-J"}) {
        SCOPED_TRACE("options: " + options);
        testkit::TempDir tmp;
        reading::make_tree(tmp / "in");
        const auto iso = tmp / "x.iso";
        run_ok("xorriso -as mkisofs " + options + " -o " + sh_quote(iso) + " " + sh_quote(tmp / "in") + " 2>&1");
        run_ok("7zz x -y -o" + sh_quote(tmp / "out") + " " + sh_quote(iso) + " >/dev/null");
        auto archive = image_tree::open_file(relic::Kind::Iso, iso);
        ASSERT_TRUE(archive) << archive.error().display();
        image_tree::expect_same_tree(**archive, tmp / "out");
    }
}

TEST(IsoTools, DeepTreeWithRelocatedDirectoriesExtractsLikeOsirrox) {
    TESTKIT_REQUIRE_TOOL("genisoimage");
    TESTKIT_REQUIRE_TOOL("osirrox");
    testkit::TempDir tmp;
    fs::path deep = tmp / "in";
    // Makes a/b/c and so on down to j, ten levels. ISO 9660 allows eight, so genisoimage moves
    // deeper folders elsewhere and leaves Rock Ridge links, which the reader must undo for the
    // paths to match.
    for (char c = 'a'; c <= 'j'; ++c) deep /= std::string(1, c);
    fs::create_directories(deep);
    testkit::write_file(deep / "bottom.txt", std::string("ten levels down\n"));
    // A file near the top shows that folders left in place keep their content too.
    testkit::write_file(tmp / "in" / "a" / "top.txt", std::string("top\n"));
    const auto iso = tmp / "deep.iso";
    run_ok("genisoimage -quiet -R -o " + sh_quote(iso) + " " + sh_quote(tmp / "in") + " 2>&1");
    run_ok("osirrox -indev " + sh_quote(iso) + " -extract / " + sh_quote(tmp / "out") + " 2>&1");
    auto archive = image_tree::open_file(relic::Kind::Iso, iso);
    ASSERT_TRUE(archive) << archive.error().display();
    image_tree::expect_same_tree(**archive, tmp / "out");
}

TEST(IsoTools, ZisofsFilesExtractEqualToTheirSources) {
    TESTKIT_REQUIRE_TOOL("xorriso");
    for (const char* block : {"32k", "64k", "128k"}) {
        SCOPED_TRACE(block);
        testkit::TempDir tmp;
        reading::make_tree(tmp / "in");
        // At 32 KiB a block, 300000 zeros need 10 blocks, the last one partial, so the file covers
        // runs of zero blocks as well as a short end.
        testkit::write_file(tmp / "in" / "zeros.bin", std::vector<uint8_t>(300000, 0));
        const auto iso = tmp / "z.iso";
        run_ok("xorriso -outdev " + sh_quote(iso) + " -zisofs block_size=" + block + " -map " + sh_quote(tmp / "in") +
               " / -set_filter_r --zisofs / -- -commit 2>&1");
        auto archive = image_tree::open_file(relic::Kind::Iso, iso);
        ASSERT_TRUE(archive) << archive.error().display();
        // Compares with the input tree itself, so the decoder is judged by the original bytes.
        image_tree::expect_same_tree(**archive, tmp / "in");
        const auto* text = image_tree::find(**archive, "text.txt");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->method, "zisofs");
        // The packed size must be that of the compressed data, not a copy of the file's size.
        EXPECT_LT(text->packed_size.value_or(0), *text->size);
    }
}

// One set of xorriso boot options and the names the listing should give. A number is put in front
// of the names only when there is more than one image.
struct BootCase {
    const char* label;
    std::string options;
    std::vector<std::string> expected;  // boot entry names, in catalog order
};

TEST(IsoTools, ElToritoImagesAreListedUnderTheBootFolder) {
    TESTKIT_REQUIRE_TOOL("xorriso");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in");
    const auto boot = testkit::random_bytes(8192, 7), efi = testkit::random_bytes(6144, 8);
    testkit::write_file(tmp / "in" / "boot.img", boot);
    testkit::write_file(tmp / "in" / "efi.img", efi);
    // 1474560 bytes is exactly a 1.44M floppy, 80 tracks x 2 sides x 18 sectors x 512 bytes.
    // Floppy emulation is chosen by the image's size.
    testkit::write_file(tmp / "in" / "floppy.img", testkit::random_bytes(1474560, 9));
    // A disk image with one partition, which a hard-disk emulation entry needs.
    auto disk = std::vector<uint8_t>(1 << 20, 0);
    // The first entry of the partition table starts at 446: active flag, then the type at 450.
    disk[446] = 0x80, disk[450] = 0x83;
    // The partition starts at sector 1 and has 2047 sectors, which fills the 2048 sectors of the 1
    // MiB image exactly.
    codecs::set_le32(&disk[454], 1), codecs::set_le32(&disk[458], 2047);
    disk[510] = 0x55, disk[511] = 0xAA;
    testkit::write_file(tmp / "in" / "disk.img", disk);

    const std::vector<BootCase> cases = {
        {"no emulation", "-b boot.img -no-emul-boot -boot-load-size 4", {"[BOOT]/Boot-NoEmul.img"}},
        {"two images", "-b boot.img -no-emul-boot -boot-load-size 4 -eltorito-alt-boot -e efi.img -no-emul-boot",
         {"[BOOT]/1-Boot-NoEmul.img", "[BOOT]/2-Boot-NoEmul.img"}},
        {"floppy", "-b floppy.img", {"[BOOT]/Boot-1.44M.img"}},
        {"hard disk", "-b disk.img -hard-disk-boot", {"[BOOT]/Boot-HardDisk.img"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto iso = tmp / "boot.iso";
        // The cases share one output path, so the last case's image is removed before the next is
        // made.
        fs::remove(iso);
        // Runs inside the tree because the boot options name their images relative to it.
        run_ok("cd " + sh_quote(tmp / "in") + " && xorriso -as mkisofs " + c.options + " -o " + sh_quote(iso) + " . 2>&1");
        auto archive = image_tree::open_file(relic::Kind::Iso, iso);
        ASSERT_TRUE(archive) << archive.error().display();
        auto listed = entry_names(**archive);
        std::vector<std::string> boot_names;
        // Keeps the listing's order, so the comparison below also checks that the entries follow
        // the catalog.
        for (const auto& n : listed)
            if (n.starts_with("[BOOT]/")) boot_names.push_back(n);
        EXPECT_EQ(boot_names, c.expected);
        const auto* folder = image_tree::find(**archive, "[BOOT]");
        ASSERT_TRUE(folder);
        EXPECT_TRUE(folder->is_dir);

        size_t index = 0;
        // The index is needed for extraction; find leaves it untouched when the name is missing,
        // hence the fatal check.
        ASSERT_TRUE(image_tree::find(**archive, c.expected[0], &index));
        auto bytes = reading::extract(**archive, index);
        ASSERT_TRUE(bytes) << bytes.error().display();
        if (c.options.starts_with("-b boot.img")) {
            // The load size of 4 counts 512-byte sectors, so 2048 of the file's 8192 bytes are the
            // boot image.
            EXPECT_EQ(*bytes, std::vector<uint8_t>(boot.begin(), boot.begin() + 2048));
        } else if (c.options.starts_with("-b floppy")) {
            // For a floppy the media type gives the length, so the whole image comes out.
            EXPECT_EQ(*bytes, testkit::read_file(tmp / "in" / "floppy.img"));
        } else {
            // One declared sector: the image runs on to the end of the ISO, at most 32 MiB.
            ASSERT_GE(bytes->size(), disk.size());
            // Only the start is compared, since what follows the disk image is the rest of the
            // ISO.
            EXPECT_TRUE(std::equal(disk.begin(), disk.end(), bytes->begin()));
            EXPECT_LE(bytes->size(), 32u << 20);
        }
        if (c.expected.size() == 2) {
            ASSERT_TRUE(image_tree::find(**archive, c.expected[1], &index));
            auto second = reading::extract(**archive, index);
            ASSERT_TRUE(second);
            // No load size was given for the second image, and all of its 6144 bytes, 12 sectors,
            // are expected.
            EXPECT_EQ(*second, efi);
        }
    }
}

// libarchive's sample images: what bsdtar lists, we list; hostile ones never crash and their bad
// data fails to extract.
fs::path unpack_fixture(const testkit::TempDir& tmp, const std::string& name) {
    const auto from = testkit::repo_fixture("libarchive/" + name);
    // Plain fixtures are used where they lie; only .Z files are unpacked, into the caller's
    // temporary folder, which must outlive the returned path.
    if (!name.ends_with(".Z")) return from;
    const auto to = tmp / name.substr(0, name.size() - 2);
    auto r = run("gzip -dc " + sh_quote(from) + " > " + sh_quote(to));
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed unpacking is
    // recorded here and the test runs on.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return to;
}

TEST(IsoLibarchive, SampleImagesListLikeBsdtar) {
    TESTKIT_REQUIRE_TOOL("bsdtar");
    for (const char* name : {"iso.iso.Z", "iso_joliet.iso.Z", "iso_rockridge.iso.Z", "iso_rockridge_ce.iso.Z",
                             "iso_rockridge_rr_moved.iso.Z", "iso_multi_extent.iso.Z", "iso_zisofs.iso.Z"}) {
        SCOPED_TRACE(name);
        testkit::TempDir tmp;
        const auto iso = unpack_fixture(tmp, name);
        auto r = run("bsdtar -tf " + sh_quote(iso));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::set<std::string> expected;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            while (line.ends_with('/')) line.pop_back();
            // bsdtar ends folders with a slash and lists the root as "."; the archive does
            // neither, so both are evened out first.
            if (!line.empty() && line != ".") expected.insert(line);
        }
        auto archive = image_tree::open_file(relic::Kind::Iso, iso);
        ASSERT_TRUE(archive) << archive.error().display();
        auto listed = entry_names(**archive);
        // Compared as sets, because the two tools need not walk the image in the same order.
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
        // Every entry must also extract, folders and links included.
        for (size_t i = 0; i < listed.size(); ++i) {
            auto bytes = reading::extract(**archive, i);
            EXPECT_TRUE(bytes) << listed[i] << ": " << bytes.error().display();
        }
    }
}

TEST(IsoLibarchive, HostileImagesFailCleanly) {
    for (const char* name : {"iso_rockridge_ce_loop.iso.Z", "iso_zisofs_overflow.iso", "iso_rockridge_zf_overflow.iso",
                             "iso_joliet_utf16be_overflow.iso", "fuzz_1.iso.Z"}) {
        SCOPED_TRACE(name);
        testkit::TempDir tmp;
        auto archive = image_tree::open_file(relic::Kind::Iso, unpack_fixture(tmp, name));
        // Refusing the image is an acceptable outcome here. If it opens, each extraction may
        // succeed or fail, and the test only requires that the calls return.
        if (!archive) continue;
        for (size_t i = 0; i < (*archive)->entries().size(); ++i) (void)reading::extract(**archive, i);
    }
    testkit::TempDir tmp;
    // This image must open and list its file; the error has to wait until the data is read.
    auto archive = image_tree::open_file(relic::Kind::Iso, unpack_fixture(tmp, "iso_zisofs_overflow.iso"));
    ASSERT_TRUE(archive) << archive.error().display();
    size_t index = 0;
    ASSERT_TRUE(image_tree::find(**archive, "OVERFLOW.BIN", &index));
    EXPECT_FALSE(reading::extract(**archive, index));
}

// Hand-built images.
using iso_writer::id;
using iso_writer::record;

// Returns null after recording the failure, so callers check the pointer before using it.
std::unique_ptr<relic::Archive> open_image(const iso_writer::Image& image) {
    auto archive = reading::open_bytes(relic::Kind::Iso, image.bytes);
    EXPECT_TRUE(archive) << archive.error().display();
    return archive ? std::move(*archive) : nullptr;
}

TEST(IsoRecords, PrimaryIdentifiersAreCleanedUp) {
    iso_writer::Image image(40);
    // The version ";1" goes first and then a dot left at the end, so "README.;1" becomes "README".
    // "A;B" has no numeric version and is kept, a name made of dots alone is kept too, and a slash
    // turns into an underscore so that it cannot look like a folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"FILE.TXT;1", "FILE.TXT"}, {"README.;1", "README"}, {"A;B", "A;B"}, {"...", "..."}, {"A/B", "A_B"},
    };
    std::vector<std::vector<uint8_t>> records;
    for (size_t i = 0; i < cases.size(); ++i) records.push_back(record(30, 0, 0, id(cases[i].first)));
    // The last argument makes this the root directory; folders below it are written with false.
    image.directory(18, records, true);
    auto archive = open_image(image);
    ASSERT_TRUE(archive);
    std::vector<std::string> want;
    for (const auto& c : cases) want.push_back(c.second);
    EXPECT_EQ(entry_names(*archive), want);
    EXPECT_EQ(archive->entries()[0].mtime->seconds, 1577934245);  // 2020-01-02 03:04:05 UTC
}

TEST(IsoRecords, MultiExtentFileJoinsItsExtents) {
    iso_writer::Image image(40);
    const auto first = testkit::random_bytes(4096, 1), second = testkit::random_bytes(100, 2);
    image.put(30, first);
    // The first part fills blocks 30 and 31. The second lies at 35, so a reader that just read on
    // from the first would return the wrong bytes.
    image.put(35, second);
    // Flag 0x80 says that another record of the same file follows, and the last record has it
    // clear. The two must become one entry of 4096 + 100 bytes.
    image.directory(18, {record(30, 4096, 0x80, id("BIG;1")), record(35, 100, 0, id("BIG;1"))}, true);
    auto archive = open_image(image);
    ASSERT_TRUE(archive);
    ASSERT_EQ(entry_names(*archive), std::vector<std::string>{"BIG"});
    auto bytes = reading::extract(*archive, 0);
    ASSERT_TRUE(bytes);
    auto want = first;
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(*bytes, want);
}

TEST(IsoRecords, RevisitedAndTooDeepDirectoriesAreListedNotEnteredAndFail) {
    iso_writer::Image image(200);
    // The returned length goes into the records that point at this folder.
    const uint32_t sub = image.directory(20, {record(30, 0, 0, id("F;1"))}, false);
    // A chain of 130 nested directories at blocks 40...
    for (uint32_t level = 0; level < 130; ++level)
        image.directory(40 + level, {record(40 + level + 1, 2048, 2, id("D"))}, false);
    // ONE and TWO share block 20, so the second counts as already visited. D leads into the chain,
    // where each folder has its own block and only the depth limit can stop the walk.
    image.directory(18, {record(20, sub, 2, id("ONE")), record(20, sub, 2, id("TWO")), record(40, 2048, 2, id("D"))}, true);
    auto archive = open_image(image);
    ASSERT_TRUE(archive);
    auto listed = entry_names(*archive);
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3), (std::vector<std::string>{"ONE", "ONE/F", "TWO"}));
    // The walks of depths 0 to 128 each list one D; the D the last of them lists is not entered.
    std::string deepest = "D";
    // 128 repeats after the first D make a path of 129 names, one for each walk from depth 0 to
    // 128.
    for (int i = 1; i < 129; ++i) deepest += "/D";
    EXPECT_EQ(listed.back(), deepest);
    // ONE, ONE/F and TWO come first, then the 129 folders of the chain.
    EXPECT_EQ(listed.size(), 3u + 129u);
    // Their contents are not there: both fail, the folder entered first does not.
    EXPECT_TRUE(reading::extract(*archive, 0));
    // A folder that was not entered must fail to extract; an empty success would hide that its
    // content is missing.
    EXPECT_EQ(reading::extract(*archive, 2).error().display(), "corrupt data: ISO folder met twice: TWO");
    EXPECT_EQ(reading::extract(*archive, listed.size() - 1).error().display(),
              "corrupt data: ISO folders nested too deep: " + deepest);
}

TEST(IsoRecords, ManyHugeDirectoryRecordsReadACappedAmount) {
    // 10,000 directory records, each claiming 64 MiB at its own block: without a cap on the
    // directory bytes one open reads this would be 640 GB of reads. What is read is counted, not
    // timed, so that a loaded machine cannot make the test fail.
    const uint32_t first = 400, count = 10000;
    // Large enough for the last claim: the folder at block 10399 spans 32768 blocks and ends at
    // 43167, below the total of 43184. No record can be turned down for pointing outside the
    // image.
    iso_writer::Image image(first + count + (64u << 20) / 2048 + 16);
    std::vector<std::vector<uint8_t>> records;
    // Each record has a block of its own, so the check for folders met twice does not cut the work
    // short.
    for (uint32_t i = 0; i < count; ++i) records.push_back(record(first + i, 64u << 20, 2, id("D" + std::to_string(i))));
    image.directory(18, records, true);
    // Taken before the bytes are moved into the reader.
    const uint64_t length = image.bytes.size();
    // The log is shared because the reader itself passes into the archive's ownership.
    auto log = std::make_shared<testkit::ReaderLog>();
    auto archive = relic::open(relic::Kind::Iso, std::make_unique<testkit::CountingReader>(std::move(image.bytes), log));
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->entries().size(), count);
    uint64_t asked = 0;
    for (uint64_t n : log->read_sizes) asked += n;
    // With an image of about 88 MB the limit comes to roughly 422 MB, far below the total that the
    // records claim.
    EXPECT_LE(asked, 4 * length + (64u << 20) + (1u << 20));
}

// The entry that announces System Use data: signature, length 7, version 1, two check bytes and a
// skip count of 0. The tests place it in the root directory to switch on the reading of such
// entries.
std::vector<uint8_t> sp_entry() { return {'S', 'P', 7, 1, 0xBE, 0xEF, 0}; }

TEST(IsoRecords, ZisofsBlockWithEqualPointersIsZeros) {
    iso_writer::Image image(40);
    // The ZF entry gives the header size in 4-byte words, 4 for 16 bytes, and the block size as a
    // power of two, 15 for 32768 bytes.
    std::vector<uint8_t> zf = {'Z', 'F', 16, 1, 'p', 'z', 4, 15};
    zf.resize(16, 0);
    iso_writer::both32(zf, 8, 40000);
    std::vector<uint8_t> data = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
    // The file's own header repeats the uncompressed size and, in the next bytes, the same 4 and
    // 15.
    codecs::put_le32(data, 40000);
    data.push_back(4), data.push_back(15), data.push_back(0), data.push_back(0);
    // Two blocks cover 40000 bytes and need three pointers, one at each boundary. The first data
    // byte would be at 16 + 3 x 4 = 28, and since the pointers are equal each block has length 0.
    for (int i = 0; i < 3; ++i) codecs::put_le32(data, 28);  // two blocks, both empty
    image.put(30, data);
    image.directory(18, {record(30, uint32_t(data.size()), 0, id("Z;1"), zf)}, true, sp_entry());
    auto archive = open_image(image);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries()[0].size, 40000u);
    auto bytes = reading::extract(*archive, 0);
    // The second block is partial, so 32768 + 7232 zeros are expected, not two full blocks.
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(*bytes, std::vector<uint8_t>(40000, 0));
}

TEST(IsoRecords, JolietNamesWinWhenRockRidgeGivesNoNames) {
    iso_writer::Image image(40);
    // The root announces System Use entries, but this record has no NM entry, so Rock Ridge
    // supplies no name and the short identifier must not win over the Joliet one.
    image.directory(20, {record(30, 5, 0, id("LONGFI~1.TXT;1"))}, true, sp_entry());
    std::vector<uint8_t> joliet;
    // Joliet names are big-endian UTF-16, so each ASCII letter is a zero byte and then the letter.
    for (char c : std::string("Long file.txt")) joliet.push_back(0), joliet.push_back(uint8_t(c));
    const uint32_t length = image.directory(22, {record(30, 5, 0, joliet)}, false);
    image.joliet_root(22, length);
    // Both trees point at block 30, so only the name shows which tree was listed.
    image.put(30, {'h', 'e', 'l', 'l', 'o'});
    auto archive = open_image(image);
    ASSERT_TRUE(archive);
    EXPECT_EQ(entry_names(*archive), std::vector<std::string>{"Long file.txt"});
    EXPECT_EQ(reading::extract(*archive, 0).value_or(std::vector<uint8_t>{}), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST(IsoRecords, DmgCallerKeepsItsNameAndPhysicalSize) {
    iso_writer::Image image(40);
    image.directory(18, {}, true);
    auto source = relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(image.bytes));
    ASSERT_TRUE(source);
    // Opens through the ISO reader directly, as a caller with an ISO inside another format does.
    // The size given differs from the image's 40 x 2048 = 81920 bytes, so the result shows which
    // one is reported.
    auto archive = relic::iso::open(*source, "Dmg", 12345);
    ASSERT_TRUE(archive);
    EXPECT_EQ((*archive)->info().format_name, "Dmg");
    EXPECT_EQ((*archive)->info().physical_size, 12345u);
    EXPECT_FALSE((*archive)->info().comment);
}

TEST(IsoRecords, BrokenImagesFailWithTheirTexts) {
    iso_writer::Image image(40);
    image.directory(18, {}, true);
    auto no_magic = image.bytes;
    // Volume descriptors start at block 16, and the standard identifier "CD001" begins at the
    // descriptor's second byte.
    no_magic[16 * 2048 + 1] = 'X';
    auto bad_root = image.bytes;
    // The root record lies at 156 in the descriptor and its identifier length 32 bytes further on.
    // A root identifier is one byte long, so 2 is invalid.
    bad_root[16 * 2048 + 188] = 2;
    auto no_primary = image.bytes;
    // The first byte is the descriptor's type; with 1 replaced by 3 no primary descriptor remains.
    no_primary[16 * 2048] = 3;
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {no_magic, "not an ISO 9660 image"},
        {bad_root, "bad ISO root record"},
        {no_primary, "ISO primary volume descriptor missing"},
        {std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + 17 * 2048 + 100), "unexpected end of data"},
    };
    // The last case ends 100 bytes into block 17, so the first descriptor is complete and the next
    // is cut off. text() is compared here, which leaves out the "corrupt data: " prefix that
    // display() adds.
    for (const auto& [bytes, text] : cases) {
        auto archive = reading::open_bytes(relic::Kind::Iso, bytes);
        ASSERT_FALSE(archive) << text;
        EXPECT_EQ(archive.error().text(), text);
    }
}

// System Use areas.
struct Area {
    std::vector<uint8_t> bytes;
    // Appends an entry and returns the area, so calls can be chained in the order the parser
    // should meet them.
    Area& add(const char* sig, std::vector<uint8_t> body) {
        bytes.push_back(uint8_t(sig[0]));
        bytes.push_back(uint8_t(sig[1]));
        // The length counts the 4 header bytes, so "NM" with a flag byte and two letters has 7. A
        // body can be at most 251 bytes.
        bytes.push_back(uint8_t(4 + body.size()));
        bytes.push_back(1);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
};

// Body of an NM entry: the flags, then the name. Flag 1 says the name goes on in the next NM
// entry, and flag 2 stands for the current directory.
std::vector<uint8_t> text(const std::string& s, uint8_t flags = 0) {
    std::vector<uint8_t> out = {flags};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// The image matters only for areas with a CE entry, which sends the parser to other blocks; the
// rest can leave it empty.
relic::iso::RockRidge parse(const std::vector<uint8_t>& area, const std::vector<uint8_t>& image = {}) {
    auto source = relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(image));
    relic::iso::RockRidge rr;
    relic::iso::parse_system_use(*source, 0, area, rr);
    return rr;
}

TEST(RockRidge, NamesLinksAndStamps) {
    auto joined = parse(Area().add("NM", text("lo", 1)).add("NM", text("ng")).add("NM", text("x", 2)).bytes);
    // "lo" and "ng" are joined. The third entry has flag 2, so its "x" adds nothing.
    EXPECT_EQ(joined.name, "long");

    // Root, then usr and lib; and parent, then lib.
    auto absolute = parse(Area().add("SL", {0, 8, 0, 0, 3, 'u', 's', 'r', 0, 3, 'l', 'i', 'b'}).bytes);
    // After the entry's flag byte each component is a flag, a length and its text. Flag 8 is the
    // root, and no second slash may be put behind it.
    EXPECT_EQ(absolute.link_target, "/usr/lib");
    // Flag 4 is the parent folder; it has length 0 and is written as "..".
    auto relative = parse(Area().add("SL", {0, 4, 0, 0, 3, 'l', 'i', 'b'}).bytes);
    EXPECT_EQ(relative.link_target, "../lib");

    // Long-form creation and modification stamps: the second one counts.
    std::vector<uint8_t> tf = {0x83};
    // In 0x83 the top bit chooses the 17-byte form and the low two bits announce creation and
    // modification, stored in that order. A stamp is 16 digits and an offset byte.
    for (const char* stamp : {"19990101000000000", "20200102030405000"}) tf.insert(tf.end(), stamp, stamp + 17);
    // Skips the flags, the first stamp and 16 digits to reach the second stamp's offset, which
    // counts quarter hours: 4 x 15 minutes.
    tf[1 + 17 + 16] = 4;  // one hour east of UTC
    auto stamped = parse(Area().add("TF", tf).bytes);
    ASSERT_TRUE(stamped.mtime);
    // A clock east of UTC runs ahead, so the hour is subtracted.
    EXPECT_EQ(stamped.mtime->seconds, 1577934245 - 3600);

    // ST ends the area, so the name behind it must be ignored.
    auto stopped = parse(Area().add("ST", {}).add("NM", text("late")).bytes);
    EXPECT_FALSE(stopped.name);
    EXPECT_FALSE(stopped.link_target);

    // A leading plus sign is accepted, while a letter after digits or a number as large as eleven
    // nines gives no value.
    EXPECT_EQ(relic::iso::parse_digits(std::vector<uint8_t>{'+', '4', '2'}), 42u);
    EXPECT_FALSE(relic::iso::parse_digits(std::vector<uint8_t>{'4', 'x'}));
    EXPECT_FALSE(relic::iso::parse_digits(std::vector<uint8_t>{'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9'}));
}

TEST(RockRidge, ContinuationAreaCompletesTheName) {
    std::vector<uint8_t> image(4 * 2048, 0);
    // The continuation brings the rest of the name and a second PX entry with mode 0, which would
    // show up if it replaced the first.
    const auto more = Area().add("NM", text("tail")).add("PX", std::vector<uint8_t>(36, 0)).bytes;
    std::copy(more.begin(), more.end(), image.begin() + 2 * 2048 + 100);
    std::vector<uint8_t> ce(24, 0);
    // CE holds the block, the offset in it and the length, each stored in both byte orders. Here
    // they lead to 2 x 2048 + 100, where the bytes were copied.
    iso_writer::both32(ce, 0, 2);
    iso_writer::both32(ce, 8, 100);
    iso_writer::both32(ce, 16, uint32_t(more.size()));
    std::vector<uint8_t> px(36, 0);
    px[0] = 0xED, px[1] = 0x41;  // 040755
    // The first name part has flag 1, so the parser still expects more when it follows CE.
    const auto area = Area().add("NM", text("head", 1)).add("PX", px).add("CE", ce).bytes;
    auto rr = parse(area, image);
    EXPECT_EQ(rr.name, "headtail");
    EXPECT_EQ(rr.mode, 040755u);  // the area's own mode wins over the continuation's

    // The image is now a single block, so block 2 cannot be read. The part of the name already
    // found is kept.
    auto unreadable = parse(area, std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(unreadable.name, "head");
}

}  // namespace
