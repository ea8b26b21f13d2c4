// ZIP archives made by creation, checked with unzip, 7zz, Python's zipfile, bsdtar and zipinfo.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "arkiv/backend/zip/create.hpp"
#include "arkiv/create/create.hpp"
#include "containers/zip/writer.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::CreateOptions;
using arkiv::Format;
using arkiv::Method;
using containers::zip::WriteMethod;
using testkit::run;
using testkit::sh_quote;

namespace {

using testkit::quoted;

// Five padded digits make name order equal number order (f00042 sorts before f00100), so item
// order can be predicted for the 5000 files of the batch test.
std::string fmt_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    return name;
}

// Text, incompressible data, an empty file, a folder of its own and two links.
fs::path make_tree(const fs::path& root) {
    const fs::path src = root / "src";
    testkit::write_file(src / "text.txt", testkit::text_bytes(300000, 1));
    testkit::write_file(src / "sub" / "random.bin", testkit::random_bytes(200000, 2));
    testkit::write_file(src / "sub" / "empty", std::string());
    fs::create_directories(src / "sub" / "folder");
    fs::create_symlink("../text.txt", src / "sub" / "link");
    fs::create_symlink("sub/random.bin", src / "link2");
    return src;
}

// Runs the two creation steps in their order: gather_inputs turns the sources into items, then
// create_archive writes them. A gathering error is returned unchanged and nothing is created. The
// format is set on a clone, so a caller can reuse one options object for several archives, as the
// comment test does.
arkiv::Result<arkiv::CreateSummary> create_zip(const fs::path& out, const std::vector<fs::path>& sources,
                                               const CreateOptions& base) {
    auto gathered = arkiv::create::gather_inputs(sources);
    if (!gathered) return std::unexpected(gathered.error());
    CreateOptions o = base.clone();
    o.format = uint8_t(Format::Zip);
    return arkiv::create::create_archive(out, gathered->items, o, arkiv::OpContext::create());
}

// Extracts with 7zz (which reads every method written) and compares with the source, links too.
void expect_extracts_equal(const fs::path& archive, const fs::path& src, const fs::path& work,
                           const std::string& password = {}) {
    const fs::path x = work / "x";
    // Callers use one work folder for several archives. Files left by the previous round would
    // hide an entry that this archive lacks, or show up in the diff as extra ones.
    fs::remove_all(x);
    // The password is joined to -p and put into the command unquoted, so callers keep to plain
    // letters such as PW. The -p switch is left out when there is no password.
    auto r = run("7zz x -y -snl -snld " + (password.empty() ? "" : "-p" + password + " ") + "-o" + quoted(x) + " " + quoted(archive));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Entries are stored below the source folder's own name, hence x/src. Without dereferencing,
    // diff compares links by their targets, so a link extracted as a copy of its file is reported.
    // A missing empty folder is reported too.
    auto d = run("diff -r --no-dereference " + quoted(src) + " " + quoted(x / "src"));
    EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
}

}  // namespace

// Pins how zip_method maps a method and level to what the ZIP writer gets. Level 0 means Store
// just for Automatic; with Deflate, Bzip2 or Zstd it is raised to 1. Levels past the top are cut,
// Deflate 12 to 9 and Zstd 200 to 22, while Store drops its level altogether. In between, the
// number may be translated: Zstd 4 becomes 7, and Lzma2 3 becomes Xz 6.
TEST(CreateZip, MethodTable) {
    struct Case {
        Method method;
        uint8_t level;
        WriteMethod expected;
        int expected_level;
    };
    const Case cases[] = {
        {Method::Automatic, 0, WriteMethod::Store, 0},   {Method::Automatic, 5, WriteMethod::Deflate, 5},
        {Method::Store, 9, WriteMethod::Store, 0},       {Method::Deflate, 0, WriteMethod::Deflate, 1},
        {Method::Deflate, 12, WriteMethod::Deflate, 9},  {Method::Bzip2, 0, WriteMethod::Bzip2, 1},
        {Method::Lzma2, 3, WriteMethod::Xz, 6},          {Method::Ppmd, 3, WriteMethod::Ppmd, 6},
        {Method::Zstd, 0, WriteMethod::Zstd, 1},         {Method::Zstd, 4, WriteMethod::Zstd, 7},
        {Method::Zstd, 200, WriteMethod::Zstd, 22},
    };
    for (const auto& c : cases) {
        CreateOptions o;
        o.method = c.method;
        o.level = c.level;
        auto m = arkiv::backend::zip::zip_method(o);
        ASSERT_TRUE(m) << int(c.method);
        EXPECT_EQ(m->method, c.expected) << int(c.method) << " " << int(c.level);
        EXPECT_EQ(m->level, c.expected_level) << int(c.method) << " " << int(c.level);
    }
    // These methods have no mapping for ZIP creation. They must be refused with an error naming
    // the method, not quietly replaced by another one.
    for (Method refused : {Method::Deflate64, Method::Lzma, Method::Rar5}) {
        CreateOptions o;
        o.method = refused;
        auto m = arkiv::backend::zip::zip_method(o);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().display(),
                  arkiv::Error::unsupported_method(std::string(arkiv::method_name(refused)) + " in zip").display());
    }
}

