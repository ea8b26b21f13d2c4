// Header rules, damaged and hostile resource trees, version blocks and unique names, on bytes
// patched from the committed fixture or built here.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../relic/archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "relic/pe/pe.hpp"
#include "relic/unique_name.hpp"
#include "testkit.hpp"

namespace {

std::vector<uint8_t> tiny64() { return testkit::read_file(testkit::repo_fixture("pe/tiny64.exe")); }

uint32_t lfanew(const std::vector<uint8_t>& pe) { return codecs::le32(&pe[60]); }

std::vector<std::string> names_of(relic::Archive& archive) {
    std::vector<std::string> out;
    for (const auto& e : archive.entries()) out.push_back(e.name);
    return out;
}

TEST(PeHeader, Rules) {
    struct Case {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> patch;
        const char* text;  // empty: opens
    };
    const std::vector<Case> cases{
        {"zm", [](auto& pe) { pe[0] = 'Z', pe[1] = 'M'; }, ""},
        {"not mz", [](auto& pe) { pe[0] = 'X'; }, "not a PE executable"},
        {"small", [](auto& pe) { pe.resize(63); }, "file too small for PE"},
        {"lfanew 63", [](auto& pe) { codecs::set_le32(&pe[60], 63); }, "invalid PE e_lfanew"},
        {"lfanew past end", [](auto& pe) { codecs::set_le32(&pe[60], uint32_t(pe.size() - 20)); }, "invalid PE e_lfanew"},
        {"signature", [](auto& pe) { pe[lfanew(pe) + 2] = 1; }, "missing PE signature"},
        {"513 sections", [](auto& pe) { codecs::set_le16(&pe[lfanew(pe) + 6], 513); }, "too many PE sections"},
        {"512 sections", [](auto& pe) {
             pe.resize(pe.size() + 512 * 40, 0);
             codecs::set_le16(&pe[lfanew(pe) + 6], 512);
         }, ""},
        {"table past end", [](auto& pe) { codecs::set_le16(&pe[lfanew(pe) + 6], 400); }, "truncated PE section table"},
        {"optional past end", [](auto& pe) {
             pe.resize(lfanew(pe) + 24 + 100);
             codecs::set_le16(&pe[lfanew(pe) + 20], 0xFFFF);
         }, "truncated PE optional header"},
    };
    for (const auto& c : cases) {
        auto pe = tiny64();
        c.patch(pe);
        auto opened = reading::open_bytes(relic::Kind::Pe, pe);
        if (std::string(c.text).empty()) {
            EXPECT_TRUE(opened) << c.label << ": " << opened.error().display();
        } else {
            ASSERT_FALSE(opened) << c.label;
            EXPECT_EQ(opened.error().text(), c.text) << c.label;
        }
    }
}

TEST(PeSections, NamesSizesAndRepeats) {
    auto pe = tiny64();
    const size_t table = lfanew(pe) + 24 + codecs::le16(&pe[lfanew(pe) + 20]);
    // Row 1 (.rdata) renamed .text, row 2 (.pdata) given an all-zero name, row 3's raw data run
    // past the end of the file.
    std::copy_n(".text\0\0\0", 8, &pe[table + 40]);
    std::fill_n(&pe[table + 80], 8, 0);
    codecs::set_le32(&pe[table + 120 + 8], 0);               // virtual size 0: raw size counts
    codecs::set_le32(&pe[table + 120 + 16], 0x100000);       // raw size
    auto archive = reading::open_bytes(relic::Kind::Pe, pe);
    ASSERT_TRUE(archive) << archive.error().display();
    auto names = names_of(**archive);
    EXPECT_EQ(names[0], ".text");
    EXPECT_EQ(names[1], ".text_1");
    EXPECT_EQ(names[2], "section_2");
    const auto& cut = (*archive)->entries()[3];
    EXPECT_EQ(cut.name, ".xdata");
    // Listed whole, and failing rather than giving the part the file still holds.
    EXPECT_EQ(cut.size, 0x100000u);
    EXPECT_EQ(cut.packed_size, 0x100000u);
    auto read = reading::extract(**archive, 3);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "corrupt data: unexpected end of data");
    EXPECT_EQ((*archive)->entries()[0].packed_size, 0x200u);
}

// The file offset of the resource section's bytes in tiny64.exe.
size_t rsrc_at(const std::vector<uint8_t>& pe) {
    const size_t table = lfanew(pe) + 24 + codecs::le16(&pe[lfanew(pe) + 20]);
    for (size_t i = 0; i < codecs::le16(&pe[lfanew(pe) + 6]); ++i)
        if (std::string(reinterpret_cast<const char*>(&pe[table + 40 * i])) == ".rsrc") return codecs::le32(&pe[table + 40 * i + 20]);
    ADD_FAILURE() << "no .rsrc";
    return 0;
}

TEST(PeResources, DamagedTreeFallsBackToThePlainSection) {
    auto pe = tiny64();
    const size_t at = rsrc_at(pe);
    // The first type row's subdirectory is the root table itself.
    codecs::set_le32(&pe[at + 16 + 4], 0x80000000);
    auto archive = reading::open_bytes(relic::Kind::Pe, pe);
    ASSERT_TRUE(archive) << archive.error().display();
    auto names = names_of(**archive);
    EXPECT_NE(std::find(names.begin(), names.end(), ".rsrc"), names.end());
    for (const auto& n : names) EXPECT_NE(n.rfind(".rsrc/", 0), 0u) << n;
}

