// Tar archives made by creation, read back by GNU tar and bsdtar.
#include <gtest/gtest.h>

#include "arkiv/backend/tar/create.hpp"
#include "arkiv/backend/tar/header_writer.hpp"
#include "arkiv/create/create.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::CreateOptions;
using arkiv::Format;
using testkit::run;
using testkit::sh_quote;

namespace {

// Gathers the sources and creates a plain tar from them. A gathering error is handed on as this
// function's own, so a caller sees one result for both steps.
arkiv::Result<arkiv::CreateSummary> create_tar(const fs::path& out, const std::vector<fs::path>& sources,
                                               const arkiv::OpContext& ctx = arkiv::OpContext::create()) {
    auto gathered = arkiv::create::gather_inputs(sources);
    if (!gathered) return std::unexpected(gathered.error());
    CreateOptions o;
    o.format = uint8_t(Format::Tar);
    return arkiv::create::create_archive(out, gathered->items, o, ctx);
}

using testkit::quoted;

// Truncates a file once the first megabyte of it has been read: the header already holds the length.
class ShrinkAfterFirstRead final : public arkiv::Progress {
public:
    explicit ShrinkAfterFirstRead(fs::path file) : file_(std::move(file)) {}
    void set_total(uint64_t) override {}
    void set_done(uint64_t done) override {
        // A report of 0 is ignored, because at that point nothing has been read. The flag makes
        // the cut happen once, however many reports follow.
        if (done > 0 && !shrunk_) {
            shrunk_ = true;
            // 1000 bytes is far below the 3 MiB announced in the header, so the next read runs out
            // of data.
            fs::resize_file(file_, 1000);
        }
    }
    void set_entry(std::string_view) override {}

private:
    fs::path file_;
    bool shrunk_ = false;
};

}  // namespace

