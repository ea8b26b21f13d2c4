// The APFS reader on containers the test-side builder writes: files, links, holes, decmpfs, other
// node types and times, the volume table's zero slot, the checkpoint's superblock over an older
// block 0, and the faults of hostile trees. 7zz and fsapfsinfo read the same containers, and
// apfsck checks them whole, where they are installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "../relic/archive_reading.hpp"
#include "../relic/image_tree.hpp"
#include "apfs_builder.hpp"
#include "decmpfs_writer.hpp"

namespace {

using apfs_builder::ROOT;
using image_tree::find;
using reading::extract;
using reading::open_bytes;

std::vector<uint8_t> filled(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

testkit::RunResult apfsck(const std::vector<uint8_t>& image) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "c.img", image);
    return testkit::run("apfsck " + (tmp / "c.img").string());
}

struct Sample {
    apfs_builder::Builder b;
    std::map<std::string, std::vector<uint8_t>> files;

    // For apfsck, the files it cannot take are left out: it refuses a gap between extents, and it
    // reads a resource fork's header as little-endian and every fork as laid out as zlib's, so
    // neither fork-compressed file passes however well formed.
    explicit Sample(bool for_apfsck = false) {
        const uint64_t docs = b.folder(ROOT, "Documents");
        add(docs, "Documents/a.txt", testkit::text_bytes(10000, 1));
        add(ROOT, "empty", {});
        // A hole of one block between two extents.
        const uint64_t holes = b.file(ROOT, "holes.bin", {});
        b.node(holes).size = 3 * apfs_builder::BLOCK;
        b.node(holes).extents = {{0, filled(4096, 'A')}, {4096, {}, 4096}, {8192, filled(4096, 'B')}};
        auto expected = filled(4096, 'A');
        expected.resize(8192);
        expected.resize(12288, 'B');
        files["holes.bin"] = expected;
        if (!for_apfsck) {
            // The same hole left out of the extents altogether.
            const uint64_t gap = b.file(ROOT, "gap.bin", {});
            b.node(gap).size = 3 * apfs_builder::BLOCK;
            b.node(gap).extents = {{0, filled(4096, 'A')}, {8192, filled(4096, 'B')}};
            files["gap.bin"] = expected;
        }
        b.symlink(ROOT, "link", "Documents/a.txt");
        compressed(docs, "Documents/small.z", 3, testkit::text_bytes(3000, 2));
        if (!for_apfsck) {
            compressed(ROOT, "big.lzvn", 8, testkit::text_bytes(200000, 3));
            compressed(ROOT, "big.zlib", 4, testkit::text_bytes(150000, 6));
        }
        b.add(ROOT, "pipe", 010644, 1);
        const uint64_t old = b.file(ROOT, "old", {'x'});
        b.node(old).mtime = -1;
        files["old"] = {'x'};
        files["pipe"] = {};
    }
    void add(uint64_t parent, const std::string& path, const std::vector<uint8_t>& data) {
        b.file(parent, path.substr(path.rfind('/') + 1), data);
        files[path] = data;
    }
    void compressed(uint64_t parent, const std::string& path, uint32_t type, const std::vector<uint8_t>& data) {
        auto c = decmpfs_writer::compress(type, data);
        const uint64_t id = b.add(parent, path.substr(path.rfind('/') + 1), 0100644, 8);
        b.node(id).xattrs.push_back({"com.apple.decmpfs", c.attribute});
        if (!c.fork.empty()) b.node(id).resource_fork = c.fork;
        b.node(id).bsd_flags = 0x20;  // compressed
        b.node(id).uncompressed_size = data.size();
        files[path] = data;
    }
};

