// Decoding single-stream files made by the reference tools: the decoded bytes must equal what each
// tool itself decompresses, and broken or unsupported files give their fixed texts.
#include <gtest/gtest.h>

#include <fstream>

#include "arkiv/archive.hpp"
#include "arkiv/backend/stream/chain.hpp"
#include "testkit.hpp"

using testkit::sh_quote;

namespace {

// The commands go through a shell, so they may chain and redirect; the tool's name is used only to
// require that it is installed.
struct ToolCase {
    const char* tool;
    const char* make;    // run in a folder holding data (text and random bytes) and txt (text)
    const char* file;
    const char* decode;  // the tool's own decoding to stdout
};

// Rows that append txt with >> make files of two joined streams, and a decoder that stops after
// the first would lose txt. The small block sizes split the 80000 bytes of data into several
// parts: xz with 16000 makes five blocks, for example. The lrzip rows differ in the method used
// inside the file.
const ToolCase CASES[] = {
    {"gzip", "gzip -c data > f.gz && gzip -c txt >> f.gz", "f.gz", "gzip -dc f.gz"},
    {"pigz", "pigz -c -b 32 data > f.gz && pigz -c txt >> f.gz", "f.gz", "pigz -dc f.gz"},
    {"bzip2", "bzip2 -c data > f.bz2 && bzip2 -c txt >> f.bz2", "f.bz2", "bzip2 -dc f.bz2"},
    {"pbzip2", "pbzip2 -c -b1 data > f.bz2 && pbzip2 -c txt >> f.bz2", "f.bz2", "pbzip2 -dc f.bz2"},
    {"xz", "xz -T0 --block-size=16000 -c data > f.xz", "f.xz", "xz -dc f.xz"},
    {"xz", "xz -c data > f.xz && xz -c txt >> f.xz", "f.xz", "xz -dc f.xz"},
    {"xz", "xz --format=lzma -c data > f.lzma", "f.lzma", "xz -dc f.lzma"},
    {"lzip", "lzip -c data > f.lz && lzip -c txt >> f.lz", "f.lz", "lzip -dc f.lz"},
    {"plzip", "plzip -B 16KiB -c data > f.lz", "f.lz", "plzip -dc f.lz"},
    {"zstd", "zstd -q -c data > f.zst && zstd -q -c txt >> f.zst", "f.zst", "zstd -dc f.zst"},
    {"brotli", "brotli -c data > f.br", "f.br", "brotli -dc f.br"},
    {"compress", "compress -c data > f.Z", "f.Z", "compress -dc f.Z"},
    {"lrzip", "lrzip -q -o f.lrz data", "f.lrz", "lrzip -q -d -o - f.lrz"},
    {"lrzip", "lrzip -q -n -o f.lrz data", "f.lrz", "lrzip -q -d -o - f.lrz"},
    {"lrzip", "lrzip -q -b -o f.lrz data", "f.lrz", "lrzip -q -d -o - f.lrz"},
    {"lrzip", "lrzip -q -g -o f.lrz data", "f.lrz", "lrzip -q -d -o - f.lrz"},
};

class StreamDecode : public ::testing::TestWithParam<ToolCase> {};

// The text compresses well and the random tail hardly at all, so one file takes a decoder through
// both kinds of data.
void write_inputs(const testkit::TempDir& dir) {
    auto data = testkit::text_bytes(60000, 7);
    auto noise = testkit::random_bytes(20000, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    testkit::write_file(dir / "data", data);
    testkit::write_file(dir / "txt", testkit::text_bytes(5000, 3));
}

TEST_P(StreamDecode, CatEqualsTheToolsOwnDecoding) {
    const ToolCase& c = GetParam();
    TESTKIT_REQUIRE_TOOL(c.tool);
    testkit::TempDir dir;
    write_inputs(dir);
    std::string cd = "cd " + sh_quote(dir.path().string()) + " && ";
    // The whole command must succeed, as a half-made file would make the comparison below
    // meaningless.
    ASSERT_EQ(testkit::run(cd + c.make + " 2>/dev/null").exit_code, 0) << c.make;
    // The reference is the tool's decoding of the same file, so rows with and without txt appended
    // need no separate expected bytes.
    auto expected = testkit::run(cd + c.decode + " 2>/dev/null");
    ASSERT_EQ(expected.exit_code, 0);
    // Entry 0 is the only one in a single-stream file. Standard error is kept here, unlike for the
    // reference tools, to explain a failing exit code.
    auto ours = testkit::run(cd + sh_quote(testkit::built("arkiv-tool").string()) + " cat " + c.file + " 0");
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes instead of printing
    // tens of thousands of binary bytes.
    EXPECT_TRUE(ours.out == expected.out) << c.make << ": " << ours.out.size() << " vs " << expected.out.size();
}

// The prefix makes these tests run as suite Tools/StreamDecode, which keeps them apart from the
// plain TEST below that uses the name StreamDecode without this fixture.
INSTANTIATE_TEST_SUITE_P(Tools, StreamDecode, ::testing::ValuesIn(CASES));

// Errors come back in the same string behind "error: ", so one comparison serves both outcomes.
// Bytes decoded before an error are dropped.
std::string decode_all(const std::filesystem::path& path, arkiv::Format format, arkiv::OpContext ctx) {
    auto stream = arkiv::backend::stream::StreamSource(ctx, arkiv::ArchiveSource::file(path), 4, format).open();
    if (!stream) return "error: " + stream.error().display();
    std::string out;
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
        auto n = (*stream)->read(buf);
        if (!n) return "error: " + n.error().display();
        // A read of zero bytes is the end of the stream; a short read is not, and the loop goes
        // on.
        if (*n == 0) return out;
        out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
}

// A memory limit sends XZ to the sequential decoder; the result is the same bytes.
TEST(StreamDecode, XzWithMemoryLimitDecodesSequentially) {
    TESTKIT_REQUIRE_TOOL("xz");
    testkit::TempDir dir;
    write_inputs(dir);
    ASSERT_EQ(testkit::run("cd " + sh_quote(dir.path().string()) + " && xz -T0 --block-size=16000 -c data > f.xz").exit_code, 0);
    // The original input is the reference here, since the file holds data alone.
    auto expected = testkit::read_file(dir / "data");
    auto ctx = arkiv::OpContext::create();
    ctx.memory_limit = 64u << 20;
    EXPECT_EQ(decode_all(dir / "f.xz", arkiv::Format::Xz, ctx), std::string(expected.begin(), expected.end()));
    auto tight = arkiv::OpContext::create();
    // 4096 bytes is too little for the decoder, and the error must name the limit instead of
    // calling the file corrupt.
    tight.memory_limit = 4096;
    EXPECT_EQ(decode_all(dir / "f.xz", arkiv::Format::Xz, tight), "error: limit exceeded: codec memory");
}

struct OpenCase {
    const char* name;
    const char* make;  // shell, in a folder holding data
    const char* file;
    const char* error;  // arkiv::open's error text, or the text cat fails with when it starts with ""
};

// The printf escapes are octal. With conv=notrunc dd replaces bytes in place and keeps the rest of
// the file, so each damaged file differs from a good one only at the given offset: \011 at offset
// 5 turns the minor version into 9, hence "0.9". The short .lzma file has 4 bytes where the
// format's header takes 13.
const OpenCase ERRORS[] = {
    {"short_lzma", "printf '\\135\\000\\000\\020' > f.lzma", "f.lzma", "archive is corrupt: invalid LZMA header"},
    {"empty_brotli", ": > f.br", "f.br", "archive is corrupt: invalid Brotli header"},
    {"lrzip_lzo", "lrzip -q -l -o f.lrz data", "f.lrz", "unsupported LRZIP compression type LZO"},
    {"lrzip_zpaq", "lrzip -q -z -o f.lrz data", "f.lrz", "unsupported LRZIP compression type ZPAQ"},
    {"lrzip_version", "lrzip -q -o f.lrz data && printf '\\011' | dd of=f.lrz bs=1 seek=5 conv=notrunc status=none",
     "f.lrz", "unsupported LRZIP version 0.9"},
    {"lrzip_encrypted", "lrzip -q -o f.lrz data && printf '\\001' | dd of=f.lrz bs=1 seek=22 conv=notrunc status=none",
     "f.lrz", "password required"},
    {"z_corrupt", "compress -c data > f.Z && printf '\\377\\377\\377\\377' | dd of=f.Z bs=1 seek=400 conv=notrunc status=none",
     "f.Z", "corrupt data: bad .Z data"},
};

// The first error met opening the file or decoding its only entry.
std::string first_error(const std::filesystem::path& path) {
    auto ctx = arkiv::OpContext::create();
    auto archive = arkiv::open(path, ctx);
    if (!archive) return archive.error().display();
    auto stream = archive->backend->open_entry(0, ctx);
    if (!stream) return stream.error().display();
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
        auto n = (*stream)->read(buf);
        if (!n) return n.error().display();
        // Text that matches no expected error, so a damaged file that decodes without complaint
        // fails the test.
        if (*n == 0) return "no error";
    }
}

class StreamErrors : public ::testing::TestWithParam<OpenCase> {};

TEST_P(StreamErrors, GiveTheirTexts) {
    const OpenCase& c = GetParam();
    testkit::TempDir dir;
    write_inputs(dir);
    auto made = testkit::run("cd " + sh_quote(dir.path().string()) + " && " + c.make);
    // These rows name no tool to require, so a failing command, such as one whose compressor is
    // not installed, skips the case with its message.
    if (made.exit_code != 0) GTEST_SKIP() << "could not make " << c.file << ": " << made.err;
    // The expected text may be just a part of the error. The second call runs only when the check
    // fails, to show the actual text.
    EXPECT_NE(first_error(dir / c.file).find(c.error), std::string::npos) << first_error(dir / c.file);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, StreamErrors, ::testing::ValuesIn(ERRORS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
