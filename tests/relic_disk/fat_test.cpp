// FAT12/16/32 volumes made by mkfs.fat and filled by mcopy extract like `mcopy -s -n`; patched
// images pin short names that decode alike, back-references, zero-cluster folders and looping chains.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "../relic/archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "disk_support.hpp"
#include "relic/listing.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::sh_quote;

// A FAT directory is an array of entries of this size, so scans and patches move in steps of it.
constexpr size_t SLOT = 32;

// The UTF-8 locale lets mtools convert names outside ASCII, and MTOOLS_SKIP_CHECK turns off its
// checks on the volume's geometry. Both are set for the one command only.
std::string mtools(const std::string& args) { return "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + args; }

// An image of kib KiB formatted with the options, with the tree's contents copied to its root.
fs::path make_volume(const testkit::TempDir& tmp, const std::string& mkfs_options, size_t kib, const fs::path& tree) {
    static int made = 0;
    const fs::path img = tmp / ("fat" + std::to_string(++made) + ".img");
    // -C creates the image itself and takes its size in KiB. It won't overwrite an existing file,
    // so the counter in the name matters when a test makes several volumes in one folder.
    disks::must("mkfs.fat -C " + mkfs_options + " " + sh_quote(img.string()) + " " + std::to_string(kib) + " >/dev/null");
    if (!tree.empty())
        disks::must(mtools("mcopy -s -i " + sh_quote(img.string()) + " " + sh_quote(tree.string()) + "/* ::/"));
    return img;
}

// The 32-byte directory slots holding this 11-byte short name.
std::vector<size_t> slots_named(const std::vector<uint8_t>& img, const char* name11) {
    std::vector<size_t> at;
    // The scan covers the whole image, not just directories, so file data that looks like a slot
    // would match as well; callers that need one slot assert the count. name11 is the stored form,
    // padded with spaces and without the dot, such as "LOOP    BIN". Attribute 0x0F marks a piece
    // of a long name and is skipped.
    for (size_t p = 0; p + SLOT <= img.size(); p += SLOT)
        if (std::memcmp(img.data() + p, name11, 11) == 0 && img[p + 11] != 0x0F) at.push_back(p);
    return at;
}

uint32_t slot_cluster(const std::vector<uint8_t>& img, size_t slot) {
    // The number is stored in two halves, the low one at offset 26 and the high one at 20: halves
    // 0x0005 and 0x0001 give 0x00010005.
    return codecs::le16(img.data() + slot + 26) | uint32_t(codecs::le16(img.data() + slot + 20)) << 16;
}

void set_slot_cluster(std::vector<uint8_t>& img, size_t slot, uint32_t cluster) {
    // Writes both halves back where slot_cluster reads them, so no part of the old number remains.
    codecs::set_le16(img.data() + slot + 26, uint16_t(cluster));
    codecs::set_le16(img.data() + slot + 20, uint16_t(cluster >> 16));
}

const relic::Entry* find(const relic::Archive& a, const std::string& name, size_t* index = nullptr) {
    auto entries = a.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) {
            // index is written only on a match and keeps its old value otherwise. If names repeat,
            // the first entry wins.
            if (index) *index = i;
            return &entries[i];
        }
    return nullptr;
}

std::unique_ptr<relic::Archive> open_ok(const std::vector<uint8_t>& bytes) {
    auto a = reading::open_bytes(relic::Kind::Fat, bytes);
    // The error text is built only on failure. Execution then goes on to return null, so callers
    // assert the pointer before using it.
    EXPECT_TRUE(a) << a.error().display();
    return a ? std::move(*a) : nullptr;
}

// kib must suit the FAT type asked for in options, since the type depends on the number of
// clusters. comment is the volume label expected from the archive, with nullopt where none was
// given to mkfs.fat.
struct Width {
    const char* name;
    const char* options;
    size_t kib;
    std::optional<std::string> comment;
};

class FatWidths : public ::testing::TestWithParam<Width> {};