TEST(CreateZip, EveryMethodPassesTheTools) {
    TESTKIT_REQUIRE_TOOL("7zz");
    TESTKIT_REQUIRE_TOOL("unzip");
    testkit::TempDir dir;
    const fs::path src = make_tree(dir.path());
    struct Case {
        Method method;
        bool unzip_reads;   // Info-ZIP's unzip has no XZ, Zstandard or PPMd
        bool python_reads;  // store, Deflate, bzip2
    };
    const Case cases[] = {
        {Method::Store, true, true}, {Method::Deflate, true, true}, {Method::Bzip2, true, true},
        {Method::Lzma2, false, false}, {Method::Zstd, false, false}, {Method::Ppmd, false, false},
    };
    for (const auto& c : cases) {
        const std::string label(arkiv::method_name(c.method));
        const fs::path out = dir / (label + ".zip");
        CreateOptions o;
        o.method = c.method;
        o.threads = 1;
        auto made = create_zip(out, {src}, o);
        ASSERT_TRUE(made) << label << ": " << made.error().display();
        EXPECT_EQ(made->entries, 5u) << label;  // 3 files, 2 links; folders are not counted
        // 7zz is required and checks each archive. The tools below are asked just where they can
        // read the method, and python3 and bsdtar are skipped when not installed.
        auto seven = run("7zz t " + quoted(out));
        EXPECT_EQ(seven.exit_code, 0) << label << seven.out;
        if (c.unzip_reads) {
            auto unzip = run("unzip -t " + quoted(out));
            EXPECT_EQ(unzip.exit_code, 0) << label << unzip.out;
        }
        if (c.python_reads && testkit::have_tool("python3")) {
            auto py = run("python3 -m zipfile -t " + quoted(out));
            EXPECT_EQ(py.exit_code, 0) << label << py.out << py.err;
        }
        if (testkit::have_tool("bsdtar")) {
            auto listed = run("bsdtar -tvf " + quoted(out));
            EXPECT_EQ(listed.exit_code, 0) << label << listed.err;
            // The arrow in the listing shows that the entry was stored as a link with its target
            // text unchanged, not as a copy of text.txt.
            EXPECT_NE(listed.out.find("src/sub/link -> ../text.txt"), std::string::npos) << label << listed.out;
        }
        expect_extracts_equal(out, src, dir.path());
    }
}

