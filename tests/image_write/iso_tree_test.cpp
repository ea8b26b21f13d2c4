// The ISO node tree, both name sets, the Rock Ridge entries and the descriptor text fields, checked on
// trees built from plain facts (no files needed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arkiv/backend/iso/rock_ridge.hpp"
#include "arkiv/backend/iso/tree.hpp"
#include "arkiv/backend/iso/write.hpp"
#include "relic/iso/iso.hpp"

namespace iso = arkiv::backend::iso;

namespace {

constexpr arkiv::Timestamp START{1700000000, 0};

iso::NodeFacts file(std::string_view path, uint64_t size = 1) {
    iso::NodeFacts f;
    f.path = path;
    f.mode = 0100644;
    f.modified = arkiv::Timestamp{1600000000, 0};
    f.source = "/nonexistent";
    f.size = size;
    return f;
}

iso::NodeFacts folder(std::string_view path, uint32_t mode = 040700) {
    iso::NodeFacts f;
    f.path = path;
    f.is_folder = true;
    f.mode = mode;
    f.modified = arkiv::Timestamp{1500000000, 0};
    return f;
}

iso::NodeFacts symlink_to(std::string_view path, std::string target) {
    iso::NodeFacts f;
    f.path = path;
    f.mode = 0120777;
    f.link_target = std::move(target);
    return f;
}

std::vector<iso::Node> tree(const std::vector<iso::NodeFacts>& facts) {
    iso::TreeBuilder builder(START);
    for (const auto& f : facts) builder.add(f);
    return std::move(builder).finish();
}

const iso::Node& named(const std::vector<iso::Node>& nodes, std::string_view name) {
    for (const auto& n : nodes)
        if (n.name == name) return n;
    ADD_FAILURE() << "no node " << name;
    return nodes[0];
}

std::string joliet(const iso::Node& n) {
    return relic::decode_utf16be(std::span(reinterpret_cast<const uint8_t*>(n.joliet_name.data()), n.joliet_name.size()));
}

}  // namespace

TEST(IsoTree, ImpliedFoldersSerialsAndTakeOver) {
    auto nodes = tree({file("docs/readme.txt"), file("a/./b/../c"), folder("docs", 040711)});
    ASSERT_EQ(nodes.size(), 6u);  // root, docs, readme.txt, a, b, c
    EXPECT_EQ(nodes[0].serial, 1u);
    EXPECT_EQ(nodes[0].mode, iso::FOLDER_MODE);
    const auto& docs = named(nodes, "docs");
    // Created on the way with serial 2; the later folder item only gives it its mode and time.
    EXPECT_EQ(docs.serial, 2u);
    EXPECT_EQ(docs.mode, 040711u);
    EXPECT_EQ(docs.modified->seconds, 1500000000);
    EXPECT_EQ(named(nodes, "readme.txt").serial, 3u);
    // "." and ".." are dropped, not resolved: c lies in a/b.
    const auto& c = named(nodes, "c");
    EXPECT_EQ(nodes[c.parent].name, "b");
    EXPECT_EQ(nodes[nodes[c.parent].parent].name, "a");
    EXPECT_EQ(named(nodes, "a").modified->seconds, START.seconds);
}

