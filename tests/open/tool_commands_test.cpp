// arkiv-tool's reading commands over a ZIP made by zip.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fmt/format.h>

#include "testkit.hpp"

using testkit::sh_quote;

namespace {

// The arguments go to the shell as they are, so callers quote paths themselves.
testkit::RunResult tool(const std::string& args) {
    return testkit::run(sh_quote(testkit::built("arkiv-tool").string()) + " " + args);
}

// Runs one step past the last character so that the final field is stored too. Empty fields are
// kept: "a\n" split at the newline gives "a" and "".
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

}  // namespace

TEST(ToolCommands, ListCatTestExtract) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    auto content = testkit::text_bytes(5000, 8);
    testkit::write_file(dir / "a.txt", content);
    auto made = testkit::run("cd " + sh_quote(dir.path().string()) +
                             " && zip -q plain.zip a.txt && zip -q -P secret locked.zip a.txt");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string plain = sh_quote((dir / "plain.zip").string());
    const std::string locked = sh_quote((dir / "locked.zip").string());

    auto list = tool("list " + plain);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    auto lines = split(list.out, '\n');
    ASSERT_GE(lines.size(), 2u);
    auto fields = split(lines[0], '\t');
    // A row has 11 tab-separated fields, counted from 0: the index is first, then the kind and the
    // unpacked size, with the checksum at 4 and the name last.
    ASSERT_EQ(fields.size(), 11u) << lines[0];
    EXPECT_EQ(fields[0], "0");
    EXPECT_EQ(fields[1], "File");
    EXPECT_EQ(fields[2], std::to_string(content.size()));
    // zlib computes the expected checksum from the original bytes, padded with zeros to eight
    // lower-case hex digits.
    EXPECT_EQ(fields[4], fmt::format("{:08x}", crc32(0, content.data(), uInt(content.size()))));
    EXPECT_EQ(fields[10], "a.txt");
    EXPECT_TRUE(lines[1].starts_with("archive\tformat=Zip\t")) << lines[1];

    // The argument 0 is the index that list printed in its first field. The archive has one entry,
    // so 5 is out of range.
    auto cat = tool("cat " + plain + " 0");
    ASSERT_EQ(cat.exit_code, 0) << cat.err;
    EXPECT_EQ(cat.out, std::string(content.begin(), content.end()));
    auto out_of_range = tool("cat " + plain + " 5");
    EXPECT_EQ(out_of_range.exit_code, 1);
    EXPECT_EQ(out_of_range.err, "entry index out of range\n");

    auto test = tool("test " + plain);
    EXPECT_EQ(test.exit_code, 0) << test.err;
    // The byte total counts unpacked data, so it equals the size of a.txt and not that of the ZIP.
    EXPECT_EQ(test.out, fmt::format("entries=1\tbytes={}\n", content.size()));

    // The folder "out" does not exist beforehand, so the skip rule finds nothing to skip and the
    // file must be written.
    auto extract = tool("extract " + plain + " " + sh_quote((dir / "out").string()) + " --overwrite skip");
    EXPECT_EQ(extract.exit_code, 0) << extract.err;
    EXPECT_EQ(testkit::read_file(dir / "out" / "a.txt"), content);

    // The password reaches every question; without one the entry cannot be read.
    auto with_password = tool("cat " + locked + " 0 -p secret");
    EXPECT_EQ(with_password.exit_code, 0) << with_password.err;
    EXPECT_EQ(with_password.out, std::string(content.begin(), content.end()));
    auto without = tool("cat " + locked + " 0");
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_FALSE(without.err.empty());

    auto missing = tool("list " + sh_quote((dir / "none.zip").string()));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_FALSE(missing.err.empty());
    // An unknown option value exits with 2, which sets wrong usage apart from the 1 given for a
    // missing file or a bad index.
    EXPECT_EQ(tool("extract " + plain + " x --overwrite sometimes").exit_code, 2);
}