TEST(CreateZip, Encryption) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    const fs::path src = make_tree(dir.path());
    for (bool legacy : {false, true}) {
        for (uint32_t threads : {1u, 8u}) {  // a password keeps creation sequential
            const fs::path out = dir / "enc.zip";
            // The four rounds share one file name, so the previous archive is removed and cannot
            // be mistaken for this round's result.
            fs::remove(out);
            CreateOptions o;
            o.password = arkiv::Password(std::string_view("PW"));
            o.zip_legacy = legacy;
            o.threads = threads;
            ASSERT_TRUE(create_zip(out, {src}, o));
            // Checked before the right password: an archive that was left unencrypted by mistake
            // would pass this test with XX as well.
            auto wrong = run("7zz t -pXX " + quoted(out));
            EXPECT_NE(wrong.exit_code, 0);
            auto tested = run("7zz t -pPW " + quoted(out));
            EXPECT_EQ(tested.exit_code, 0) << legacy << tested.out;
            if (legacy && testkit::have_tool("unzip")) {
                auto unzip = run("unzip -P PW -t " + quoted(out));
                EXPECT_EQ(unzip.exit_code, 0) << unzip.out;
            }
            // The two schemes look different in the headers. Legacy encryption keeps the real
            // compression method and sets the encrypted flag, while AES entries carry method 99 in
            // its place, which zipinfo calls unknown.
            auto info = run("zipinfo -v " + quoted(out));
            EXPECT_NE(info.out.find(legacy ? "file security status:                           encrypted"
                                           : "compression method:                             unknown (99)"),
                      std::string::npos);
            expect_extracts_equal(out, src, dir.path(), "PW");
        }
    }
    // An empty password is not the same as none: creation must fail with WrongPassword instead of
    // writing an unencrypted archive. The output goes to a folder of its own, so that the final
    // check sees whatever the refused creation left behind, a temporary file included.
    CreateOptions empty;
    empty.password = arkiv::Password(std::string_view(""));
    empty.zip_legacy = true;
    fs::create_directories(dir / "out");
    auto refused = create_zip(dir / "out" / "x.zip", {src}, empty);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().tag(), arkiv::Error::Tag::WrongPassword);
    EXPECT_TRUE(create_test::names_in(dir / "out").empty());
}

TEST(CreateZip, ThreadCountsGiveTheSameFiles) {
    TESTKIT_REQUIRE_TOOL("unzip");
    testkit::TempDir dir;
    const fs::path src = make_tree(dir.path());
    // Adds a 3 MiB file to the small ones, so that the runs with one and eight threads have inputs
    // of very different sizes to put in order.
    testkit::write_file(src / "large.txt", testkit::text_bytes(3 << 20, 3));
    for (uint32_t threads : {1u, 8u}) {
        const fs::path out = dir / ("t" + std::to_string(threads) + ".zip");
        CreateOptions o;
        o.threads = threads;
        ASSERT_TRUE(create_zip(out, {src}, o));
        const fs::path x = dir / ("x" + std::to_string(threads));
        // The && makes one exit code cover both steps: unzip must succeed before diff runs, and a
        // difference also gives a non-zero code.
        auto r = run("unzip -q " + quoted(out) + " -d " + quoted(x) + " && diff -r --no-dereference " + quoted(src) + " " + quoted(x / "src"));
        EXPECT_EQ(r.exit_code, 0) << threads << r.out << r.err;
    }
    auto one = run("zipinfo -1 " + quoted(dir / "t1.zip"));
    auto eight = run("zipinfo -1 " + quoted(dir / "t8.zip"));
    EXPECT_EQ(one.out, eight.out);  // item order either way
}

TEST(CreateZip, ManyFilesGoInBatchesInItemOrder) {
    TESTKIT_REQUIRE_TOOL("zipinfo");
    testkit::TempDir dir;
    const fs::path src = dir / "many";
    fs::create_directories(src);
    for (int i = 0; i < 5000; ++i) testkit::write_file(src / fmt_name(i), std::to_string(i));
    auto gathered = arkiv::create::gather_inputs(std::vector<fs::path>{src});
    ASSERT_TRUE(gathered);
    // Batches are half-open index ranges, first item and one past the last. The 5000 files exceed
    // the 4096 items of the first batch, so a second one takes the rest up to the end of the
    // items.
    const auto batches = arkiv::backend::zip::cut_batches(gathered->items);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], (std::pair<size_t, size_t>{0, 4096}));
    EXPECT_EQ(batches[1].second, gathered->items.size());

    CreateOptions o;
    o.threads = 4;
    ASSERT_TRUE(create_zip(dir / "many.zip", {src}, o));
    auto listed = run("zipinfo -1 " + quoted(dir / "many.zip"));
    std::string expected;
    // zipinfo prints a folder with a trailing slash, which the item's name lacks, so it is added
    // for kind 1. Comparing the whole listing checks order, missing names and duplicates at once,
    // across the border between the batches.
    for (const auto& item : gathered->items) expected += item.name + (item.kind == 1 ? "/\n" : "\n");
    EXPECT_EQ(listed.out, expected);

    // The budget: files below 64 MiB add their sizes; a batch closes once 128 MiB is reached, and a
    // file of 64 MiB or more is streamed in a batch of its own.
    std::vector<arkiv::create::InputItem> sized(6);
    for (auto& item : sized) item.size = 50 << 20;
    // Items 0 and 1 add up to 100 MiB, below the limit, but item 2 has to stand alone, so the
    // batch closes early as {0, 2}. After {2, 3}, the last three reach 50, 100 and then 150 MiB,
    // which closes {3, 6}.
    sized[2].size = 100 << 20;
    const auto by_size = arkiv::backend::zip::cut_batches(sized);
    const std::vector<std::pair<size_t, size_t>> expected_batches = {{0, 2}, {2, 3}, {3, 6}};
    EXPECT_EQ(by_size, expected_batches);
}