TEST(IsoTree, ChildrenInByteOrder) {
    auto nodes = tree({file("a.b"), file("a"), file("B")});
    std::vector<std::string> order;
    for (uint32_t i : nodes[0].children) order.push_back(nodes[i].name);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a.b"}));

    // Past 20 children the general stable sort must give the same order.
    std::vector<std::string> names;
    for (int i = 29; i >= 0; --i) names.push_back("f" + std::to_string(i));
    std::vector<iso::NodeFacts> facts;
    for (const auto& n : names) facts.push_back(file(n));
    nodes = tree(facts);
    std::vector<std::string> sorted_names;
    for (uint32_t i : nodes[0].children) sorted_names.push_back(nodes[i].name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(sorted_names, names);
}

TEST(IsoNames, PrimaryAndJolietNames) {
    struct Case {
        std::vector<iso::NodeFacts> facts;
        std::vector<std::pair<std::string, std::string>> iso;  // node name, ISO name
    };
    const std::vector<Case> cases = {
        {{file("averyveryverylongname.markdown"), folder("my.dir"), file(".profile"), file("notes")},
         {{"averyveryverylongname.markdown", "AVERYVER.MAR;1"}, {"my.dir", "MY_DIR"}, {".profile", "_PROFILE;1"},
          {"notes", "NOTES;1"}}},
        {{file("readme.txt"), file("README.TXT")}, {{"README.TXT", "README.TXT;1"}, {"readme.txt", "README_1.TXT;1"}}},
        {{file("abcdefghij.txt"), file("abcdefghik.txt")},
         {{"abcdefghij.txt", "ABCDEFGH.TXT;1"}, {"abcdefghik.txt", "ABCDEF_1.TXT;1"}}},
        {{file("a b\xC3\xA9.t x"), folder("x.y.z")}, {{"a b\xC3\xA9.t x", "A_B__.T_X;1"}, {"x.y.z", "X_Y_Z"}}},
    };
    for (const auto& c : cases) {
        auto nodes = tree(c.facts);
        for (const auto& [name, expected] : c.iso) EXPECT_EQ(named(nodes, name).iso_name, expected) << name;
    }

    // Joliet names keep their case, so these two do not clash there.
    auto nodes = tree({file("readme.txt"), file("README.TXT")});
    EXPECT_EQ(joliet(named(nodes, "readme.txt")), "readme.txt;1");
    EXPECT_EQ(joliet(named(nodes, "README.TXT")), "README.TXT;1");
}

TEST(IsoNames, ElevenClashesReachSuffixTen) {
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) names.push_back("abcdefgh" + std::string(1, char('a' + i)) + ".txt");
    std::vector<iso::NodeFacts> facts;
    for (const auto& n : names) facts.push_back(file(n));
    auto nodes = tree(facts);
    EXPECT_EQ(named(nodes, names[0]).iso_name, "ABCDEFGH.TXT;1");
    EXPECT_EQ(named(nodes, names[1]).iso_name, "ABCDEF_1.TXT;1");
    EXPECT_EQ(named(nodes, names[9]).iso_name, "ABCDEF_9.TXT;1");
    EXPECT_EQ(named(nodes, names[10]).iso_name, "ABCDE_10.TXT;1");
}

TEST(IsoNames, JolietLimitsClashesAndForbiddenCharacters) {
    const std::string long_a = std::string(70, 'a');
    const std::string long_b = std::string(62, 'a') + "b";
    auto nodes = tree({file(long_a), file(long_b), folder(std::string(70, 'd')), file("what?.txt"), file("what_.txt"),
                       file("a*b:c;d")});
    EXPECT_EQ(joliet(named(nodes, long_a)), std::string(62, 'a') + ";1");
    // Same first 62 units: the second gets "~1" within the 62.
    EXPECT_EQ(joliet(named(nodes, long_b)), std::string(60, 'a') + "~1;1");
    EXPECT_EQ(joliet(named(nodes, std::string(70, 'd'))), std::string(64, 'd'));
    // Forbidden characters become "_" before the clash test, so "what?" (first in byte order) and
    // "what_" clash.
    EXPECT_EQ(joliet(named(nodes, "what?.txt")), "what_.txt;1");
    EXPECT_EQ(joliet(named(nodes, "what_.txt")), "what_.txt~1;1");
    EXPECT_EQ(joliet(named(nodes, "a*b:c;d")), "a_b_c_d;1");

    // A character beyond U+FFFF that would straddle the 62-unit limit is left out whole.
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    const std::string name = std::string(61, 'x') + emoji;
    nodes = tree({file(name)});
    const std::string& raw = named(nodes, name).joliet_name;
    EXPECT_EQ(raw.size(), 2u * (61 + 2));
    EXPECT_EQ(joliet(named(nodes, name)), std::string(61, 'x') + ";1");
}

