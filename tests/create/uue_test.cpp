// Uuencoded files made by creation, each section decoded by GNU uudecode.
#include <gtest/gtest.h>

#include "arkiv/backend/uue/create.hpp"
#include "arkiv/create/create.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::CreateOptions;
using arkiv::Format;

namespace {

using testkit::quoted;

// An error while gathering comes back in the same Result as one while writing, so a test checks a
// single value for both steps.
arkiv::Result<arkiv::CreateSummary> create_uue(const fs::path& out, const std::vector<fs::path>& sources,
                                               std::optional<uint64_t> volume_size = std::nullopt) {
    auto gathered = arkiv::create::gather_inputs(sources);
    if (!gathered) return std::unexpected(gathered.error());
    CreateOptions o;
    o.format = uint8_t(Format::Uue);
    o.volume_size = volume_size;
    return arkiv::create::create_archive(out, gathered->items, o, arkiv::OpContext::create());
}

std::string text_of(const fs::path& p) {
    auto b = testkit::read_file(p);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(CreateUue, EachSectionDecodes) {
    TESTKIT_REQUIRE_TOOL("uudecode");
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    // The sizes sit around the 45 bytes of a full line: none, one, exactly a line, one byte more,
    // and a large file of many lines.
    const std::vector<size_t> sizes = {0, 1, 45, 46, 1048576};
    for (size_t n : sizes) testkit::write_file(src / ("f" + std::to_string(n)), testkit::random_bytes(n, n + 1));
    // Mode 7 must appear as 007 in the begin line, which shows the padding to three digits.
    fs::permissions(src / "f1", fs::perms(07));
    auto made = create_uue(dir / "out.uue", {src}, 1000);  // a volume size changes nothing
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->entries, sizes.size());
    EXPECT_EQ(made->paths, std::vector<fs::path>{dir / "out.uue"});
    EXPECT_EQ(made->size, fs::file_size(dir / "out.uue"));
    // This has to run before the loop below adds section and decoded to the same folder.
    EXPECT_EQ(create_test::names_in(dir.path()), (std::vector<std::string>{"out.uue", "src"}));

    // Sections in item order (names in byte order), one after the other.
    const std::string all = text_of(dir / "out.uue");
    std::vector<std::string> sections;
    for (size_t at = 0; at < all.size();) {
        // The terminator cannot occur inside encoded data, whose alphabet has no lower-case
        // letters. Leftover bytes without a terminator fail the assertion, so the sections
        // together cover the whole file.
        const size_t end = all.find("\nend\n", at);
        ASSERT_NE(end, std::string::npos);
        sections.push_back(all.substr(at, end + 5 - at));
        at = end + 5;
    }
    const std::vector<std::string> order = {"f0", "f1", "f1048576", "f45", "f46"};
    ASSERT_EQ(sections.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const std::string mode = order[i] == "f1" ? "007" : "644";
        EXPECT_EQ(sections[i].rfind("begin " + mode + " src/" + order[i] + "\n", 0), 0u) << sections[i].substr(0, 40);
        testkit::write_file(dir / "section", sections[i]);
        auto r = testkit::run("uudecode -o " + quoted(dir / "decoded") + " " + quoted(dir / "section"));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(testkit::read_file(dir / "decoded") == testkit::read_file(src / order[i]));
    }
    EXPECT_EQ(sections[0], "begin 644 src/f0\n`\nend\n");
}

// A line starts with its byte count plus 32: # for 3, ! for 1, M for 45. Six-bit groups also get
// 32 added, except that zero becomes a grave accent: 'A' is 0x41, split into 16, 16, 0 and 0,
// which gives 00 and two grave accents. Empty input yields no line, so the zero-length line that
// closes a section does not come from encode_lines.
TEST(CreateUue, LineForms) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::string lines;
    } cases[] = {
        {"three zeros are grave accents", {0, 0, 0}, "#````\n"},
        {"one byte fills its group with zeros", {'A'}, "!00``\n"},
        {"45 bytes make one full line", std::vector<uint8_t>(45, 0xFF), "M" + std::string(60, '_') + "\n"},
        {"46 bytes add a one-byte line", std::vector<uint8_t>(46, 0xFF),
         "M" + std::string(60, '_') + "\n!_P``\n"},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        arkiv::backend::uue::encode_lines(c.data, out);
        EXPECT_EQ(out, c.lines);
    }
}

TEST(CreateUue, NamesAndFoldersOnly) {
    testkit::TempDir dir;
    fs::create_directories(dir / "only" / "folders");
    auto made = create_uue(dir / "empty.uue", {dir / "only"});
    ASSERT_TRUE(made) << made.error().display();
    // Folders get no section and are not counted, so a tree without files makes an empty output
    // file.
    EXPECT_EQ(made->entries, 0u);
    EXPECT_EQ(fs::file_size(dir / "empty.uue"), 0u);

    // A line break in a name cannot start lines of its own.
    testkit::write_file(dir / "bad\nend\nbegin 644 x", std::string("z"));
    made = create_uue(dir / "named.uue", {dir / "bad\nend\nbegin 644 x"});
    ASSERT_TRUE(made) << made.error().display();
    // Both line breaks become underscores. The byte z is 0x7A, split into 30 and 32, hence > and @
    // before the two grave accents of padding.
    EXPECT_EQ(text_of(dir / "named.uue"), "begin 644 bad_end_begin 644 x\n!>@``\n`\nend\n");
}