TEST(CreateTar, ToolsReadBackTheTree) {
    TESTKIT_REQUIRE_TOOL("tar");
    TESTKIT_REQUIRE_TOOL("bsdtar");
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    // The sources cover the edges of the format: no data at all, 513 bytes as one past a 512-byte
    // record, and a name of 150 and a link target of 120 characters, both beyond the 100-byte
    // header fields.
    testkit::write_file(src / "empty", std::string());
    testkit::write_file(src / "sub" / "f513", testkit::random_bytes(513, 1));
    testkit::write_file(src / std::string(150, 'n'), std::string("long name"));
    testkit::write_file(src / "data", testkit::text_bytes(3 << 20, 2));
    fs::create_symlink("../data", src / "sub" / "link");
    fs::create_symlink(std::string(120, 't'), src / "longlink");
    // Mode 0700 differs from the usual folder mode, so drwx------ in the listing shows that the
    // real mode was stored.
    fs::permissions(src / "sub", fs::perms::owner_all);
    auto made = create_tar(dir / "out.tar", {src});
    ASSERT_TRUE(made) << made.error().display();
    // Four files and two links; the folders src and sub are not counted.
    EXPECT_EQ(made->entries, 6u);

    // GNU tar finds no difference in contents, modes, times or link targets.
    auto diff = run("cd " + quoted(dir.path()) + " && tar -df out.tar");
    EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
    EXPECT_EQ(diff.out, "");

    auto gnu = run("tar -tf " + quoted(dir / "out.tar") + " | sort");
    auto bsd = run("bsdtar -tf " + quoted(dir / "out.tar") + " | sort");
    EXPECT_EQ(bsd.exit_code, 0) << bsd.err;
    EXPECT_EQ(gnu.out, bsd.out);
    EXPECT_NE(gnu.out.find("src/" + std::string(150, 'n') + "\n"), std::string::npos);
    auto verbose = run("bsdtar -tvf " + quoted(dir / "out.tar"));
    EXPECT_NE(verbose.out.find("drwx------"), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find("-> " + std::string(120, 't')), std::string::npos);

    // Data is padded to whole records and the archive ends with two zero records.
    const uint64_t size = fs::file_size(dir / "out.tar");
    EXPECT_EQ(size % 512, 0u);
    auto bytes = testkit::read_file(dir / "out.tar");
    // Two records of 512 bytes are the last 1024 bytes of the file.
    EXPECT_TRUE(std::all_of(bytes.end() - 1024, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(CreateTar, TimesOutsideTheOctalRange) {
    TESTKIT_REQUIRE_TOOL("tar");
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "old", std::string("o"));
    testkit::write_file(dir / "src" / "future", std::string("f"));
    // A time before 1970 is negative and is stored as 0, hence 1970-01-01 in the listing. The year
    // 2300 is about 10.4 billion seconds, past the 8,589,934,591 that 11 octal digits hold, and
    // must still come back unchanged.
    ASSERT_EQ(run("touch -d '1969-06-01 UTC' " + quoted(dir / "src" / "old")).exit_code, 0);
    ASSERT_EQ(run("touch -d '2300-01-01 00:00:00 UTC' " + quoted(dir / "src" / "future")).exit_code, 0);
    ASSERT_TRUE(create_tar(dir / "out.tar", {dir / "src"}));
    auto listed = run("TZ=UTC tar -tvf " + quoted(dir / "out.tar"));
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("1970-01-01 00:00 src/old"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("2300-01-01 00:00 src/future"), std::string::npos) << listed.out;
}

TEST(CreateTar, NumericFields) {
    namespace tar = arkiv::backend::tar;
    struct Case {
        size_t width;
        uint64_t value;
        std::vector<uint8_t> field;
    };
    const Case cases[] = {
        {8, 0644, {'0', '0', '0', '0', '6', '4', '4', 0}},
        {12, 077777777777, {'7', '7', '7', '7', '7', '7', '7', '7', '7', '7', '7', 0}},
        // 8 GiB is the first size octal cannot hold: base-256, big-endian in the last 8 bytes.
        {12, uint64_t(1) << 33, {0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The filler 0xEE would remain visible in any byte that put_number left unwritten.
        std::vector<uint8_t> field(c.width, 0xEE);
        tar::put_number(field.data(), c.width, c.value);
        EXPECT_EQ(field, c.field) << c.value;
    }

    // A 9 GiB file's header, as GNU tar lists it.
    TESTKIT_REQUIRE_TOOL("tar");
    testkit::TempDir dir;
    tar::HeaderFields h;
    h.name = "big";
    h.mode = 0644;
    // 9 GiB is 9663676416, the number looked for in the listing.
    h.size = uint64_t(9) << 30;
    h.mtime = 1700000000;
    testkit::write_file(dir / "h.tar", tar::header_records(h));
    // The file is a bare header with no data behind it, so tar's complaint is dropped and its exit
    // code is not checked; the listed line is what counts.
    auto listed = run("tar -tvf " + quoted(dir / "h.tar") + " 2>/dev/null");
    EXPECT_NE(listed.out.find(" 9663676416 "), std::string::npos) << listed.out;
}

TEST(CreateTar, ASourceThatShrinksFailsAndLeavesNothing) {
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "data", testkit::random_bytes(3 << 20, 3));
    fs::create_directories(dir / "out");
    for (Format format : {Format::Tar, Format::Lrzip}) {
        // Written anew in each round, since the round before left the file at 1000 bytes.
        // Gathering comes after it and so records the full length.
        testkit::write_file(dir / "src" / "data", testkit::random_bytes(3 << 20, 3));
        auto ctx = arkiv::OpContext::create();
        ctx.progress = std::make_shared<ShrinkAfterFirstRead>(dir / "src" / "data");
        auto gathered = arkiv::create::gather_inputs(std::vector<fs::path>{dir / "src" / "data"});
        ASSERT_TRUE(gathered);
        CreateOptions o;
        o.format = uint8_t(format);
        o.level = 1;
        auto r = arkiv::create::create_archive(dir / "out" / "x", gathered->items, o, ctx);
        ASSERT_FALSE(r);
        // Both formats must notice that fewer bytes came than announced and end with the same
        // error, leaving no partial archive in out.
        EXPECT_EQ(r.error().display(), arkiv::Error::backend("data changed while compressing").display());
        EXPECT_TRUE(create_test::names_in(dir / "out").empty());
    }
}

TEST(CreateTar, EmptyListIsTwoZeroRecords) {
    testkit::TempDir dir;
    CreateOptions o;
    o.format = uint8_t(Format::Tar);
    ASSERT_TRUE(arkiv::create::create_archive(dir / "e.tar", {}, o, arkiv::OpContext::create()));
    // An empty list is valid input and still gives the 1024-byte end of archive.
    EXPECT_EQ(testkit::read_file(dir / "e.tar"), std::vector<uint8_t>(1024, 0));
}
