/*
 * Checks the CHM and Help 2 reader against a real file and against small containers written here.
 * chmcmd builds the real one, 7zz supplies the expected listing and extract_chmLib the expected
 * content; two damage tests patch copies of it. write_container makes files with stored items
 * only, whose field offsets the malformed-header cases rely on. Several tests cast to ChmArchive
 * to look at sections and locators, which the common archive interface does not show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "relic/chm/chm.hpp"
#include "relic/listing.hpp"

namespace {

namespace fs = std::filesystem;
using relic::Error;
using relic::Kind;
using testkit::sh_quote;

using testkit::bytes_of;

// A help project with pages large enough for several LZX frames and reset points, in a subfolder.
fs::path make_chm(const testkit::TempDir& tmp) {
    const fs::path proj = tmp / "proj";
    fs::create_directories(proj / "html" / "sub");
    std::string files;
    for (int i = 0; i < 3; ++i) {
        const auto page = "html/p" + std::to_string(i) + ".htm";
        // The pages hold 120000, 150000 and 180000 bytes of text from different seeds, enough for
        // a reset table of more than four entries, which a later check needs.
        auto text = testkit::text_bytes(120000 + 30000 * size_t(i), uint64_t(i) + 1);
        std::string body = "<html><body>" + std::string(text.begin(), text.end()) + "</body></html>";
        testkit::write_file(proj / page, body);
        files += page + "\n";
    }
    testkit::write_file(proj / "html" / "sub" / "s.htm", std::string("<html><body>small</body></html>"));
    files += "html/sub/s.htm\n";
    // Paths in the project file are relative, so chmcmd has to run inside proj, and out.chm lands
    // there as well.
    testkit::write_file(proj / "p.hhp", "[OPTIONS]\nCompiled file=out.chm\nDefault topic=html/p0.htm\nTitle=T\n\n[FILES]\n" + files);
    auto made = testkit::run("cd " + sh_quote(proj.string()) + " && chmcmd p.hhp");
    EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
    return proj / "out.chm";
}

// 7zz's listing: path to size, "D" for folders (names without spaces).
std::map<std::string, std::string> seven_zip_listing(const fs::path& archive) {
    auto listed = testkit::run("7zz l " + sh_quote(archive.string()));
    EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    std::map<std::string, std::string> out;
    std::istringstream lines(listed.out);
    std::string line;
    // The table rows lie between the first and the second dashed rule; what comes before is the
    // heading and what comes after is the totals.
    int separators = 0;
    while (std::getline(lines, line)) {
        if (line.starts_with("----------")) {
            ++separators;
            continue;
        }
        if (separators != 1) continue;
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // Keeps the index f.size() - 3 below from wrapping around on short rows.
        if (f.size() < 3) continue;
        // Fields are counted from the end, so a row without a date still works: the name is last,
        // the size before it, the attributes third from the end.
        out[f.back()] = f[f.size() - 3][0] == 'D' ? "D" : f[f.size() - 2];
    }
    return out;
}

// Uses the same form as seven_zip_listing so that the two maps compare directly. An entry without
// a size counts as 0. Entries with equal names merge into one, so a check for duplicates has to
// count entries() itself.
std::map<std::string, std::string> our_listing(relic::Archive& a) {
    std::map<std::string, std::string> out;
    for (const auto& e : a.entries()) out[e.name] = e.is_dir ? "D" : std::to_string(e.size.value_or(0));
    return out;
}

TEST(ChmArchive, ChmcmdOutputListsLike7zzAndExtractsLikeChmLib) {
    TESTKIT_REQUIRE_TOOL("chmcmd");
    TESTKIT_REQUIRE_TOOL("extract_chmLib");
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    const fs::path chm = make_chm(tmp);
    const fs::path out = tmp / "out";
    auto unpacked = testkit::run("extract_chmLib " + sh_quote(chm.string()) + " " + sh_quote(out.string()));
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.out << unpacked.err;
    auto opened = reading::open_bytes(Kind::Chm, testkit::read_file(chm));
    ASSERT_TRUE(opened) << opened.error().display();
    auto& a = **opened;
    EXPECT_EQ(a.info().format_name, "Chm");
    EXPECT_TRUE(a.info().solid);
    EXPECT_EQ(our_listing(a), seven_zip_listing(chm));
    reading::expect_matches_tree(a, out);
    // The compressed section as the reader set it up, and an item past the first reset span.
    auto& chm_archive = dynamic_cast<relic::chm::ChmArchive&>(a);
    // Section 0 holds items stored as they are, section 1 the LZX-compressed ones.
    ASSERT_EQ(chm_archive.sections().size(), 2u);
    const auto& section = chm_archive.sections()[1];
    EXPECT_TRUE(section.usable);
    EXPECT_EQ(section.method, "LZX:" + std::to_string(section.window_bits));
    EXPECT_GT(section.reset_table->size(), 4u);
    // Starting at the entry count means "none found", which the ASSERT_LT after the loop catches.
    size_t far_item = a.entries().size();
    for (size_t i = 0; i < a.entries().size(); ++i) {
        const auto& loc = chm_archive.locators()[i];
        // Looks for an item that starts beyond the first reset span, where decoding need not begin
        // at the start of the section. Locators are optional, so they are tested before use, and
        // the last match is kept.
        if (loc && loc->section == 1 && loc->offset > section.reset_interval * relic::chm::FRAME) far_item = i;
    }
    ASSERT_LT(far_item, a.entries().size());
    // Decoding can only restart at a frame boundary, and for this item the restart must be later
    // than the section's beginning.
    EXPECT_EQ(relic::chm::restart_point(section, chm_archive.locators()[far_item]->offset) % relic::chm::FRAME, 0u);
    EXPECT_GT(relic::chm::restart_point(section, chm_archive.locators()[far_item]->offset), 0u);

    // A batch over everything in reverse order decodes the section forward once and matches too.
    class Collect final : public relic::BatchSink {
    public:
        codecs::io::IoResult<relic::WriterBox> open_writer(size_t index) override {
            // The writer keeps a reference into got. That works because references to std::map
            // elements stay valid while other items are inserted.
            return relic::WriterBox(std::make_unique<Into>(got[index]));
        }
        void finish_item(size_t index, const relic::Result<uint64_t>& r) override {
            // Errors are collected with their index, so one failing item does not hide the results
            // of the others.
            if (!r) errors.push_back(std::to_string(index) + ": " + r.error().display());
        }
        bool should_continue(uint64_t) override { return true; }
        std::map<size_t, std::vector<uint8_t>> got;
        std::vector<std::string> errors;

    private:
        struct Into final : codecs::io::Writer {
            // Holds a reference, so the sink must outlive the writers it hands out.
            explicit Into(std::vector<uint8_t>& v) : v(v) {}
            codecs::io::IoResult<void> write(std::span<const uint8_t> d) override {
                v.insert(v.end(), d.begin(), d.end());
                return {};
            }
            std::vector<uint8_t>& v;
        };
    } sink;
    std::vector<size_t> all;
    // The condition compares first and then decrements, so the body sees size - 1 down to 0 and
    // the unsigned index ends the loop before it can wrap.
    for (size_t i = a.entries().size(); i-- > 0;) all.push_back(i);
    ASSERT_TRUE(a.extract_batch(all, std::nullopt, sink));
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(sink.errors.empty()) << sink.errors.front();
    for (size_t i = 0; i < a.entries().size(); ++i) {
        if (!a.entries()[i].is_dir) {
            EXPECT_EQ(sink.got[i], testkit::read_file(out / a.entries()[i].name)) << a.entries()[i].name;
        }
    }
}

TEST(ChmArchive, DamagedControlDataAndResetTable) {
    TESTKIT_REQUIRE_TOOL("chmcmd");
    testkit::TempDir tmp;
    // Kept unchanged; each block below patches its own copy, so offsets found in the original fit
    // the copy.
    const auto original = testkit::read_file(make_chm(tmp));
    // Returns the offset of the first occurrence of text, for locating a structure by its
    // signature.
    auto find = [&](const char* text) {
        const std::string t(text);
        auto it = std::search(original.begin(), original.end(), t.begin(), t.end());
        EXPECT_NE(it, original.end()) << text;
        return size_t(it - original.begin());
    };
    auto first_compressed = [](relic::Archive& a) {
        auto& chm = dynamic_cast<relic::chm::ChmArchive&>(a);
        // Returns the index of the first item in the compressed section, or the entry count if
        // there is none.
        for (size_t i = 0; i < a.entries().size(); ++i)
            if (chm.locators()[i] && chm.locators()[i]->section == 1) return i;
        return a.entries().size();
    };
    // LZX version 4: the section's items list with the section's error and cannot be extracted.
    {
        auto image = original;
        // The version is the 32-bit field right behind the 4-byte "LZXC" signature.
        codecs::set_le32(&image[find("LZXC") + 4], 4);
        auto opened = reading::open_bytes(Kind::Chm, image);
        ASSERT_TRUE(opened) << opened.error().display();
        auto& a = **opened;
        const size_t item = first_compressed(a);
        ASSERT_LT(item, a.entries().size());
        // Bad control data does not stop the archive from opening. The section's name and its
        // error together become the method text, which the extraction error then repeats.
        EXPECT_EQ(a.entries()[item].method, "MSCompressed: unsupported: CHM LZX version 4");
        auto got = reading::extract(a, item);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), "unsupported: CHM section method MSCompressed: unsupported: CHM LZX version 4");
    }
    // A reset table whose second frame claims more than 1 MiB of input.
    {
        auto image = original;
        auto opened = reading::open_bytes(Kind::Chm, image);
        ASSERT_TRUE(opened);
        auto& chm = dynamic_cast<relic::chm::ChmArchive&>(**opened);
        // A reference into the archive held by opened, which stays alive while the patched image
        // is opened beside it.
        const auto& table = *chm.sections()[1].reset_table;
        ASSERT_GT(table.size(), 2u);
        // The table's entries sit 40 bytes into the item; find them by their values.
        std::vector<uint8_t> pattern;
        // Three consecutive 64-bit values make a 24-byte pattern, specific enough to locate the
        // table by its content.
        for (size_t i = 0; i < 3; ++i) codecs::put_le64(pattern, table[i]);
        auto at = std::search(image.begin(), image.end(), pattern.begin(), pattern.end());
        ASSERT_NE(at, image.end());
        // Byte 16 is where the third entry starts. The second frame runs from table[1] to
        // table[2], so placing the third entry 2 MiB after table[1] makes that frame claim 2097152
        // bytes.
        codecs::set_le64(&*(at + 16), table[1] + (2u << 20));
        auto damaged = reading::open_bytes(Kind::Chm, image);
        ASSERT_TRUE(damaged);
        const size_t item = first_compressed(**damaged);
        std::vector<size_t> all(1, item);
        bool failed = false;
        // Items that do not need the damaged frame may still extract, so the test asks for at
        // least one failure and for the same text from each one.
        for (size_t i = 0; i < (*damaged)->entries().size(); ++i) {
            auto got = reading::extract(**damaged, i);
            if (!got) {
                EXPECT_EQ(got.error().text(), "bad CHM reset table");
                failed = true;
            }
        }
        EXPECT_TRUE(failed);
    }
}

// A container of section-0 items only, written by the test: CHM (ITSF/ITSP/PMGL) or Help 2
// (ITOLITLS/IFCM/AOLL) at an offset, holding the given directory names and item bytes. It fills
// only the fields this reader uses, so 7zz does not take it (it wants the full headers).
struct Item {
    std::string name;
    std::vector<uint8_t> data;
    uint64_t section = 0;
};

// Writes a number as 7-bit groups, the highest first, with the top bit set on all but the last
// byte. For example 300 = 2 * 128 + 44 becomes 0x82 0x2C. Zero still takes one byte because the
// loop body runs before its test, and ten groups hold 70 bits, enough for any 64-bit value.
void put_number(std::vector<uint8_t>& out, uint64_t v) {
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n-- > 0) out.push_back(uint8_t(groups[n] | (n ? 0x80 : 0)));
}

// Lays out a prefix of at bytes, the file header, a directory header with a single listing chunk,
// and the item bytes. Offsets in the header count from the start of the container and leave the
// prefix out. All directory entries must fit into the one 4096-byte chunk together with its own
// header.
std::vector<uint8_t> write_container(const std::vector<Item>& items, bool help2, size_t at = 0) {
    const size_t chunk_size = 4096;
    const size_t header = help2 ? 48 : 20;
    std::vector<uint8_t> chunk(header);
    std::vector<uint8_t> content;
    for (const auto& it : items) {
        put_number(chunk, it.name.size());
        chunk.insert(chunk.end(), it.name.begin(), it.name.end());
        put_number(chunk, it.section);
        // The offset is the content size so far, so it has to be written before this item's bytes
        // are appended.
        put_number(chunk, content.size());
        put_number(chunk, it.data.size());
        content.insert(content.end(), it.data.begin(), it.data.end());
    }
    // Must be computed before the resize, while chunk.size() still tells how much is in use. The
    // reader finds the end of the entries from this number.
    const uint32_t free_space = uint32_t(chunk_size - chunk.size());
    chunk.resize(chunk_size);
    std::memcpy(chunk.data(), help2 ? "AOLL" : "PMGL", 4);
    codecs::set_le32(&chunk[4], free_space);
    std::vector<uint8_t> dir(help2 ? 32 : 84);
    std::memcpy(dir.data(), help2 ? "IFCM" : "ITSP", 4);
    codecs::set_le32(&dir[4], 1);
    if (help2) {
        // The chunk size sits at byte 8 in the Help 2 directory header but at byte 16 in the CHM
        // one, where byte 8 holds the header's own length of 84.
        codecs::set_le32(&dir[8], chunk_size);
    } else {
        codecs::set_le32(&dir[8], 84);
        codecs::set_le32(&dir[16], chunk_size);
    }
    dir.insert(dir.end(), chunk.begin(), chunk.end());
    std::vector<uint8_t> out(at, 'x');
    std::vector<uint8_t> head(help2 ? 352 : 96);
    if (help2) {
        std::memcpy(head.data(), "ITOLITLS", 8);
        codecs::set_le32(&head[8], 1);
        codecs::set_le32(&head[12], 40);
        codecs::set_le32(&head[16], 5);
        // Directory offset and length; the start of the content follows at byte 336.
        codecs::set_le64(&head[56], head.size());
        codecs::set_le64(&head[64], dir.size());
        std::memcpy(&head[272], "CAOL", 4);
        codecs::set_le32(&head[280], 80);
        std::memcpy(&head[320], "ITSF", 4);
        codecs::set_le64(&head[336], head.size() + dir.size());
    } else {
        std::memcpy(head.data(), "ITSF", 4);
        codecs::set_le32(&head[4], 3);
        codecs::set_le32(&head[8], 96);
        // The CHM header keeps the same three values side by side: directory offset, directory
        // length and start of content.
        codecs::set_le64(&head[72], head.size());
        codecs::set_le64(&head[80], dir.size());
        codecs::set_le64(&head[88], head.size() + dir.size());
    }
    // The order has to match the offsets above, which were summed from the sizes of head and dir.
    for (auto* part : {&head, &dir, &content}) out.insert(out.end(), part->begin(), part->end());
    return out;
}

// Builds the item that names the sections: two bytes left at zero, the count, then for each name
// its length in UTF-16 units, the units and a zero that the length does not count.
std::vector<uint8_t> name_list(const std::vector<std::u16string>& names) {
    std::vector<uint8_t> out(4);
    codecs::set_le16(&out[2], uint16_t(names.size()));
    for (const auto& n : names) {
        codecs::put_le16(out, uint16_t(n.size()));
        for (char16_t u : n) codecs::put_le16(out, u);
        codecs::put_le16(out, 0);
    }
    return out;
}

TEST(ChmArchive, DirectoryNamesAndSectionNames) {
    // Only names starting with a slash end up in the listing; "/" itself adds nothing, and the
    // "::" and "#" names stay out. No item names the folders deep and deep/er, so the reader has
    // to add them.
    const std::vector<Item> items{
        {"/", {}},
        {"/html/", {}},
        {"/html/a.htm", bytes_of("page a")},
        {"/deep/er/b.htm", bytes_of("page b")},
        {"::DataSpace/NameList", name_list({u"Uncompressed", std::u16string(u"Bad\xD800X")})},
        {"#SYSTEM", bytes_of("not listed")},
    };
    auto opened = reading::open_bytes(Kind::Chm, write_container(items, false));
    ASSERT_TRUE(opened) << opened.error().display();
    auto& a = **opened;
    EXPECT_EQ(our_listing(a), (std::map<std::string, std::string>{
                                  {"html", "D"}, {"html/a.htm", "6"}, {"deep", "D"}, {"deep/er", "D"}, {"deep/er/b.htm", "6"}}));
    EXPECT_EQ(a.entries().size(), 5u);  // one "html" folder only
    auto& chm = dynamic_cast<relic::chm::ChmArchive&>(a);
    ASSERT_EQ(chm.sections().size(), 2u);
    // The unpaired surrogate turns into U+FFFD. No item supplies the content of this second
    // section, so its error joins the method text, yet the stored items still extract.
    EXPECT_EQ(chm.sections()[1].method, "Bad\xEF\xBF\xBDX: corrupt data: CHM section content missing");
    for (size_t i = 0; i < a.entries().size(); ++i) {
        if (a.entries()[i].name == "html/a.htm") {
            EXPECT_EQ(reading::extract(a, i), bytes_of("page a"));
        }
    }

    // An empty name list leaves the one stored section: not solid.
    auto plain = reading::open_bytes(Kind::Chm, write_container({{"/a", bytes_of("x")}, {"::DataSpace/NameList", name_list({})}}, false));
    ASSERT_TRUE(plain);
    // With an empty name list no compressed section exists, so nothing is shared between items.
    EXPECT_FALSE((*plain)->info().solid);
    EXPECT_EQ((*plain)->entries()[0].method, "Stored");
}

TEST(ChmArchive, Help2ContainerAfterAPrefix) {
    const std::vector<Item> items{{"/x/one.htm", bytes_of("one")}, {"/two.htm", testkit::text_bytes(5000, 3)}};
    // The 1024 bytes in front test that the header is searched for and that its offsets are
    // counted from where it was found.
    const auto image = write_container(items, true, 1024);
    auto opened = reading::open_bytes(Kind::Hxs, image);
    ASSERT_TRUE(opened) << opened.error().display();
    auto& a = **opened;
    EXPECT_EQ(a.info().format_name, "Hxs");
    EXPECT_EQ(our_listing(a), (std::map<std::string, std::string>{{"x", "D"}, {"x/one.htm", "3"}, {"two.htm", "5000"}}));
    for (size_t i = 0; i < a.entries().size(); ++i) {
        if (!a.entries()[i].is_dir) {
            // The comparison yields 0 or 1 and picks the matching item: one.htm is first, two.htm
            // second.
            EXPECT_EQ(reading::extract(a, i), items[a.entries()[i].name == "two.htm"].data);
        }
    }
}

TEST(ChmArchive, MalformedHeaders) {
    auto good = write_container({{"/a", bytes_of("x")}}, false);
    // Returns a copy of the good image with one 32-bit field replaced, so each case differs from a
    // readable file in a single place.
    auto with = [&](size_t at, uint32_t v) {
        auto b = good;
        codecs::set_le32(&b[at], v);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::string text;
    };
    // The file header takes 96 bytes and the directory header 84, so 96 + 4 is the directory's
    // version and 96 + 84 + 4 the free space of the chunk. Byte 80 is the low half of the
    // directory length. The short image ends at byte 80, inside the file header.
    const Case cases[] = {
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 80), "unsupported ITSF header"},
        {"version", with(4, 4), "unsupported ITSF header"},
        {"directory length", with(80, 10), "bad CHM directory"},
        {"directory past the end", with(80, 0x100000), "unexpected end of data"},
        {"ITSP version", with(96 + 4, 2), "bad CHM directory header"},
        {"free space", with(96 + 84 + 4, 1), "bad CHM listing chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = reading::open_bytes(Kind::Chm, c.image);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), c.text);
    }
    EXPECT_EQ(reading::open_bytes(Kind::Hxs, good).error().text(), "Help 2 header not found");
    // Numbers and names inside an entry area.
    std::vector<relic::chm::DirEntry> out;
    std::vector<uint8_t> chunk(64);
    std::memcpy(chunk.data(), "PMGL", 4);
    // 34 free bytes out of 64 end the entry area at byte 30; after the 20-byte chunk header that
    // leaves 10 bytes for entries.
    codecs::set_le32(&chunk[4], 64 - 30);
    // Each of these bytes has its top bit set, so the number does not end within the area.
    for (size_t i = 20; i < 30; ++i) chunk[i] = 0x81;  // a number of ten bytes
    EXPECT_EQ(relic::chm::read_listing_chunks(chunk, 64, "PMGL", 20, out).error().text(), "bad CHM number");
    chunk[20] = 0;  // name length 0
    EXPECT_EQ(relic::chm::read_listing_chunks(chunk, 64, "PMGL", 20, out).error().text(), "bad CHM name length");
    // After the length byte only 9 bytes of the area remain, too few for a name of 20.
    chunk[20] = 20;  // a name longer than the area
    EXPECT_EQ(relic::chm::read_listing_chunks(chunk, 64, "PMGL", 20, out).error().text(), "truncated CHM directory");
}

TEST(ChmArchive, Utf16AndGuids) {
    auto units = [](std::vector<uint16_t> u) {
        std::vector<uint8_t> b;
        for (auto x : u) codecs::put_le16(b, x);
        return b;
    };
    // The zero unit is kept as a character, so the expected string needs an explicit length of 3.
    EXPECT_EQ(relic::utf16le_to_string(units({'a', 0, 'b'})), std::string("a\0b", 3));
    // A surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
    // bytes in UTF-8.
    EXPECT_EQ(relic::utf16le_to_string(units({0xD83D, 0xDE00})), "\xF0\x9F\x98\x80");
    // A high half before an ordinary letter, a low half alone and a high half at the end each
    // become U+FFFD, and the letter in between survives.
    EXPECT_EQ(relic::utf16le_to_string(units({0xD83D, 'x', 0xDC00, 0xD800})), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
    const uint8_t guid[16] = {0x40, 0x89, 0xC2, 0x7F, 0x31, 0x9D, 0xD0, 0x11, 0x9B, 0x27, 0x00, 0xA0, 0xC9, 0x1E, 0x9C, 0x7C};
    // The first three groups are little-endian numbers, so 40 89 C2 7F prints as 7FC28940; the
    // last eight bytes keep their order.
    EXPECT_EQ(relic::chm::format_guid(guid), "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}");
}

}  // namespace