TEST_P(FatWidths, ExtractLikeMcopyAndLeaveTheImageAlone) {
    TESTKIT_REQUIRE_TOOL("mkfs.fat");
    TESTKIT_REQUIRE_TOOL("mcopy");
    const Width& c = GetParam();
    {
        testkit::TempDir tmp;
        const fs::path tree = tmp / "tree";
        reading::make_tree(tree);
        testkit::write_file(tree / "A long name with spaces.txt", std::string("long\n"));
        // A name that doesn't fit the 8.3 form is kept in long-name slots as UTF-16, so this one
        // exercises their conversion to UTF-8.
        testkit::write_file(tree / "Ünïcode 名前.txt", std::string("unicode\n"));
        testkit::write_file(tree / "lower.txt", std::string("stored as an 8.3 name with case bits\n"));
        const fs::path img = make_volume(tmp, c.options, c.kib, tree);
        const auto before = testkit::read_file(img);

        auto archive = disks::open_file(relic::Kind::Fat, img);
        ASSERT_TRUE(archive) << archive.error().display();
        EXPECT_EQ((*archive)->info().format_name, "FAT");
        EXPECT_EQ((*archive)->info().comment, c.comment);
        EXPECT_EQ((*archive)->info().physical_size, before.size());
        // mcopy reads the same image while the archive is open, and its output is the reference
        // for names and contents.
        disks::must(mtools("mcopy -s -n -i " + sh_quote(img.string()) + " ::/ " + sh_quote((tmp / "out").string())));
        reading::expect_matches_tree(**archive, tmp / "out");
        const relic::Entry* folder = find(**archive, "sub");
        ASSERT_TRUE(folder);
        EXPECT_TRUE(folder->is_dir);
        // 0x10 is the directory bit of the attribute byte.
        EXPECT_EQ(folder->attributes.value_or(0) & 0x10, 0x10u);
        EXPECT_TRUE(find(**archive, "lower.txt")->mtime.has_value());
        // archive wraps the pointer in a result, so -> reaches the unique_ptr and reset destroys
        // the archive itself. The image is read again only after that.
        archive->reset();
        EXPECT_EQ(testkit::read_file(img), before);
    }
}

