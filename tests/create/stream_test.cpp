// Compressed streams made by creation, checked by each format's own tool: every stream passes the
// tool's test and decompresses to its input; the header fields the writer chooses show in the tools'
// listings.
#include <gtest/gtest.h>

#include <cctype>

#include "arkiv/backend/lrzip/reader.hpp"
#include "arkiv/backend/lrzip/writer.hpp"
#include "arkiv/create/create.hpp"
#include "arkiv/create/lzma_options.hpp"
#include "arkiv/create/stream_writer.hpp"
#include "cancel_after.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::CreateOptions;
using arkiv::Format;
using arkiv::create::InputItem;
using testkit::run;
using testkit::sh_quote;

namespace {

// One row per format. The two commands are shell patterns that with() fills in, and tool is the
// program whose absence skips the row.
struct StreamTool {
    Format format;
    const char* tool;
    const char* test;        // {} the stream
    const char* decompress;  // to standard output
};

// LZMA shares the xz program but names its format explicitly. A row added here becomes a new case
// of the round trip test, named after the format's display name.
const StreamTool TOOLS[] = {
    {Format::Gzip, "gzip", "gzip -t {}", "gzip -dc {}"},
    {Format::Bzip2, "bzip2", "bzip2 -t {}", "bzip2 -dc {}"},
    {Format::Xz, "xz", "xz -t {}", "xz -dc {}"},
    {Format::Lzma, "xz", "xz --format=lzma -t {}", "xz --format=lzma -dc {}"},
    {Format::Lzip, "lzip", "lzip -t {}", "lzip -dc {}"},
    {Format::Zstd, "zstd", "zstd -qt {}", "zstd -qdc {}"},
    {Format::Brotli, "brotli", "brotli -t {}", "brotli -dc {}"},
    {Format::Lrzip, "lrzip", "lrzip -q -t {}", "lrzip -q -d -o - {}"},
};

// Replaces the first "{}" and expects the pattern to have one: without it find() gives npos and
// replace() throws. The path is quoted because the result goes to a shell.
std::string with(const char* pattern, const fs::path& file) {
    std::string s = pattern;
    s.replace(s.find("{}"), 2, sh_quote(file.string()));
    return s;
}

// The file must exist already, since fs::file_size throws otherwise. The modification time is left
// unset; a test that wants one in the header sets it afterwards.
InputItem file_item(const fs::path& path, std::string name) {
    InputItem item;
    item.source = path;
    item.name = std::move(name);
    item.size = fs::file_size(path);
    item.kind = 0;
    return item;
}

// adjust runs after the format is set and just before creation, so it can override any option. It
// is a plain function pointer, so a lambda passed here must not capture.
arkiv::Result<arkiv::CreateSummary> create_stream(const fs::path& out, const std::vector<InputItem>& items, Format format,
                                           void (*adjust)(CreateOptions&) = nullptr,
                                           const arkiv::OpContext& ctx = arkiv::OpContext::create()) {
    CreateOptions options;
    options.format = uint8_t(format);
    if (adjust) adjust(options);
    return arkiv::create::create_archive(out, items, options, ctx);
}

}  // namespace

// 0 and 1 byte, the LRZIP block size and one byte past it (incompressible); the threaded encoders
// (gzip pieces, XZ blocks, lzip members, Zstandard workers) on the block-sized input.
class CreateStreamRoundTrip : public testing::TestWithParam<StreamTool> {};

