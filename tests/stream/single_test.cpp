// Opening single-stream files: the member's name and size, tar and cpio found inside, and the
// one-entry backend's extraction and its limits.
#include <gtest/gtest.h>

#include "arkiv/archive.hpp"
#include "arkiv/backend/single/backend.hpp"
#include "testkit.hpp"

using testkit::sh_quote;

namespace {

// Already quoted for the shell, so callers append arguments directly.
std::string tool() { return sh_quote(testkit::built("arkiv-tool").string()); }

TEST(SingleStream, MemberNameFromTheArchiveName) {
    using arkiv::Format;
    struct Case {
        const char* path;
        Format format;
        const char* name;
    };
    // Extensions match in either case, and the short tar forms lose their whole ending: data.tgz
    // gives "data", not "data.tar". The last extension goes even when it is not the format's own,
    // as in notes.gz.bak. A name that is nothing but an extension stays whole, since removing it
    // would leave nothing.
    const Case cases[] = {
        {"/x/Report.TXT.GZ", Format::Gzip, "Report.TXT"}, {"data.tgz", Format::Gzip, "data"},
        {"notes.gz.bak", Format::Gzip, "notes.gz"},       {"x.gz", Format::Gzip, "x"},
        {".gz", Format::Gzip, ".gz"},                     {"a.tar.bz2", Format::Bzip2, "a.tar"},
        {"b.TLZ", Format::Lzip, "b"},                     {"c.Z", Format::Compress, "c"},
        {"noext", Format::Xz, "noext"},                   {"/", Format::Xz, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(arkiv::backend::single::member_name(c.path, c.format), c.name) << c.path;
}

// The stored name may carry the folders it was compressed from, or be unusable: the output takes its
// last component, else the name of the archive itself.
TEST(SingleStream, GzipStoredNameKeepsOnlyItsLastComponent) {
    TESTKIT_REQUIRE_TOOL("python3");
    struct Case {
        const char* stored;
        const char* output;
    };
    // ".." and "dir/" have no usable last component, so the name falls back to that of member.gz
    // without its extension.
    const Case cases[] = {{"../../x", "x"}, {"a/b", "b"}, {"..", "member"}, {"dir/", "member"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        testkit::TempDir dir;
        // The file is built by hand because gzip itself stores only a base name. The fourth header
        // byte, 8, announces the stored name, which ends with a zero byte; -15 gives raw deflate
        // data without a zlib wrapper, and the trailer is the CRC32 and the length, both
        // little-endian.
        std::string script =
            "import struct, sys, zlib\n"
            "name = sys.argv[1].encode()\n"
            "data = b'payload'\n"
            "z = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
            "body = z.compress(data) + z.flush()\n"
            "hdr = b'\\x1f\\x8b\\x08\\x08' + b'\\0' * 4 + b'\\0\\x03' + name + b'\\0'\n"
            "open(sys.argv[2], 'wb').write(hdr + body + struct.pack('<II', zlib.crc32(data), len(data)))\n";
        testkit::write_file(dir / "make.py", script);
        ASSERT_EQ(testkit::run("python3 " + sh_quote((dir / "make.py").string()) + " " + sh_quote(c.stored) + " " +
                               sh_quote((dir / "member.gz").string()))
                      .exit_code,
                  0);
        auto ctx = arkiv::OpContext::create();
        auto opened = arkiv::open(dir / "member.gz", ctx);
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        EXPECT_EQ(opened->backend->entries()[0].name, c.output);
        // Listing and extraction are checked separately: the name shown must also be the file made
        // below the destination, so "../../x" has to land in out/x.
        auto extracted = testkit::run(tool() + " extract " + sh_quote((dir / "member.gz").string()) + " " +
                                      sh_quote((dir / "out").string()));
        EXPECT_EQ(extracted.exit_code, 0) << extracted.out << extracted.err;
        auto bytes = testkit::read_file(dir / "out" / c.output);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "payload");
    }
}

TEST(SingleStream, GzipHeaderNameAndSize) {
    TESTKIT_REQUIRE_TOOL("gzip");
    testkit::TempDir dir;
    testkit::write_file(dir / "report.pdf", testkit::text_bytes(5000, 1));
    std::string cd = "cd " + sh_quote(dir.path().string()) + " && ";
    // The stored name wins over the file's; four zero bytes at the end leave the size unknown.
    ASSERT_EQ(testkit::run(cd + "gzip -c -N report.pdf > renamed.gz && gzip -c -n report.pdf > plain.gz && "
                                "cp plain.gz nosize.gz && printf '\\000\\000\\000\\000' >> nosize.gz && "
                                "cat plain.gz plain.gz > twice.gz")
                  .exit_code,
              0);
    auto ctx = arkiv::OpContext::create();
    auto renamed = arkiv::open(dir / "renamed.gz", ctx);
    ASSERT_TRUE(renamed.has_value()) << renamed.error().display();
    EXPECT_EQ(renamed->backend->entries()[0].name, "report.pdf");
    EXPECT_EQ(renamed->backend->entries()[0].size, 5000u);
    EXPECT_EQ(renamed->backend->info().method, "Deflate");
    auto nosize = arkiv::open(dir / "nosize.gz", ctx);
    ASSERT_TRUE(nosize.has_value());
    EXPECT_EQ(nosize->backend->entries()[0].name, "nosize");
    // A gzip file ends with its length in four bytes, so the zeros appended above are what a
    // reader finds there. They would claim an empty file, and the size is reported as unknown
    // instead. The name comes from the archive because -n stored none.
    EXPECT_EQ(nosize->backend->entries()[0].size, std::nullopt);
    // Two members: the listed size is the last member's, extraction writes both.
    auto twice = arkiv::open(dir / "twice.gz", ctx);
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->backend->entries()[0].size, 5000u);
    // Testing decodes everything, so it counts 2 × 5000 bytes where the listing, which relies on
    // the trailer, shows 5000.
    auto test = twice->backend->test(std::nullopt, ctx);
    ASSERT_TRUE(test.has_value());
    EXPECT_EQ(test->bytes, 10000u);
}

// Each lzip trailer records both its data size and the length of its member, so the members can be
// walked from the end without decoding. The listed size is therefore the true total, 3000 + 3000,
// unlike the gzip case above.
TEST(SingleStream, LzipSizeAddsUpMemberTrailers) {
    TESTKIT_REQUIRE_TOOL("lzip");
    testkit::TempDir dir;
    testkit::write_file(dir / "t", testkit::text_bytes(3000, 2));
    std::string cd = "cd " + sh_quote(dir.path().string()) + " && ";
    ASSERT_EQ(testkit::run(cd + "lzip -c t > two.lz && lzip -c t >> two.lz").exit_code, 0);
    auto ctx = arkiv::OpContext::create();
    auto two = arkiv::open(dir / "two.lz", ctx);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->backend->entries()[0].size, 6000u);
}

TEST(SingleStream, ExtractRespectsSelectionAndRemovesFileOverTheLimit) {
    TESTKIT_REQUIRE_TOOL("xz");
    testkit::TempDir dir;
    testkit::write_file(dir / "payload", testkit::text_bytes(200000, 3));
    ASSERT_EQ(testkit::run("cd " + sh_quote(dir.path().string()) + " && xz -k payload").exit_code, 0);
    auto ctx = arkiv::OpContext::create();
    auto a = arkiv::open(dir / "payload.xz", ctx);
    ASSERT_TRUE(a.has_value());

    arkiv::ExtractRequest none;
    none.destination = dir / "none";
    // The only entry has index 0, so this selects nothing. That is no error, and the destination
    // folder is still made.
    none.selection = std::vector<uint32_t>{1};
    auto empty = a->backend->extract(none, ctx);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "none"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "none"));

    // XZ records no size, so only the bytes written trip the limit: the partial file goes unless
    // broken files are kept.
    for (bool keep : {false, true}) {
        arkiv::ExtractRequest req;
        // Each round has its own folder, so a file kept by one cannot be mistaken for the other's.
        req.destination = dir / (keep ? "kept" : "removed");
        req.max_unpacked_size = 1000;
        req.keep_broken = keep;
        auto r = a->backend->extract(req, ctx);
        // Keeping broken files changes only what stays on disk; the extraction still ends with the
        // limit error.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), "limit exceeded: unpacked size");
        EXPECT_EQ(std::filesystem::exists(req.destination / "payload"), keep);
    }
}