// A resource tree of levels tables, each holding rows rows that all point at the next table; the
// last table's rows are data entries. Its paths number rows^levels.
std::vector<uint8_t> shared_tree(uint32_t levels, uint32_t rows) {
    std::vector<uint8_t> b;
    const uint32_t table_size = 16 + 8 * rows;
    const uint32_t data_at = levels * table_size;
    for (uint32_t level = 0; level < levels; ++level) {
        std::vector<uint8_t> table(16, 0);
        codecs::set_le16(&table[14], uint16_t(rows));
        for (uint32_t r = 0; r < rows; ++r) {
            codecs::put_le32(table, r + 1);
            const bool last = level + 1 == levels;
            codecs::put_le32(table, last ? data_at : (0x80000000 | ((level + 1) * table_size)));
        }
        b.insert(b.end(), table.begin(), table.end());
    }
    std::vector<uint8_t> data(16, 0);
    codecs::set_le32(&data[0], 0x1000);
    codecs::set_le32(&data[4], 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(PeResources, SharedTablesStopQuickly) {
    const std::vector<relic::pe::Section> sections{{0x1000, 0x1000, 0x400, 0x1000}};
    const auto started = std::chrono::steady_clock::now();
    auto tree = shared_tree(14, 100);
    EXPECT_LT(tree.size(), 40u * 1024);
    auto walked = relic::pe::walk_resources(tree, sections, 0x2000, 0);
    // Paths number 100^14: a walk that stopped only at its path limit would never end. The bound
    // is far above the limited walk's time on a loaded machine under the sanitizers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().text(), "too many PE resources");

    // A small shared tree is walked in full: 4 x 4 x 4 paths.
    auto small = relic::pe::walk_resources(shared_tree(3, 4), sections, 0x2000, 0);
    ASSERT_TRUE(small) << small.error().display();
    EXPECT_EQ(small->size(), 64u);
    EXPECT_EQ((*small)[0].path, "CURSOR/1/1");
}

TEST(PeResources, NamesOfRows) {
    // One type row named by an offset outside the bytes, one with id 240; each holds one data row.
    std::vector<uint8_t> b(16, 0);
    codecs::set_le16(&b[12], 1);
    codecs::set_le16(&b[14], 1);
    codecs::put_le32(b, 0x80001234);
    codecs::put_le32(b, 0x80000000 | 40);
    codecs::put_le32(b, 240);
    codecs::put_le32(b, 0x80000000 | 40);
    // 32: padding; 40: a name table with one data row.
    b.resize(40, 0);
    std::vector<uint8_t> names(16, 0);
    codecs::set_le16(&names[14], 1);
    codecs::put_le32(names, 7);
    codecs::put_le32(names, 64);
    b.insert(b.end(), names.begin(), names.end());
    std::vector<uint8_t> data(16, 0);
    codecs::set_le32(&data[0], 0x1000);
    codecs::set_le32(&data[4], 8);
    b.insert(b.end(), data.begin(), data.end());
    const std::vector<relic::pe::Section> sections{{0x1000, 0x100, 0x200, 0x200}};
    auto walked = relic::pe::walk_resources(b, sections, 0x400, 77);
    ASSERT_TRUE(walked) << walked.error().display();
    ASSERT_EQ(walked->size(), 2u);
    EXPECT_EQ((*walked)[0].path, "0x80001234/7");
    EXPECT_FALSE((*walked)[0].numeric_type);
    EXPECT_EQ((*walked)[1].path, "240/7");
    EXPECT_EQ((*walked)[1].time, 77u);
    EXPECT_EQ((*walked)[1].offset, 0x200u);

    // Data that lies outside the file fails the walk.
    auto outside = relic::pe::walk_resources(b, sections, 0x201, 0);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().text(), "PE resource outside file");
}

TEST(PeVersion, MalformedBlocksGiveNothing) {
    // VS_VERSION_INFO with a fixed-info value and one child whose length is 0.
    std::vector<uint8_t> block(6, 0);
    for (char c : std::string("VS_VERSION_INFO")) codecs::put_le16(block, uint16_t(c));
    codecs::put_le16(block, 0);
    block.resize(40, 0);
    std::vector<uint8_t> fixed(52, 0);
    codecs::set_le32(&fixed[0], 0xFEEF04BD);
    block.insert(block.end(), fixed.begin(), fixed.end());
    codecs::set_le16(&block[2], 52);
    codecs::set_le16(&block[0], uint16_t(block.size()));
    EXPECT_TRUE(relic::pe::version_text(block));

    auto with_child = block;
    with_child.resize(with_child.size() + 8, 0);  // a child of wLength 0
    codecs::set_le16(&with_child[0], uint16_t(with_child.size()));
    EXPECT_FALSE(relic::pe::version_text(with_child));

    auto bad_signature = block;
    bad_signature[40] ^= 1;
    EXPECT_FALSE(relic::pe::version_text(bad_signature));
    auto short_value = block;
    codecs::set_le16(&short_value[2], 48);
    EXPECT_FALSE(relic::pe::version_text(short_value));
}

TEST(UniqueName, RepeatsGetCountersBeforeTheExtension) {
    relic::NameCounts seen;
    const std::vector<std::pair<std::string, std::string>> cases{
        {".text", ".text"},     {".TEXT", ".TEXT_1"},   {".text", ".text_2"},  {"a/b.ico", "a/b.ico"},
        {"a/B.ico", "a/B_1.ico"}, {"x.y/z", "x.y/z"},   {"x.y/z", "x.y/z_1"},  {"[0]", "[0]"},
        {"[0]", "[0]_1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(relic::unique_name(seen, in), out) << in;
}

}  // namespace