TEST_P(CreateStreamRoundTrip, PassesTheToolAndDecompressesToItsInput) {
    const StreamTool& t = GetParam();
    // Skips this format alone; the other parameters still run.
    if (!testkit::have_tool(t.tool)) GTEST_SKIP() << t.tool << " missing";
    testkit::TempDir dir;
    struct Input {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Input inputs[] = {
        {"empty", {}},
        {"one", {'x'}},
        {"block", testkit::text_bytes(4194304, 1)},
        {"block_plus_one", testkit::random_bytes(4194305, 2)},
    };
    for (const auto& input : inputs) testkit::write_file(dir / input.name, input.bytes);
    {
        const bool threaded = t.format == Format::Gzip || t.format == Format::Xz || t.format == Format::Lzip ||
                              t.format == Format::Zstd;
        for (const auto& input : inputs) {
            const bool block = std::string_view(input.name) == "block";
            // The 4 MiB input is there for the threaded encoders and for the LRZIP block size, so
            // bzip2, LZMA and Brotli leave it out.
            if (block && !threaded && t.format != Format::Lrzip) continue;
            // Four threads for the block input of a threaded format, one otherwise. At level 1 the
            // 4 MiB are cut into 3 MiB and 1 MiB for XZ and lzip, so more than one block is really
            // made.
            const uint32_t threads = block && threaded ? 4 : 1;
            const std::string label = std::string(arkiv::info(t.format).display_name) + " " + input.name;
            const fs::path out = dir / "out";
            CreateOptions o;
            o.format = uint8_t(t.format);
            o.threads = threads;
            o.level = 1;  // quick; threaded XZ and lzip cut 3 MiB blocks at level 1
            const std::vector<InputItem> items = {file_item(dir / input.name, input.name)};
            auto made = arkiv::create::create_archive(out, items, o, arkiv::OpContext::create());
            ASSERT_TRUE(made) << label << ": " << made.error().display();
            // The summary counts the input bytes, not the compressed size.
            EXPECT_EQ(made->bytes, input.bytes.size()) << label;
            auto tested = run(with(t.test, out));
            EXPECT_EQ(tested.exit_code, 0) << label << "\n" << tested.err;
            auto back = run(with(t.decompress, out));
            EXPECT_EQ(back.exit_code, 0) << label << "\n" << back.err;
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
            // data.
            EXPECT_TRUE(back.out == std::string(input.bytes.begin(), input.bytes.end())) << label;
            // The next input is written under the same name, so each round starts without an old
            // output.
            fs::remove(out);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CreateStreamRoundTrip, testing::ValuesIn(TOOLS),
                         [](const testing::TestParamInfo<StreamTool>& p) {
                             std::string name(arkiv::info(p.param.format).display_name);
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so other characters of the display name are
                             // dropped.
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

TEST(CreateStream, ToolsShowTheHeaderFieldsTheWriterChooses) {
    testkit::TempDir dir;
    // Exactly two 3 MiB blocks: no empty block or member after the last full one.
    testkit::write_file(dir / "data.txt", testkit::text_bytes(6 << 20, 3));
    testkit::write_file(dir / "small.txt", testkit::text_bytes(1000, 3));
    // The stored name has a folder in front, unlike the source path, so the gzip check can tell
    // whether the folder was left out.
    const auto item = file_item(dir / "data.txt", "folder/data.txt");
    auto with_time = file_item(dir / "small.txt", "folder/data.txt");
    // 2021-03-04 05:06:07 UTC, which the gzip listing shows as "Mar  4 05:06".
    with_time.modified = arkiv::Timestamp{1614834367, 0};
    auto threads_level_1 = [](CreateOptions& o) {
        o.threads = 4;
        o.level = 1;  // 1 MiB dictionary: 3 MiB blocks and members
    };

    if (testkit::have_tool("gzip")) {
        ASSERT_TRUE(create_stream(dir / "a.gz", {with_time}, Format::Gzip));
        // TZ=UTC keeps the listed hour independent of the machine, and -N makes gzip list the name
        // stored in the header, not the one derived from a.gz.
        auto listed = run("TZ=UTC gzip -lvN " + sh_quote((dir / "a.gz").string()));
        EXPECT_NE(listed.out.find("Mar  4 05:06"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("/data.txt\n"), std::string::npos) << listed.out;  // the base name only
        EXPECT_EQ(listed.out.find("folder"), std::string::npos) << listed.out;
    }
    if (testkit::have_tool("xz")) {
        ASSERT_TRUE(create_stream(dir / "a.xz", {item}, Format::Xz, threads_level_1));
        auto listed = run("xz -lvv " + sh_quote((dir / "a.xz").string()));
        // 6 MiB over 3 MiB blocks is exactly 2; a count of 3 would mean that an empty block had
        // been added at the end.
        EXPECT_NE(listed.out.find("Blocks:            2"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("CRC64"), std::string::npos) << listed.out;
    }
    if (testkit::have_tool("lzip")) {
        ASSERT_TRUE(create_stream(dir / "a.lz", {item}, Format::Lzip, threads_level_1));
        auto listed = run("lzip -lv " + sh_quote((dir / "a.lz").string()));
        EXPECT_NE(listed.out.find("1 MiB     2"), std::string::npos) << listed.out;  // dictionary, members
    }
    if (testkit::have_tool("zstd")) {
        ASSERT_TRUE(create_stream(dir / "a.zst", {item}, Format::Zstd, threads_level_1));
        // The two output streams are merged because the checks look at out alone.
        auto listed = run("zstd -lv " + sh_quote((dir / "a.zst").string()) + " 2>&1");
        EXPECT_NE(listed.out.find("Check: XXH64"), std::string::npos) << listed.out;
        // 6 << 20 is 6291456: the header carries the content size even with several workers.
        EXPECT_NE(listed.out.find("(6291456 B)"), std::string::npos) << listed.out;  // content size
    }
}

TEST(CreateStream, EncoderSettingsFollowTheLevelTables) {
    const auto ctx = arkiv::OpContext::create();
    // The three tables are indexed by the level 0 to 9 of CreateOptions and hold what the encoder
    // must be given for it, such as 7 for Zstandard at level 4.
    const int zstd[10] = {1, 1, 3, 5, 7, 10, 13, 16, 19, 22};
    const int brotli[10] = {0, 1, 2, 4, 5, 6, 7, 9, 10, 11};
    const uint32_t dictionary[10] = {262144, 1048576, 2097152, 4194304, 4194304,
                                     8388608, 8388608, 16777216, 33554432, 67108864};
    // Plans with one thread and no known input size. When planning fails the EXPECT reports the
    // level and default encoder options are returned, so the caller's comparison goes on without
    // touching an absent value.
    auto plan = [&](Format f, uint8_t level, std::optional<uint64_t> dict = std::nullopt) {
        CreateOptions o;
        o.level = level;
        o.dictionary = dict;
        o.threads = 1;
        auto p = arkiv::create::plan_stream(f, o, ctx, std::nullopt);
        EXPECT_TRUE(p) << int(level);
        return p ? p->encoder : codecs::EncoderOptions{};
    };
    for (uint8_t level = 0; level <= 9; ++level) {
        EXPECT_EQ(plan(Format::Zstd, level).level, zstd[level]) << int(level);
        EXPECT_EQ(plan(Format::Brotli, level).level, brotli[level]) << int(level);
        EXPECT_EQ(plan(Format::Gzip, level).level, level);
        // bzip2 has no level 0, so 0 becomes 1. LRZIP below raises 0 in the same way, while gzip
        // and the LZMA family pass it on.
        EXPECT_EQ(plan(Format::Bzip2, level).level, std::max(int(level), 1));
        for (Format f : {Format::Xz, Format::Lzma, Format::Lzip}) {
            EXPECT_EQ(plan(f, level).level, level);
            EXPECT_EQ(plan(f, level).dictionary, dictionary[level]) << int(level);
        }
        EXPECT_EQ(plan(Format::Lrzip, level).level, level == 0 ? 1 : level);
    }
    // 200 is cut to 9 first and then looked up, which gives the table's last value.
    EXPECT_EQ(plan(Format::Zstd, 200).level, 22);  // levels above 9 are 9
    for (Format f : {Format::Xz, Format::Lzma, Format::Lzip, Format::Lrzip}) {
        // A requested dictionary is clamped, not refused: 100 bytes rise to 4096 and 8 GiB fall to
        // 1 GiB.
        EXPECT_EQ(plan(f, 5, 100).dictionary, 4096u);
        EXPECT_EQ(plan(f, 5, uint64_t(8) << 30).dictionary, 1073741824u);
    }
    EXPECT_EQ(plan(Format::Brotli, 5).window_bits, 22u);
    // Brotli takes the dictionary as a power of two, rounded down and held between 10 and 24 bits.
    // 3000 lies between 2048 and 4096 and gives 11; 100 would give 6 and is raised to 10; 1 GiB
    // would give 30 and is cut to 24.
    EXPECT_EQ(plan(Format::Brotli, 5, 100).window_bits, 10u);
    EXPECT_EQ(plan(Format::Brotli, 5, 3000).window_bits, 11u);
    EXPECT_EQ(plan(Format::Brotli, 5, uint64_t(1) << 30).window_bits, 24u);

    CreateOptions tar;
    tar.format = uint8_t(Format::Tar);
    // plan_stream knows the single-stream formats; asked for TAR it must return an error and not a
    // default plan.
    auto refused = arkiv::create::plan_stream(Format::Tar, tar, ctx, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "TAR does not support creating archives");
}

TEST(CreateStream, MemoryBoundsTheEncoders) {
    CreateOptions o;
    o.level = 9;  // 64 MiB dictionary: several hundred MiB of encoder
    // 64 MiB is the size of the dictionary alone, so the whole encoder cannot fit. The same
    // options pass under 2 GiB and with no limit.
    auto small = arkiv::create::lzma_options(o, uint64_t(64) << 20);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().display(), arkiv::Error::limit_exceeded("LZMA encoder workspace").display());
    EXPECT_TRUE(arkiv::create::lzma_options(o, uint64_t(2) << 30));
    EXPECT_TRUE(arkiv::create::lzma_options(o, std::nullopt));

    // Without a limit, threads are taken only as far as their encoders fit under the default ceiling.
    auto ctx = arkiv::OpContext::create();
    o.threads = 256;
    // 256 encoders with 1 GiB dictionaries need far more than the ceiling, so the thread count has
    // to come down.
    o.dictionary = uint64_t(1) << 30;
    const uint64_t ceiling = codecs::default_memory_ceiling();
    for (Format f : {Format::Xz, Format::Lzip}) {
        auto plan = arkiv::create::plan_stream(f, o, ctx, std::nullopt);
        ASSERT_TRUE(plan);
        auto need = codecs::encoder_memory(f == Format::Xz ? codecs::Method::Xz : codecs::Method::Lzip, plan->encoder);
        ASSERT_TRUE(need);
        EXPECT_LT(plan->threads, 256u);
        // One thread is the least a plan can have, even if that single encoder is larger than the
        // ceiling. The bound is therefore checked only where a thread could still have been given
        // up.
        if (plan->threads > 1) {
            EXPECT_LE(*need, ceiling);
        }
    }
    // A memory limit makes XZ and lzip sequential.
    ctx.memory_limit = uint64_t(4) << 30;
    // Back to level 9's 64 MiB dictionary. The request still asks for 256 threads and 4 GiB would
    // hold several such encoders, so the single thread comes from the limit being set at all.
    o.dictionary.reset();
    auto limited = arkiv::create::plan_stream(Format::Xz, o, ctx, std::nullopt);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->threads, 1u);
}

TEST(CreateStream, RefusalsLeaveNothing) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a", std::string("a"));
    testkit::write_file(dir / "b", std::string("b"));
    fs::create_directories(dir / "folder");
    // The output gets a folder of its own, so that an empty listing means nothing was left,
    // without the inputs in the way.
    fs::create_directories(dir / "out");
    InputItem folder;
    folder.source = dir / "folder";
    folder.name = "folder";
    // 1 marks a folder, where file_item sets 0 for a file.
    folder.kind = 1;
    struct Case {
        std::vector<InputItem> items;
        std::string error;
    };
    const Case cases[] = {
        {{file_item(dir / "a", "a"), file_item(dir / "b", "b")}, "GZip does not support storing more than one file without tar"},
        {{folder}, "GZip does not support compressing a non-file"},
    };
    for (const auto& c : cases) {
        auto r = create_stream(dir / "out" / "x.gz", c.items, Format::Gzip);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.error);
        EXPECT_TRUE(create_test::names_in(dir / "out").empty());
    }
}

TEST(CreateStream, CancellingDuringTheCopyRemovesTheOutput) {
    testkit::TempDir dir;
    testkit::write_file(dir / "big", testkit::random_bytes(3 << 20, 4));
    fs::create_directories(dir / "out");
    auto ctx = arkiv::OpContext::create();
    // The observer shares the job's own control, so cancelling through it reaches the running
    // copy. The 1 MiB given here is well below the 3 MiB input, so data is still left to copy at
    // that point.
    ctx.progress = std::make_shared<testkit::CancelAfter>(1 << 20, ctx.control);
    auto r = create_stream(dir / "out" / "x.xz", {file_item(dir / "big", "big")}, Format::Xz, nullptr, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::Cancelled);
    EXPECT_TRUE(create_test::names_in(dir / "out").empty());
}

TEST(CreateStream, TarWrapCompressesEveryItem) {
    TESTKIT_REQUIRE_TOOL("tar");
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "a.txt", testkit::text_bytes(300000, 5));
    testkit::write_file(dir / "src" / "sub" / "b.bin", testkit::random_bytes(70000, 6));
    auto gathered = arkiv::create::gather_inputs(std::vector<fs::path>{dir / "src"});
    ASSERT_TRUE(gathered);
    // The first element spells out std::pair because the list's type is deduced from it; the bare
    // braces after it then convert.
    for (const auto& [format, flag] : {std::pair{Format::Zstd, "--zstd"}, {Format::Xz, "--xz"}, {Format::Gzip, "-z"}}) {
        CreateOptions o;
        o.format = uint8_t(format);
        o.tar_wrap = true;
        // All three rounds write out.t, so the second and third replace an archive that exists.
        // The name says nothing about the format; the flag tells tar which decompressor to use.
        auto made = arkiv::create::create_archive(dir / "out.t", gathered->items, o, arkiv::OpContext::create());
        ASSERT_TRUE(made) << made.error().display();
        EXPECT_EQ(made->entries, 2u);  // folders are not counted
        fs::create_directories(dir / "x");
        // diff runs only when tar succeeded, so exit code 0 covers both the extraction and equal
        // trees.
        auto extracted = run("tar -x " + std::string(flag) + " -f " + sh_quote((dir / "out.t").string()) + " -C " +
                             sh_quote((dir / "x").string()) + " && diff -r " + sh_quote((dir / "src").string()) + " " +
                             sh_quote((dir / "x" / "src").string()));
        EXPECT_EQ(extracted.exit_code, 0) << flag << extracted.out << extracted.err;
        // Otherwise files of the previous round could hide one missing from the next archive.
        fs::remove_all(dir / "x");
    }
}

// The LRZIP layout where the Part fixes it byte for byte.
TEST(CreateStream, LrzipChunksAndHeader) {
    namespace lrzip = arkiv::backend::lrzip;
    codecs::EncoderOptions lzma;
    lzma.level = 5;
    lzma.dictionary = 1 << 30;  // declared; a chunk is encoded with no more than its own size
    // Runs one writer over the input and returns what it wrote. Each call also checks that a write
    // after finish() is refused, even when the input is empty.
    auto written = [&](const std::vector<uint8_t>& input, bool compress, uint64_t expected) {
        codecs::io::VectorWriter out;
        lrzip::LrzipWriter w(out, lzma, compress, expected);
        EXPECT_TRUE(w.write(input));
        EXPECT_TRUE(w.finish());
        auto again = w.write(input);
        EXPECT_FALSE(again);
        if (!again) {
            EXPECT_EQ(again.error().display(), "LRZIP encoder already finished");
        }
        return out.bytes;
    };
    // Reads n bytes at offset at as a little-endian number, starting from the highest byte. The
    // caller must keep at + n within the vector.
    auto le = [](const std::vector<uint8_t>& b, size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
        return v;
    };

    // Nothing: the header and one empty last chunk whose control stream is stored.
    auto empty = written({}, true, 0);
    // 24 bytes of file header, 10 of chunk head (number width, end flag, 8-byte size), three
    // 25-byte heads and 7 bytes of control data. The heads start at offset 34: two for the
    // streams, then one for the stored control block.
    ASSERT_EQ(empty.size(), 24u + 10 + 75 + 7);
    EXPECT_EQ(std::string(empty.begin(), empty.begin() + 4), "LRZI");
    EXPECT_EQ(empty[5], 6);
    // The properties byte of LZMA; the four bytes after it hold the dictionary size.
    EXPECT_EQ(empty[16], 93);                          // (2 * 5 + 0) * 9 + 3
    EXPECT_EQ(le(empty, 17, 4), uint64_t(1) << 30);    // the declared dictionary
    EXPECT_EQ(empty[23], 1);
    // Chunk numbers are 8 bytes wide, which is why sizes below are read with n = 8 and each head
    // takes 1 + 3 * 8 = 25 bytes.
    EXPECT_EQ(empty[24], 8);
    EXPECT_EQ(empty[25], 1);                           // end flag
    EXPECT_EQ(le(empty, 26, 8), 0u);                   // chunk size
    // Stream 1 has the second head, at 34 + 25. Its last number starts after the type byte and two
    // 8-byte numbers, at 17; 0 means no block follows.
    EXPECT_EQ(le(empty, 34 + 25 + 17, 8), 0u);         // stream 1 points nowhere
    EXPECT_EQ(empty[34 + 50], 3);                      // stored control stream of 7 bytes
    // The 7 bytes are the 3-byte end record and the 4-byte checksum.
    EXPECT_EQ(le(empty, 34 + 50 + 1, 8), 7u);

    // 70,000 bytes stored (level 0): literal records of 65,535 and 4,465, the end record, the check.
    auto input = testkit::random_bytes(70000, 7);
    auto stored = written(input, false, 70000);
    EXPECT_EQ(le(stored, 6, 8), 70000u);
    // Offset of the control data, 109: file header, chunk head, two stream heads and the control
    // block's own head.
    const size_t control = 24 + 10 + 50 + 25;
    EXPECT_EQ(stored[control - 25], 3);
    // Three records of 3 bytes and a 4-byte checksum.
    ASSERT_EQ(le(stored, control - 24, 8), 13u);
    // Each record is a 0 byte and a 16-bit little-endian length. FF FF is 65,535, the most a
    // record can hold; 71 11 is 0x1171 = 4,465, the rest of 70,000; length 0 ends the list.
    EXPECT_EQ(std::vector<uint8_t>(stored.begin() + control, stored.begin() + control + 9),
              (std::vector<uint8_t>{0, 0xFF, 0xFF, 0, 0x71, 0x11, 0, 0, 0}));
    // The check follows the 9 record bytes and is taken over the uncompressed input.
    EXPECT_EQ(le(stored, control + 9, 4), lrzip::chunk_checksum(input));
    EXPECT_EQ(stored[control + 13], 3);  // literals stored as they are
    // The literal block's head begins right after the 13 control bytes, and its data 25 bytes
    // later.
    EXPECT_TRUE(std::equal(input.begin(), input.end(), stored.begin() + control + 13 + 25));

    // Blocks: 4,194,304 bytes make one last chunk; one byte more makes a full chunk and a 1-byte one.
    for (size_t n : {size_t(4194304), size_t(4194305)}) {
        auto bytes = written(testkit::text_bytes(n, 8), false, n);
        // Byte 25 is the end flag of the first chunk: set when that chunk is also the last, clear
        // when the 1-byte chunk follows. Its size is 4,194,304 in both cases.
        EXPECT_EQ(bytes[25], n == 4194304 ? 1 : 0) << n;
        EXPECT_EQ(le(bytes, 26, 8), 4194304u) << n;
    }
}

TEST(CreateStream, LrzipHeaderHoldsTheSingleInputsSize) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a", testkit::text_bytes(5000, 9));
    ASSERT_TRUE(create_stream(dir / "one.lrz", {file_item(dir / "a", "a")}, Format::Lrzip));
    // The same input wrapped in tar: the stream is then longer than the 5000 bytes of the file,
    // and the header has 0 in place of a size.
    ASSERT_TRUE(create_stream(dir / "tar.lrz", {file_item(dir / "a", "a")}, Format::Lrzip,
                       [](CreateOptions& o) { o.tar_wrap = true; }));
    // The size is the 8-byte little-endian number at offset 6, the same field the layout test
    // reads.
    auto size_field = [](const std::vector<uint8_t>& b) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[6 + size_t(i)];
        return v;
    };
    EXPECT_EQ(size_field(testkit::read_file(dir / "one.lrz")), 5000u);
    EXPECT_EQ(size_field(testkit::read_file(dir / "tar.lrz")), 0u);
}