// 40000 KiB at one 512-byte sector per cluster gives nearly 80000 clusters, above the 65525 that
// FAT32 needs. Without -n, mkfs.fat stores the label "NO NAME", which must not turn up as a
// comment.
INSTANTIATE_TEST_SUITE_P(Fat, FatWidths,
                         ::testing::Values(Width{"fat12_no_name", "-F 12", 2048, std::nullopt},
                                           Width{"fat16", "-F 16 -n DATA", 16384, "DATA"},
                                           // FsInfo sector, root cluster chain
                                           Width{"fat32", "-F 32 -s 1 -n BACKUP", 40000, "BACKUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fat, AttributesAndDosTimes) {
    TESTKIT_REQUIRE_TOOL("mkfs.fat");
    TESTKIT_REQUIRE_TOOL("mattrib");
    testkit::TempDir tmp;
    const fs::path tree = tmp / "tree";
    fs::create_directories(tree);
    // These names are upper case and fit 8.3, so the slots hold them directly and slots_named can
    // find them.
    for (const char* n : {"FLAGS.TXT", "NODATE.TXT", "SEC62.TXT", "MIN60.TXT", "HOUR24.TXT"})
        testkit::write_file(tree / n, std::string(n));
    const fs::path img = make_volume(tmp, "-F 12", 1024, tree);
    // mattrib changes the image file, so it has to run before the bytes are loaded for patching.
    disks::must(mtools("mattrib -i " + sh_quote(img.string()) + " +h +s +r +a ::/FLAGS.TXT"));
    auto bytes = testkit::read_file(img);
    auto patch_time = [&](const char* name11, uint16_t date, uint16_t time) {
        auto at = slots_named(bytes, name11);
        // In a lambda, a failed ASSERT leaves only the lambda: that slot stays unpatched and the
        // test goes on.
        ASSERT_EQ(at.size(), 1u) << name11;
        codecs::set_le16(bytes.data() + at[0] + 22, time);
        codecs::set_le16(bytes.data() + at[0] + 24, date);
    };
    // The year counts from 1980 in the top seven bits, then come four bits of month and five of
    // day: 41 << 9 | 3 << 5 | 4 = 0x5264.
    const uint16_t date = (2021 - 1980) << 9 | 3 << 5 | 4;  // 2021-03-04
    // Seconds are stored in units of two, so 15 stands for the 30 expected below.
    patch_time("FLAGS   TXT", date, 13 << 11 | 14 << 5 | 15);
    patch_time("NODATE  TXT", 0, 13 << 11);
    // From here each slot has a valid date and just one time field out of range: 31 * 2 = 62
    // seconds, then minute 60, then hour 24. The fields are wide enough to hold these values, so
    // the reader has to check them. NODATE above has month and day 0 instead.
    patch_time("SEC62   TXT", date, 31);
    patch_time("MIN60   TXT", date, 60 << 5);
    patch_time("HOUR24  TXT", date, 24 << 11);

    auto archive = open_ok(bytes);
    ASSERT_TRUE(archive);
    const relic::Entry* flags = find(*archive, "FLAGS.TXT");
    ASSERT_TRUE(flags);
    EXPECT_EQ(flags->attributes, 0x27u);  // read-only, hidden, system, archive
    EXPECT_EQ(flags->mtime, relic::civil_to_unix(2021, 3, 4, 13, 14, 30));
    for (const char* n : {"NODATE.TXT", "SEC62.TXT", "MIN60.TXT", "HOUR24.TXT"}) {
        ASSERT_TRUE(find(*archive, n)) << n;
        // An impossible date or time costs the entry its mtime, not its place in the listing.
        EXPECT_FALSE(find(*archive, n)->mtime) << n;
    }
}

// Two short names that differ only in bytes above 0x7F list alike but each extracts its own bytes.
TEST(Fat, ShortNamesThatDecodeAlikeExtractTheirOwnData) {
    TESTKIT_REQUIRE_TOOL("mkfs.fat");
    testkit::TempDir tmp;
    const fs::path tree = tmp / "tree";
    fs::create_directories(tree);
    testkit::write_file(tree / "CAFA.TXT", std::string("first file\n"));
    testkit::write_file(tree / "CAFB.TXT", std::string("the second one\n"));
    auto bytes = testkit::read_file(make_volume(tmp, "-F 16 -s 1", 8192, tree));
    for (auto [from, to] : {std::pair{"CAFA    TXT", 0x82}, std::pair{"CAFB    TXT", 0x83}}) {
        auto at = slots_named(bytes, from);
        ASSERT_EQ(at.size(), 1u);
        // Byte 3 is the last letter of CAFA or CAFB. Replacing it leaves the cluster and size
        // alone, so each slot still leads to its own data.
        bytes[at[0] + 3] = uint8_t(to);
    }
    auto archive = open_ok(bytes);
    ASSERT_TRUE(archive);
    auto entries = archive->entries();
    ASSERT_EQ(entries.size(), 2u);
    std::vector<std::string> contents;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Both bytes become U+FFFD, so the names are equal and a lookup by name would find only
        // the first. The loop therefore extracts by index.
        EXPECT_EQ(entries[i].name, "CAF\xEF\xBF\xBD.TXT");
        auto data = reading::extract(*archive, i);
        ASSERT_TRUE(data) << data.error().display();
        contents.emplace_back(data->begin(), data->end());
    }
    EXPECT_EQ(contents, (std::vector<std::string>{"first file\n", "the second one\n"}));
}

// Thirty levels of two folders each, the second patched to share the first's clusters: without a
// set of folders entered the listing would hold 2^30 paths.
TEST(Fat, FoldersMetAgainAreListedNotEntered) {
    TESTKIT_REQUIRE_TOOL("mkfs.fat");
    testkit::TempDir tmp;
    fs::path level = tmp / "tree";
    for (int i = 0; i < 30; ++i) {
        // Each round makes B beside the A that the next round descends into, which gives 30 of
        // each.
        fs::create_directories(level / "B");
        level /= "A";
    }
    fs::create_directories(level);
    testkit::write_file(level / "LEAF.TXT", std::string("leaf\n"));
    fs::create_directories(tmp / "tree" / "ZERO");
    auto bytes = testkit::read_file(make_volume(tmp, "-F 16 -s 1", 8192, tmp / "tree"));
    for (size_t a : slots_named(bytes, "A          ")) {
        // B shares A's one-cluster folder (of 512 bytes).
        const size_t folder = a / 512 * 512;
        size_t b = folder;
        while (b < folder + 512 && std::memcmp(bytes.data() + b, "B          ", 11) != 0) b += SLOT;
        ASSERT_LT(b, folder + 512);
        set_slot_cluster(bytes, b, slot_cluster(bytes, a));
    }
    auto zero = slots_named(bytes, "ZERO       ");
    ASSERT_EQ(zero.size(), 1u);
    set_slot_cluster(bytes, zero[0], 0);  // a folder entry with cluster 0 is the root

    const auto start = std::chrono::steady_clock::now();
    auto archive = open_ok(bytes);
    ASSERT_TRUE(archive);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Whichever of A and B comes first is entered; the other is listed empty.
    size_t leaves = 0;
    for (const auto& e : archive->entries()) leaves += e.name.ends_with("/LEAF.TXT");
    EXPECT_EQ(leaves, 1u);
    const relic::Entry* root_again = find(*archive, "ZERO");
    ASSERT_TRUE(root_again);
    EXPECT_TRUE(root_again->is_dir);
    // The root has already been entered when ZERO leads back to it, so nothing may be listed below
    // ZERO.
    for (const auto& e : archive->entries()) EXPECT_FALSE(e.name.starts_with("ZERO/")) << e.name;
    // 30 folders named A, 30 named B, the leaf and ZERO: 62 entries if each folder is entered only
    // once.
    EXPECT_EQ(archive->entries().size(), 30u * 2 + 2);
}

TEST(Fat, FoldersDeeperThan64LevelsAreListedEmpty) {
    TESTKIT_REQUIRE_TOOL("mkfs.fat");
    testkit::TempDir tmp;
    fs::path level = tmp / "tree";
    std::string name;
    for (int i = 0; i < 66; ++i) {
        level /= "D";
        name += i ? "/D" : "D";
    }
    fs::create_directories(level);
    testkit::write_file(level / "F", std::string("too deep\n"));
    auto archive = open_ok(testkit::read_file(make_volume(tmp, "-F 12", 1024, tmp / "tree")));
    ASSERT_TRUE(archive);
    // 65 letters with 64 slashes between them take 129 characters. The image goes one level
    // deeper, so the missing child shows the limit at work.
    const std::string level65 = name.substr(0, 65 * 2 - 1);
    EXPECT_TRUE(find(*archive, level65));  // 65 levels below the root: listed, not entered
    EXPECT_FALSE(find(*archive, level65 + "/D"));
}

// Chains that loop: a file whose size outruns its looping chain fails once it has entered more
// clusters than the volume has; a looping folder fails the open.
TEST(Fat, LoopingChainsAreBadFilesystems) {
    TESTKIT_REQUIRE_TOOL("mkfs.fat");
    testkit::TempDir tmp;
    const fs::path tree = tmp / "tree";
    fs::create_directories(tree / "DIR");
    testkit::write_file(tree / "LOOP.BIN", testkit::random_bytes(4096, 3));
    testkit::write_file(tree / "DIR" / "X.TXT", std::string("x"));
    // FAT16 with one sector per cluster at 2048 data sectors.
    const auto clean = testkit::read_file(make_volume(tmp, "-F 16 -s 1 -S 512 -f 1", 8192, tree));
    // The count of reserved sectors is at offset 14 of the boot sector, and the first allocation
    // table follows them.
    const uint32_t reserved = codecs::le16(clean.data() + 14);
    // FAT16 uses two bytes per cluster: with 4 reserved sectors, the entry of cluster 10 would be
    // at 4 * 512 + 20 = 2068. The volume is made with -f 1, so there is no second table to patch.
    auto fat_entry = [&](std::vector<uint8_t>& img, uint32_t cluster) { return img.data() + reserved * 512 + cluster * 2; };

    {
        auto bytes = clean;
        auto at = slots_named(bytes, "LOOP    BIN");
        ASSERT_EQ(at.size(), 1u);
        const uint32_t first = slot_cluster(bytes, at[0]);
        // 4096 bytes fill eight clusters, which mcopy takes one after another on a fresh volume,
        // so first + 7 is the last of them.
        codecs::set_le16(fat_entry(bytes, first + 7), uint16_t(first));  // the 8th cluster leads back
        // With a size near 2 GiB the walk can't end by reaching the size, so the loop itself has
        // to be detected.
        codecs::set_le32(bytes.data() + at[0] + 28, 0x7FFFFFFF);
        auto archive = open_ok(bytes);
        ASSERT_TRUE(archive);
        size_t index = 0;
        ASSERT_TRUE(find(*archive, "LOOP.BIN", &index));
        // The archive is called directly with its own sink, so that the bytes written before the
        // failure can be measured.
        codecs::io::VectorWriter sink;
        relic::GoOn go_on;
        auto r = archive->extract(index, std::nullopt, sink, go_on);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "corrupt data: bad FAT filesystem");
        EXPECT_LE(sink.bytes.size(), clean.size());
    }
    // Within the file's size: a chain that comes back round, or one that goes on past the size,
    // gives the file wrong bytes unless the chain's end is checked against the size.
    const struct {
        const char* what;
        uint32_t from;  // the cluster (after the first) whose FAT entry is changed
        uint32_t to;    // its new successor, after the first
        uint32_t size;  // the directory entry's size
    } within[] = {{"fourth cluster leads back to the first", 3, 0, 4096},
                  {"chain runs on past the size", 7, 0, 4096},
                  {"size shorter than the chain", 0, 1, 2048}};
    for (const auto& c : within) {
        SCOPED_TRACE(c.what);
        auto bytes = clean;
        auto at = slots_named(bytes, "LOOP    BIN");
        ASSERT_EQ(at.size(), 1u);
        const uint32_t first = slot_cluster(bytes, at[0]);
        // In the first case clusters 0 to 3 repeat, which would give the first 2048 bytes twice.
        // In the second all 4096 bytes are right but the chain doesn't end. The third writes back
        // the link already there; its fault is the size, 2048 bytes or four clusters for a chain
        // of eight.
        codecs::set_le16(fat_entry(bytes, first + c.from), uint16_t(first + c.to));
        codecs::set_le32(bytes.data() + at[0] + 28, c.size);
        auto archive = open_ok(bytes);
        ASSERT_TRUE(archive);
        size_t index = 0;
        ASSERT_TRUE(find(*archive, "LOOP.BIN", &index));
        auto r = reading::extract(*archive, index);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "corrupt data: bad FAT filesystem");
    }
    {
        auto bytes = clean;
        auto at = slots_named(bytes, "DIR        ");
        ASSERT_EQ(at.size(), 1u);
        const uint32_t dir = slot_cluster(bytes, at[0]);
        // The folder's only cluster now names itself as its successor. A directory entry stores no
        // size for a folder, so nothing but the chain can end it, and listing it is part of
        // opening.
        codecs::set_le16(fat_entry(bytes, dir), uint16_t(dir));
        auto r = reading::open_bytes(relic::Kind::Fat, bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "corrupt data: bad FAT filesystem");
    }
}