TEST(IsoRockRidge, NameAndLinkSplits) {
    auto entries_of = [](const std::vector<iso::Node>& nodes, std::string_view name) {
        return iso::node_entries(named(nodes, name));
    };
    const std::string n300(300, 'n'), n240(240, 'm');
    auto nodes = tree({file(n300), file(n240), symlink_to("abs", "/usr/lib"), symlink_to("up", "../x"), symlink_to("dbl", "a//b"),
                       symlink_to("dot", "./y")});
    auto e = entries_of(nodes, n300);  // PX, TF, NM, NM
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[2].size(), 5u + 240);
    EXPECT_EQ(e[2][4], 0x01);
    EXPECT_EQ(e[3].size(), 5u + 60);
    EXPECT_EQ(e[3][4], 0);
    e = entries_of(nodes, n240);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2][4], 0);

    // SL bodies: flags, then components of flags, length, content.
    auto sl_body = [&](std::string_view name) {
        auto all = entries_of(nodes, name);
        EXPECT_EQ(std::string(all.back().begin(), all.back().begin() + 2), "SL");
        return std::vector<uint8_t>(all.back().begin() + 4, all.back().end());
    };
    EXPECT_EQ(sl_body("abs"), (std::vector<uint8_t>{0, 0x08, 0, 0, 3, 'u', 's', 'r', 0, 3, 'l', 'i', 'b'}));
    EXPECT_EQ(sl_body("up"), (std::vector<uint8_t>{0, 0x04, 0, 0, 1, 'x'}));
    EXPECT_EQ(sl_body("dbl"), (std::vector<uint8_t>{0, 0, 1, 'a', 0, 1, 'b'}));
    EXPECT_EQ(sl_body("dot"), (std::vector<uint8_t>{0, 0x02, 0, 0, 1, 'y'}));

    // A 300-byte component is cut into 240 + 60, and the two do not fit one entry.
    nodes = tree({symlink_to("long", std::string(300, 't'))});
    e = entries_of(nodes, "long");
    ASSERT_EQ(e.size(), 4u);  // PX, NM, SL, SL
    EXPECT_EQ(e[2][4], 0x01);   // the component list continues
    EXPECT_EQ(e[2][5], 0x01);   // the name piece continues
    EXPECT_EQ(e[2][6], 240);
    EXPECT_EQ(e[3][4], 0);
    EXPECT_EQ(e[3][6], 60);
}

TEST(IsoRockRidge, EntriesSpillToTheContinuationArea) {
    // A 150-byte name with a 14-byte ISO name: 254 - 33 - 15 = 206 bytes of room; PX 44 + TF 12 +
    // NM 155 = 211.
    auto nodes = tree({file("abcdefgh.txt" + std::string(138, 'z'))});
    auto spills = iso::rock_ridge_entries(nodes);
    const iso::Node& big = nodes[1];
    ASSERT_EQ(big.iso_name, "ABCDEFGH.TXT;1");
    ASSERT_EQ(spills.size(), 1u);
    EXPECT_TRUE(big.continued);
    EXPECT_EQ(big.system_use.size(), 56u);  // PX and TF stay beside the 28-byte CE
    EXPECT_EQ(spills[0].bytes.size(), 155u);
    EXPECT_EQ(std::string(spills[0].bytes.begin(), spills[0].bytes.begin() + 2), "NM");

    nodes = tree({file("short")});
    EXPECT_TRUE(iso::rock_ridge_entries(nodes).empty());
    EXPECT_FALSE(nodes[1].continued);
    EXPECT_EQ(nodes[1].system_use.size(), 44u + 12 + 10);
}

TEST(IsoDescriptor, JolietTextFields) {
    std::vector<uint8_t> field(33, 0xAA);
    iso::ucs2_field(field, "");
    for (size_t i = 0; i < 32; i += 2) {
        EXPECT_EQ(field[i], 0x00);
        EXPECT_EQ(field[i + 1], 0x20);
    }
    EXPECT_EQ(field[32], 0xAA);  // an odd last byte keeps what it held

    std::vector<uint8_t> label(32, 0);
    iso::ucs2_field(label, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(relic::decode_utf16be(label), "ABCDEFGHIJKLMNOP");

    // A character beyond U+FFFF whose high surrogate would be the last unit is left out whole.
    std::vector<uint8_t> small(8, 0);
    iso::ucs2_field(small, "abc\xF0\x9F\x98\x80");
    EXPECT_EQ(small, (std::vector<uint8_t>{0, 'a', 0, 'b', 0, 'c', 0x00, 0x20}));
    iso::ucs2_field(small, "ab\xF0\x9F\x98\x80");
    EXPECT_EQ(small, (std::vector<uint8_t>{0, 'a', 0, 'b', 0xD8, 0x3D, 0xDE, 0x00}));
}

TEST(IsoDescriptor, VolumeLabels) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/out/backup 2024.iso", "BACKUP_2024"},
        {"/out/\xC3\xA9\xC3\xA8.iso", "ARCHIVE"},
        {"/out/.iso", "_ISO"},
        {"/out/" + std::string(40, 'q') + ".iso", std::string(32, 'Q')},
        {"/out/x.tar.iso", "X_TAR"},
        {"", "ARCHIVE"},
        {"/", "ARCHIVE"},
        {"/out/..", "ARCHIVE"},
        {"/out/bad\xFF.iso", "ARCHIVE"},
        {"/out/caf\xC3\xA9/", "CAF_"},
    };
    for (const auto& [path, label] : cases) EXPECT_EQ(iso::volume_label(path), label) << path;
}