TEST(ApfsBuilt, ListsAndExtractsEveryKindOfNode) {
    Sample s;
    const auto image = s.b.build();
    auto archive = open_bytes(relic::Kind::Apfs, image);
    ASSERT_TRUE(archive) << archive.error().display();
    auto& a = **archive;
    EXPECT_EQ(a.info().comment, "Built");
    EXPECT_EQ(a.info().format_name, "APFS");

    std::set<std::string> names;
    for (const auto& e : a.entries()) names.insert(e.name);
    std::set<std::string> expected = {"Documents", "link"};
    for (const auto& [name, data] : s.files) expected.insert(name);
    EXPECT_EQ(names, expected);
    for (const auto& [name, data] : s.files) {
        size_t index = 0;
        const relic::Entry* e = find(a, name, &index);
        ASSERT_TRUE(e) << name;
        EXPECT_EQ(e->size, data.size()) << name;
        auto bytes = extract(a, index);
        ASSERT_TRUE(bytes) << name << ": " << bytes.error().display();
        EXPECT_EQ(*bytes, data) << name;
    }
    const relic::Entry* link = find(a, "link");
    EXPECT_EQ(link->link_target, "Documents/a.txt");
    EXPECT_EQ(link->unix_mode, 0120777u);
    EXPECT_EQ(link->size, 0u);
    EXPECT_EQ(find(a, "old")->mtime, (relic::Time{-1, 999'999'999}));
    EXPECT_EQ(find(a, "empty")->mtime, (relic::Time{1'600'000'000, 0}));
    EXPECT_TRUE(find(a, "Documents")->is_dir);

    testkit::TempDir tmp;
    testkit::write_file(tmp / "c.img", image);
    if (testkit::have_tool("7zz")) {
        // 7zz reads the same bytes for every regular and compressed file. It takes a sparse extent
        // (physical block 0) for data at block 0 and refuses a gap between extents, so the files
        // with holes are left out.
        testkit::run("7zz x -y -tAPFS -o" + (tmp / "out").string() + " " + (tmp / "c.img").string() + " >/dev/null");
        for (const auto& [name, data] : s.files) {
            if (name == "pipe" || name == "holes.bin" || name == "gap.bin") continue;
            EXPECT_EQ(testkit::read_file(tmp / "out" / name), data) << name;
        }
    }
    if (testkit::have_tool("fsapfsinfo")) {
        auto r = testkit::run("fsapfsinfo -H " + (tmp / "c.img").string());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Paths are printed below the volume's identifier, one a line.
        for (const auto& name : expected) EXPECT_NE(r.out.find("}/" + name + "\n"), std::string::npos) << name << "\n" << r.out;
    }
    if (testkit::have_tool("apfsck")) {
        auto r = apfsck(Sample(true).b.build());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

TEST(ApfsBuilt, TwoLevelTreesAreWalkedAndSearched) {
    // Leaves of three records: listing walks every leaf, extraction finds extents in any of them.
    Sample s;
    s.b.leaf_records = 3;
    auto archive = open_bytes(relic::Kind::Apfs, s.b.build());
    ASSERT_TRUE(archive) << archive.error().display();
    for (const auto& [name, data] : s.files) {
        size_t index = 0;
        ASSERT_TRUE(find(**archive, name, &index)) << name;
        EXPECT_EQ(extract(**archive, index).value_or(std::vector<uint8_t>{1}), data) << name;
    }
    EXPECT_EQ(find(**archive, "link")->link_target, "Documents/a.txt");
    if (testkit::have_tool("apfsck")) {
        Sample checked(true);
        checked.b.leaf_records = 3;
        auto r = apfsck(checked.b.build());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }

    // The root's second child pointed at its first: met twice, so refused rather than walked again.
    auto image = s.b.build();
    uint8_t* root = image.data() + apfs_builder::FS_ROOT_BLOCK * apfs_builder::BLOCK;
    auto value_at = [&](size_t i) {
        return root + apfs_builder::BLOCK - 40 - codecs::le16(root + 56 + i * 8 + 4);
    };
    codecs::set_le64(value_at(1), codecs::le64(value_at(0)));
    apfs_builder::Builder::seal(root);
    archive = open_bytes(relic::Kind::Apfs, image);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().display(), "unsupported: APFS: B-tree node reached twice");
}

TEST(ApfsBuilt, VolumeTableSlotsAndSealedVolumes) {
    {
        // apfsck takes a zero slot for the end of the volume table, so it is not run here.
        apfs_builder::Builder b;
        b.zero_first_slot = true;
        b.file(ROOT, "f", {'1'});
        auto archive = open_bytes(relic::Kind::Apfs, b.build());
        ASSERT_TRUE(archive) << archive.error().display();
        EXPECT_TRUE(find(**archive, "f"));
    }
    // A sealed volume keeps its extents in the fext tree, and its fs tree hashed, without object
    // headers: in one leaf, and as an index whose values carry each leaf's hash after its id.
    for (size_t leaf_records : {size_t(0), size_t(3)}) {
        Sample s;
        s.b.sealed = true;
        s.b.leaf_records = leaf_records;
        const auto image = s.b.build();
        const uint8_t* root = image.data() + apfs_builder::FS_ROOT_BLOCK * apfs_builder::BLOCK;
        ASSERT_EQ(std::vector<uint8_t>(root, root + 32), std::vector<uint8_t>(32)) << leaf_records;
        ASSERT_EQ(codecs::le16(root + 32) & 0x18, 0x18) << leaf_records;  // hashed, header-less
        ASSERT_EQ(codecs::le16(root + 34), leaf_records ? 1 : 0);

        auto archive = open_bytes(relic::Kind::Apfs, image);
        ASSERT_TRUE(archive) << leaf_records << ": " << archive.error().display();
        for (const auto& [name, data] : s.files) {
            size_t index = 0;
            ASSERT_TRUE(find(**archive, name, &index)) << name;
            EXPECT_EQ(extract(**archive, index).value_or(std::vector<uint8_t>{1}), data) << leaf_records << " " << name;
        }
        EXPECT_EQ(find(**archive, "link")->link_target, "Documents/a.txt");
        // 7zz and apfsck check every node's hash against its parent's, and take the index values'
        // ids as offsets from the root's; apfsck also checks the root's hash against the integrity
        // metadata, and the mappings' header-less flags. They read the files apfsck takes (7zz
        // refuses a whole sealed container for a gap between extents), 7zz but those with holes.
        Sample checked(true);
        checked.b.sealed = true;
        checked.b.leaf_records = leaf_records;
        const auto checked_image = checked.b.build();
        if (testkit::have_tool("7zz")) {
            testkit::TempDir tmp;
            testkit::write_file(tmp / "c.img", checked_image);
            testkit::run("7zz x -y -tAPFS -o" + (tmp / "out").string() + " " + (tmp / "c.img").string() + " >/dev/null");
            for (const auto& [name, data] : checked.files) {
                if (name == "pipe" || name == "holes.bin") continue;
                EXPECT_EQ(testkit::read_file(tmp / "out" / name), data) << leaf_records << " " << name;
            }
        }
        if (testkit::have_tool("apfsck")) {
            auto r = apfsck(checked_image);
            EXPECT_EQ(r.exit_code, 0) << leaf_records << "\n" << r.out << r.err;
        }
    }
}

TEST(ApfsBuilt, SealedTreesAreCheckedAsAnyOther) {
    using apfs_builder::BLOCK;
    using apfs_builder::FS_ROOT_BLOCK;
    auto sealed_image = [] {
        apfs_builder::Builder b;
        b.sealed = true;
        b.leaf_records = 3;
        b.file(ROOT, "f", {'1', '2'});
        b.file(ROOT, "g", {'3'});
        return b.build();
    };
    // The root's index entry i: its table-of-contents entry, and its value.
    auto toc_at = [](std::vector<uint8_t>& image, size_t i) { return image.data() + FS_ROOT_BLOCK * BLOCK + 56 + i * 8; };
    auto value_at = [&](std::vector<uint8_t>& image, size_t i) {
        return image.data() + (FS_ROOT_BLOCK + 1) * BLOCK - 40 - codecs::le16(toc_at(image, i) + 4);
    };
    struct Case {
        const char* what;
        bool sealed;
        std::function<void(std::vector<uint8_t>&)> patch;
        std::string error;
    };
    const Case cases[] = {
        {"an index value without its hash", true, [&](auto& image) { codecs::set_le16(toc_at(image, 0) + 6, 8); },
         "unsupported: APFS: bad B-tree index entry"},
        // Offsets count from the root: 0 is the root itself.
        {"a child offset naming the root", true, [&](auto& image) { codecs::set_le64(value_at(image, 1), 0); },
         "unsupported: APFS: B-tree node reached twice"},
        {"a root node not flagged hashed in a hashed tree", true,
         [](auto& image) {
             uint8_t* flags = image.data() + FS_ROOT_BLOCK * BLOCK + 32;
             codecs::set_le16(flags, uint16_t(codecs::le16(flags) & ~0x8));
         },
         "unsupported: APFS: bad B-tree node flags"},
        {"an unknown hash type", true,
         [](auto& image) {
             uint8_t* meta = image.data() + apfs_builder::SEALED_INTEGRITY_BLOCK * BLOCK;
             codecs::set_le32(meta + 40, 9);
             apfs_builder::Builder::seal(meta);
         },
         "unsupported: APFS: unknown integrity hash type"},
        // Only a sealed volume's fs tree goes without headers; elsewhere the flag is damage.
        {"a header-less node on a volume not sealed", false,
         [](auto& image) {
             uint8_t* root = image.data() + FS_ROOT_BLOCK * BLOCK;
             codecs::set_le16(root + 32, uint16_t(codecs::le16(root + 32) | 0x10));
             apfs_builder::Builder::seal(root);
         },
         "unsupported: APFS: unexpected header-less B-tree node at block " + std::to_string(FS_ROOT_BLOCK)},
    };
    for (const auto& c : cases) {
        auto image = c.sealed ? sealed_image() : apfs_builder::Builder().build();
        c.patch(image);
        auto archive = open_bytes(relic::Kind::Apfs, image);
        ASSERT_FALSE(archive) << c.what;
        EXPECT_EQ(archive.error().display(), c.error) << c.what;
    }
}

TEST(ApfsBuilt, TheCheckpointWinsOverAnOlderBlockZero) {
    // Block 0 a transaction behind, as after a crash: the object maps hold the checkpoint's
    // transaction alone, so a reader that kept block 0 would find no volume.
    apfs_builder::Builder b;
    b.stale_block_zero = true;
    b.file(ROOT, "f", {'1', '2'});
    auto archive = open_bytes(relic::Kind::Apfs, b.build());
    ASSERT_TRUE(archive) << archive.error().display();
    size_t index = 0;
    ASSERT_TRUE(find(**archive, "f", &index));
    EXPECT_EQ(extract(**archive, index).value_or(std::vector<uint8_t>{}), (std::vector<uint8_t>{'1', '2'}));
}

TEST(ApfsBuilt, HostileTreesGiveTheirErrors) {
    // Two folders whose records point back at the root: listed, never entered.
    {
        apfs_builder::Builder b;
        b.file(ROOT, "f", {'1'});
        b.back_reference(ROOT, "up1", ROOT);
        b.back_reference(ROOT, "up2", ROOT);
        const auto start = std::chrono::steady_clock::now();
        auto archive = open_bytes(relic::Kind::Apfs, b.build());
        ASSERT_TRUE(archive) << archive.error().display();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ((*archive)->entries().size(), 3u);
        EXPECT_TRUE(find(**archive, "up1")->is_dir);
    }
    struct Case {
        const char* what;
        std::function<void(apfs_builder::Builder&)> change;
        const char* open_error;     // when the open fails
        const char* extract_error;  // else extracting "f" fails so
    };
    const Case cases[] = {
        {"encrypted", [](auto& b) { b.encrypted = true; }, "unsupported: APFS: encrypted volume", nullptr},
        {"no extent for the size",
         [](auto& b) { b.node(16).extents.clear(); }, nullptr, "corrupt data: APFS file shorter than its size"},
        {"a name with a slash", [](auto& b) { b.node(16).name = "10/2/23 notes"; }, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        apfs_builder::Builder b;
        b.file(ROOT, "f", {'1', '2'});
        c.change(b);
        auto archive = open_bytes(relic::Kind::Apfs, b.build());
        if (c.open_error) {
            ASSERT_FALSE(archive) << c.what;
            EXPECT_EQ(archive.error().display(), c.open_error) << c.what;
            continue;
        }
        ASSERT_TRUE(archive) << c.what << ": " << archive.error().display();
        ASSERT_EQ((*archive)->entries().size(), 1u) << c.what;
        auto bytes = extract(**archive, 0);
        if (c.extract_error) {
            ASSERT_FALSE(bytes) << c.what;
            EXPECT_EQ(bytes.error().display(), c.extract_error) << c.what;
        } else {
            EXPECT_EQ((*archive)->entries()[0].name, "10_2_23 notes");
            EXPECT_EQ(bytes.value_or(std::vector<uint8_t>{}), (std::vector<uint8_t>{'1', '2'}));
        }
    }
    // An empty volume table.
    auto image = apfs_builder::Builder().build();
    for (size_t block : {size_t(0), size_t(apfs_builder::CHECKPOINT_SUPERBLOCK)}) {
        codecs::set_le64(image.data() + block * apfs_builder::BLOCK + 184, 0);
        apfs_builder::Builder::seal(image.data() + block * apfs_builder::BLOCK);
    }
    auto archive = open_bytes(relic::Kind::Apfs, image);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().display(), "unsupported: APFS: container holds no volume");
}

}  // namespace
