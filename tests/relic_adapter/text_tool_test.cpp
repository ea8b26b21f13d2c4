/*
 * Runs the built arkiv-tool on text-encoded files made by the system's own encoders. Each file
 * goes through list, cat and extract in turn, and cmp compares the results with the random source.
 */
#include <gtest/gtest.h>

#include "testkit.hpp"

namespace {

// uuencoded and Base64 files through arkiv-tool: listed, a 40 MiB entry streamed by cat, and
// extracted, each byte-identical to the source.
TEST(RelicTextFormats, ArkivToolListsCatsAndExtractsThem) {
    TESTKIT_REQUIRE_TOOL("uuencode");
    TESTKIT_REQUIRE_TOOL("base64");
    testkit::TempDir dir;
    const auto tool = testkit::sh_quote(testkit::built("arkiv-tool").string());
    const auto in = dir / "big.bin";
    testkit::write_file(in, testkit::random_bytes(40u << 20, 11));
    auto q = [&](const std::string& leaf) { return testkit::sh_quote((dir / leaf).string()); };
    // The second big.bin is the name uuencode writes into its header.
    auto made = testkit::run("cd " + testkit::sh_quote(dir.path().string()) +
                             " && uuencode big.bin big.bin > big.uue && base64 -w 76 big.bin > big.b64");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    for (const std::string file : {"big.uue", "big.b64"}) {
        auto listed = testkit::run(tool + " list " + q(file));
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        // The listing must show the decoded size, 41943040, not the larger size of the text file.
        EXPECT_NE(listed.out.find(std::to_string(40u << 20)), std::string::npos) << listed.out;
        // Entry 0 is the only one. If cat stops early, cmp reports the missing end.
        auto cat = testkit::run(tool + " cat " + q(file) + " 0 | cmp - " + q("big.bin"));
        EXPECT_EQ(cat.exit_code, 0) << file << cat.out << cat.err;
        const std::string out = file + ".out";
        auto extracted = testkit::run(tool + " extract " + q(file) + " " + q(out));
        ASSERT_EQ(extracted.exit_code, 0) << extracted.out << extracted.err;
        // Base64 text carries no name, so its entry is extracted as "data".
        const std::string leaf = file == "big.uue" ? "big.bin" : "data";
        auto same = testkit::run("cmp " + q(out + "/" + leaf) + " " + q("big.bin"));
        EXPECT_EQ(same.exit_code, 0) << file << same.out << same.err;
    }
}

}  // namespace