// The format goes to cpio's -H option and also names the test; the compressor is a shell command
// that reads standard input.
struct CpioCase {
    const char* format;
    const char* compressor;
};

class CpioInStream : public ::testing::TestWithParam<CpioCase> {};

TEST_P(CpioInStream, ListsAndExtractsLikeCpio) {
    TESTKIT_REQUIRE_TOOL("cpio");
    const CpioCase& c = GetParam();
    testkit::TempDir dir;
    auto tree = dir / "tree";
    std::filesystem::create_directories(tree / "sub");
    // Neither 30001 nor 777 is a multiple of 2 or 4, so newc (padded to 4 bytes) and bin (padded
    // to 2) need padding after the data, and a reader that skips it wrongly loses the next header.
    testkit::write_file(tree / "sub" / "a.txt", testkit::text_bytes(30001, 4));
    testkit::write_file(tree / "b.bin", testkit::random_bytes(777, 5));
    std::filesystem::create_symlink("b.bin", tree / "ln");
    std::string archive = (dir / "x.cpio.gz").string();
    // Sorting fixes the order of the entries, which would otherwise be whatever find meets first
    // and could not be compared with a fixed list.
    auto made = testkit::run("cd " + sh_quote(tree.string()) + " && find . | sort | cpio -o --quiet -H " + c.format + " | " +
                             c.compressor + " > " + sh_quote(archive));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto ctx = arkiv::OpContext::create();
    auto a = arkiv::open(archive, ctx);
    ASSERT_TRUE(a.has_value()) << a.error().display();
    std::vector<std::string> names;
    for (const auto& e : a->backend->entries()) names.push_back(e.name);
    // The list has neither the "." that find prints first nor a leading "./" on the others.
    // Getting these four names also shows that the cpio archive inside was opened, since a plain
    // gzip file would list a single entry.
    EXPECT_EQ(names, (std::vector<std::string>{"b.bin", "ln", "sub", "sub/a.txt"}));
    // Entry 1 is "ln" in the sorted order above. Cpio keeps a link's target as the entry's data,
    // so it has to be read from there while listing.
    EXPECT_EQ(a->backend->entries()[1].link_target, "b.bin");

    auto by_cpio = dir / "by-cpio", by_us = dir / "by-us";
    // Made beforehand because the shell changes into it; by-us is left for the extraction to
    // create.
    std::filesystem::create_directories(by_cpio);
    ASSERT_EQ(testkit::run("cd " + sh_quote(by_cpio.string()) + " && gzip -dc " + sh_quote(archive) +
                           " | cpio -id --quiet")
                  .exit_code,
              0);
    auto x = testkit::run(tool() + " extract " + sh_quote(archive) + " " + sh_quote(by_us.string()));
    ASSERT_EQ(x.exit_code, 0) << x.err;
    // Without --no-dereference diff would follow "ln", and a plain copy of b.bin in its place
    // would pass. The comparison covers names, contents and link targets, not times or
    // permissions.
    auto diff = testkit::run("diff -r --no-dereference " + sh_quote(by_cpio.string()) + " " + sh_quote(by_us.string()));
    EXPECT_EQ(diff.exit_code, 0) << diff.out;
}

// The three formats differ in their headers: newc has hexadecimal text, odc octal text and bin
// binary fields.
INSTANTIATE_TEST_SUITE_P(Formats, CpioInStream,
                         ::testing::Values(CpioCase{"newc", "gzip -c"}, CpioCase{"odc", "gzip -c"},
                                           CpioCase{"bin", "gzip -c"}),
                         [](const auto& info) { return std::string(info.param.format); });

}  // namespace