TEST(Fat, BrokenVolumesFailToOpen) {
    TESTKIT_REQUIRE_TOOL("mkfs.fat");
    testkit::TempDir tmp;
    const fs::path tree = tmp / "tree";
    fs::create_directories(tree);
    testkit::write_file(tree / "BIG.BIN", testkit::random_bytes(200000, 5));
    const auto fat16 = testkit::read_file(make_volume(tmp, "-F 16 -s 1", 8192, tree));
    const auto fat32 = testkit::read_file(make_volume(tmp, "-F 32 -s 1", 40000, {}));
    // The image is taken by value, so each case changes its own copy and the originals stay usable
    // for the cuts.
    auto patched = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // Byte 16 of the boot sector counts the allocation tables, and byte 512 starts the FsInfo
    // sector with its signature. The cut at 8192 falls inside the first table, which takes about
    // 32 KiB for some 16000 clusters of two bytes.
    const Case cases[] = {
        {"shorter than a boot sector", std::vector<uint8_t>(100), "corrupt data: unexpected end of data"},
        {"no geometry", std::vector<uint8_t>(4096), "corrupt data: bad FAT filesystem"},
        {"no allocation tables", patched(fat16, 16, 0), "corrupt data: bad FAT filesystem"},
        {"FsInfo signature", patched(fat32, 512, 'X'), "invalid FsInfo sector signature"},
        {"cut short", std::vector<uint8_t>(fat16.begin(), fat16.begin() + 8192), "corrupt data: unexpected end of data"},
    };
    for (const auto& c : cases) {
        auto r = reading::open_bytes(relic::Kind::Fat, c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().display(), c.error) << c.what;
    }
    // Data past a cut: the listing holds, the file fails.
    auto cut = reading::open_bytes(relic::Kind::Fat, std::vector<uint8_t>(fat16.begin(), fat16.begin() + 100000));
    ASSERT_TRUE(cut) << cut.error().display();
    // Two tables and the root folder end near 82 KiB, so a cut at 100000 keeps them and only the
    // start of the 200000-byte BIG.BIN. It is the volume's only file, hence index 0.
    auto data = reading::extract(**cut, 0);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().display(), "corrupt data: unexpected end of data");
}

}  // namespace