TEST(CreateZip, TimesInDosFieldsAndTheUnixField) {
    // DOS fields are local time; the process runs in UTC here so the expected values are fixed.
    const char* old_tz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned. Afterwards old_tz is
    // used just to tell whether TZ was set at all.
    const std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        std::optional<int64_t> seconds;
        uint16_t time, date;
    };
    const Case cases[] = {
        {std::nullopt, 0, 0x21},
        {157766400, 0, 0x21},                                             // 1975: before DOS time
        {1700049659, uint16_t((12 << 11) | (0 << 5) | 29), uint16_t((43 << 9) | (11 << 5) | 15)},  // 12:00:59 -> :58
        {int64_t(4354819200), 0, 0x21},                                   // 2108: past it
    };
    for (const auto& c : cases) {
        auto d = containers::zip::dos_date_time(c.seconds);
        EXPECT_EQ(d.time, c.time) << c.seconds.value_or(-1);
        EXPECT_EQ(d.date, c.date) << c.seconds.value_or(-1);
    }

    TESTKIT_REQUIRE_TOOL("zipinfo");
    testkit::TempDir dir;
    testkit::write_file(dir / "old", std::string("o"));
    ASSERT_EQ(run("touch -d '1975-01-01 00:00:00 UTC' " + quoted(dir / "old")).exit_code, 0);
    ASSERT_TRUE(create_zip(dir / "t.zip", {dir / "old"}, CreateOptions{}));
    auto info = run("TZ=UTC zipinfo -v " + quoted(dir / "t.zip"));
    // The DOS field is raised to 1980, its earliest year, while the UT extra field keeps the true
    // 1975 time. A reader that knows the extra field therefore loses nothing.
    EXPECT_NE(info.out.find("file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("(UT extra field modtime): 1975 Jan 1 00:00:00 UTC"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("ID 0x5455 (universal time)"), std::string::npos);
    // TZ is removed again if it was not set before. Setting it to the empty string would mean UTC,
    // not the system's zone. The tzset call then makes the C library take up the restored value.
    if (old_tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(CreateZip, Comment) {
    TESTKIT_REQUIRE_TOOL("unzip");
    testkit::TempDir dir;
    testkit::write_file(dir / "a", std::string("a"));
    fs::create_directories(dir / "out");
    CreateOptions o;
    // The end record stores the comment's length in 16 bits, so 65535 bytes is the longest that
    // fits. One byte more must be refused, and the message counts the excess: 65536 - 65535 = 1.
    o.comment = std::string(65535, 'c');
    ASSERT_TRUE(create_zip(dir / "out" / "ok.zip", {dir / "a"}, o));
    auto listed = run("unzip -z " + quoted(dir / "out" / "ok.zip"));
    EXPECT_NE(listed.out.find(std::string(65535, 'c')), std::string::npos);
    // Removed so that the check for an empty folder below sees just what the refused creation may
    // have left.
    fs::remove(dir / "out" / "ok.zip");

    o.comment = std::string(65536, 'c');
    auto refused = create_zip(dir / "out" / "long.zip", {dir / "a"}, o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Unexpected data comment - 1 bytes too long");
    EXPECT_TRUE(create_test::names_in(dir / "out").empty());
}

// An entry past 4 GiB (zeros, stored, written as a hole of a sparse archive so that nothing but the
// headers reaches the disk): ZIP64 fields in the headers, as zipinfo and 7zz read them.
TEST(CreateZip, EntriesPast4GiBGetZip64) {
    TESTKIT_REQUIRE_TOOL("zipinfo");
    // Supplies 4100 MiB of zeros without holding them in memory. Each read fills as much of the
    // buffer as is left; once left_ is zero it returns 0, which ends the stream.
    class Zeros final : public codecs::io::Reader {
    public:
        codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
            const size_t n = size_t(std::min<uint64_t>(left_, out.size()));
            std::memset(out.data(), 0, n);
            left_ -= n;
            return n;
        }

    private:
        // 4100 * 1048576 = 4299161600 bytes, 4 MiB more than 2^32. This is the number looked for
        // in the listings below.
        uint64_t left_ = uint64_t(4100) << 20;
    };
    // Turns blocks of exactly 1 MiB of zeros into forward seeks and writes all other data
    // normally. Blocks of another size would still give a correct archive, but would take up real
    // disk space.
    class SparseFile final : public codecs::io::Writer {
    public:
        explicit SparseFile(const fs::path& path) : file_(*codecs::io::File::create(path.string())) {}
        codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
            static const std::vector<uint8_t> zeros(1 << 20, 0);
            // The size is compared first, so memcmp stays within both buffers.
            if (data.size() == zeros.size() && std::memcmp(data.data(), zeros.data(), zeros.size()) == 0) {
                // Seeking past the end does not lengthen a file by itself. The gap becomes a hole
                // that reads as zeros once something is written after it, here the headers that
                // follow the entry's data.
                return ::lseek(file_.fd(), off_t(data.size()), SEEK_CUR) >= 0 ? codecs::io::IoResult<void>{}
                                                                              : codecs::io::io_fail(codecs::io::IoKind::Other, "seek");
            }
            return file_.write_all(data);
        }

    private:
        codecs::io::File file_;
    };
    testkit::TempDir dir;
    {
        // The inner block closes the file before the tools open it. The writer is declared after
        // the file it writes to, so it is destroyed first.
        SparseFile out(dir / "big.zip");
        containers::zip::ZipWriter writer(out);
        containers::zip::EntryOptions options;
        options.name = "big";
        // The local header goes out before the data, so room for 64-bit sizes must be asked for up
        // front. The next test leaves this off and fails at 4 GiB.
        options.large = true;
        options.unix_mtime = 1700000000;
        Zeros zeros;
        auto added = writer.add_stream(options, zeros, {});
        ASSERT_TRUE(added) << added.error().display();
        EXPECT_EQ(*added, uint64_t(4100) << 20);
        ASSERT_TRUE(writer.finish({}));
    }
    auto info = run("zipinfo -v " + quoted(dir / "big.zip"));
    EXPECT_NE(info.out.find("4299161600 bytes"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("ID 0x0001 (PKWARE 64-bit sizes)"), std::string::npos) << info.out;
    // Version 4.5 is the one the ZIP format assigns to ZIP64, so older readers can tell that they
    // cannot handle the entry.
    EXPECT_NE(info.out.find("minimum software version required to extract:   4.5"), std::string::npos) << info.out;
    if (testkit::have_tool("7zz")) {
        auto listed = run("7zz l " + quoted(dir / "big.zip"));
        EXPECT_EQ(listed.exit_code, 0) << listed.out;
        EXPECT_NE(listed.out.find("4299161600"), std::string::npos) << listed.out;
    }
}

// An entry written without ZIP64 fields (its file was small when gathered) that reaches 4 GiB fails
// instead of wrapping its 32-bit sizes.
TEST(CreateZip, AnEntryOutgrowingItsHeadersFails) {
    class Endless final : public codecs::io::Reader {
    public:
        codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
            if (left_ == 0) return size_t(0);
            const size_t n = size_t(std::min<uint64_t>(left_, out.size()));
            left_ -= n;
            return n;  // the buffer's bytes as they are: only the count matters
        }

    private:
        // Exactly 2^32 bytes, one more than the largest 32-bit value, 4294967295. A wrapped size
        // would come out as 0 and look like an empty entry.
        uint64_t left_ = uint64_t(4) << 30;
    };
    codecs::io::CountingWriter sink;
    containers::zip::ZipWriter writer(sink);
    // The large option keeps its default here, so the entry's headers are laid out for 32-bit
    // sizes before the reader shows how much it holds.
    containers::zip::EntryOptions options;
    options.name = "grew";
    Endless reader;
    auto added = writer.add_stream(options, reader, {});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), containers::zip::Error::Kind::Outgrown);
}
