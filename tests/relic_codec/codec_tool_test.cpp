// `arkiv-tool codec` runs the whole-buffer decoders over files.
#include <gtest/gtest.h>
#include <wimlib.h>

#include "codecs/bytes.hpp"
#include "testkit.hpp"

using testkit::sh_quote;

namespace {

// The arguments go into the shell command as they are, so callers quote their paths themselves.
testkit::RunResult tool(const std::string& args) {
    return testkit::run(sh_quote(testkit::built("arkiv-tool").string()) + " codec " + args);
}

}  // namespace

TEST(CodecTool, DecodesEachKindAndReportsFailures) {
    testkit::TempDir dir;
    auto in = (dir / "in").string(), out = (dir / "out").string();

    auto text = testkit::text_bytes(20000, 4);
    wimlib_compressor* c = nullptr;
    ASSERT_EQ(wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_XPRESS, 32768, 50, &c), 0);
    // The buffer is no larger than the text. wimlib_compress returns 0 when the result does not
    // fit, which would leave packed empty and trip the check below.
    std::vector<uint8_t> packed(text.size());
    packed.resize(wimlib_compress(text.data(), text.size(), packed.data(), packed.size(), c));
    wimlib_free_compressor(c);
    ASSERT_FALSE(packed.empty());
    testkit::write_file(in, packed);
    // 20000 is the decoded size, which has to match the length of text.
    auto r = tool("wim 1 15 20000 " + sh_quote(in) + " " + sh_quote(out));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(testkit::read_file(out) == text);

    // The input file is the same and just the method number differs, so the failure comes from the
    // method and not from the data.
    r = tool("wim 7 15 20000 " + sh_quote(in) + " " + sh_quote(out));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "unsupported: WIM method 7\n");

    // One stored LZNT1 chunk of 5 bytes in a 4 KiB unit.
    std::vector<uint8_t> unit;
    // The low 12 bits hold the chunk size minus one: 0x3000 | (5 - 1) = 0x3004.
    codecs::put_le16(unit, 0x3004);
    for (char ch : std::string("hello")) unit.push_back(uint8_t(ch));
    testkit::write_file(in, unit);
    r = tool("lznt1 4096 " + sh_quote(in) + " " + sh_quote(out));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto decoded = testkit::read_file(out);
    // The chunk yields 5 bytes, yet the output fills the whole unit of 4096.
    ASSERT_EQ(decoded.size(), 4096u);
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + 5), "hello");

    // A block of size 0 in an EFI body.
    testkit::write_file(in, std::vector<uint8_t>(8, 0));
    r = tool("efi 14 100 " + sh_quote(in) + " " + sh_quote(out));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "corrupt data: bad LZH data\n");

    // A count that is not a number exits with 2, apart from the 1 given for data that cannot be
    // decoded.
    EXPECT_EQ(tool("efi x 100 " + sh_quote(in) + " " + sh_quote(out)).exit_code, 2);
}
