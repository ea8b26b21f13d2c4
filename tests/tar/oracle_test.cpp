// Tar archives made by GNU tar and the real-world fixtures: listing and extraction must match GNU
// tar's own (tar -tvf, tar -xf and diff -r).
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <sstream>

#include "arkiv/archive.hpp"
#include "testkit.hpp"

using testkit::sh_quote;

namespace {

// The path comes back already quoted for the shell, so callers append arguments directly.
std::string tool() { return sh_quote(testkit::built("arkiv-tool").string()); }

// Formats in UTC to match the TZ=UTC that gnu_listing sets; with local time the comparison would
// depend on the machine's zone.
std::string utc(int64_t seconds) {
    time_t t = time_t(seconds);
    struct tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// "size date time name" per entry, from GNU tar's verbose listing in UTC, names without "./" or a
// trailing "/" and link targets dropped.
std::vector<std::string> gnu_listing(const std::filesystem::path& archive) {
    auto r = testkit::run("TZ=UTC tar --full-time -tvf " + sh_quote(archive.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string mode, owner, size, date, time;
        // The owner and group are one "user/group" field, so five reads reach the name. The rest
        // of the line is then taken whole, which keeps spaces inside names.
        f >> mode >> owner >> size >> date >> time;
        std::string name;
        std::getline(f >> std::ws, name);
        // Hard links are listed with " link to " and symbolic links with " -> ". Regular files,
        // whose mode starts with "-", are left alone because their own name may contain an arrow.
        if (auto arrow = name.find(mode[0] == 'h' ? " link to " : " -> "); arrow != std::string::npos && mode[0] != '-')
            name.resize(arrow);
        while (name.rfind("./", 0) == 0) name.erase(0, 2);
        while (!name.empty() && name.back() == '/') name.pop_back();
        if (name.empty()) continue;  // the archive's root, "./"
        // Entries without content of their own compare as 0, the value our_listing gives an entry
        // that has no size.
        if (mode[0] == 'd' || mode[0] == 'l' || mode[0] == 'h') size = "0";
        // "12:00:00.5" becomes "12:00:00". Without a dot, find returns npos and substr keeps the
        // whole time.
        time = time.substr(0, time.find('.'));  // PAX times carry nanoseconds
        out.push_back(size + " " + date + " " + time + " " + name);
    }
    return out;
}

// Names are taken as the backend gives them, so the comparison also checks that it drops "./" and
// trailing slashes. Entries stay in archive order, which has to match as well.
std::vector<std::string> our_listing(const std::filesystem::path& archive) {
    auto ctx = arkiv::OpContext::create();
    auto a = arkiv::open(archive, ctx);
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().display());
    std::vector<std::string> out;
    // ASSERT_TRUE needs a function returning void, so a failed open is recorded above and an empty
    // list is returned.
    if (!a) return out;
    // An entry without a time yields "-", which cannot equal tar's date and time, so a lost time
    // shows up as a mismatch.
    for (const arkiv::Entry& e : a->backend->entries())
        out.push_back(std::to_string(e.size.value_or(0)) + " " + (e.modified ? utc(e.modified->seconds) : "-") + " " + e.name);
    return out;
}

// The two output folders have fixed names under dir, so each archive needs its own TempDir;
// leftovers from an earlier one would mix into the comparison. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void expect_same_extraction(const std::filesystem::path& archive, const testkit::TempDir& dir) {
    auto a = dir / "by-tar", b = dir / "by-us";
    // tar needs an existing folder to run in, while "by-us" is left for the extraction to create.
    std::filesystem::create_directories(a);
    ASSERT_EQ(testkit::run("cd " + sh_quote(a.string()) + " && tar -xf " + sh_quote(archive.string())).exit_code, 0);
    auto ctx = arkiv::OpContext::create();
    auto opened = arkiv::open(archive, ctx);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    arkiv::ExtractRequest request;
    request.destination = b;
    auto summary = opened->backend->extract(request, ctx);
    ASSERT_TRUE(summary.has_value()) << summary.error().display();
    // The extraction can succeed as a whole and still report single entries that failed. The
    // message is built only when the check fails, so failures[0] is not read on an empty list.
    EXPECT_TRUE(summary->failures.empty()) << summary->failures[0].entry << ": " << summary->failures[0].message;
    // Compares names, contents and link targets, without following symbolic links. Times and modes
    // are not compared here; the listing covers modification times.
    auto diff = testkit::run("diff -r --no-dereference " + sh_quote(a.string()) + " " + sh_quote(b.string()));
    EXPECT_EQ(diff.exit_code, 0) << archive << "\n" << diff.out << diff.err;
}

struct FormatCase {
    const char* format;
    bool long_names;  // names over 100 bytes (ustar up to its 155-byte prefix)
    // Eleven octal digits, the most a plain time field holds, end in the year 2242, so a format
    // needs an extension to store this.
    bool far_times;   // a year-2300 modification time
};

class GnuTarFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(GnuTarFormats, ListAndExtractMatchGnuTar) {
    TESTKIT_REQUIRE_TOOL("tar");
    const FormatCase& c = GetParam();
    testkit::TempDir dir;
    auto tree = dir / "tree";
    std::filesystem::create_directories(tree / "sub" / "empty");
    testkit::write_file(tree / "sub" / "text.txt", testkit::text_bytes(70000, 1));
    testkit::write_file(tree / "noise.bin", testkit::random_bytes(3000, 2));
    testkit::write_file(tree / "zero", std::string());
    std::filesystem::create_symlink("sub/text.txt", tree / "link");
    std::filesystem::create_hard_link(tree / "noise.bin", tree / "hard");
    std::string cd = "cd " + sh_quote(tree.string()) + " && ";
    if (c.long_names) {
        // The folders take 123 characters and the file name 81, over 200 in total. ustar can still
        // store it by splitting at a slash: the folders fit its 155-byte prefix and the file name
        // its 100-byte name field.
        std::string deep = "d" + std::string(60, 'a') + "/e" + std::string(60, 'b');
        std::filesystem::create_directories(tree / deep);
        testkit::write_file(tree / deep / ("f" + std::string(80, 'c')), std::string("long"));
    }
    if (c.far_times) {
        // "hard" shares the inode of noise.bin, so both names get the new time.
        ASSERT_EQ(testkit::run(cd + "touch -d '2300-06-01 12:00:00 UTC' noise.bin").exit_code, 0);
    }
    // The archive lies beside the tree, not in it, so tar does not try to pack its own output.
    auto archive = dir / "t.tar";
    auto made = testkit::run(cd + "tar --format=" + c.format + " -cf " + sh_quote(archive.string()) + " .");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(our_listing(archive), gnu_listing(archive));
    expect_same_extraction(archive, dir);
}

INSTANTIATE_TEST_SUITE_P(Formats, GnuTarFormats,
                         ::testing::Values(FormatCase{"v7", false, false}, FormatCase{"ustar", true, false},
                                           FormatCase{"gnu", true, true}, FormatCase{"posix", true, true}),
                         [](const auto& info) { return std::string(info.param.format); });

// Sparse files in each of GNU tar's sparse forms: listed at their full size, extracted with their
// holes as zeros.
TEST(GnuTarSparse, AllSparseFormsExtractLikeGnuTar) {
    TESTKIT_REQUIRE_TOOL("tar");
    const char* forms[] = {"--format=gnu", "--format=posix --sparse-version=0.0", "--format=posix --sparse-version=0.1",
                           "--format=posix --sparse-version=1.0"};
    for (const char* form : forms) {
        // A fresh folder for each form keeps the fixed output names of expect_same_extraction from
        // colliding.
        testkit::TempDir dir;
        auto tree = dir / "tree";
        std::filesystem::create_directories(tree);
        std::string cd = "cd " + sh_quote(tree.string()) + " && ";
        // "holes" has data at the start and in the middle and ends in a hole. "tail" is the
        // reverse: 2097149 plus the three bytes of "end" is exactly 2 MiB, so its data runs to the
        // last byte. Without conv=notrunc, dd would cut each file at the position where it starts
        // writing.
        ASSERT_EQ(testkit::run(cd + "truncate -s 3M holes && printf head | dd of=holes conv=notrunc status=none && "
                                    "printf middle | dd of=holes bs=1 seek=1500000 conv=notrunc status=none && "
                                    "truncate -s 2M tail && printf end | dd of=tail bs=1 seek=2097149 conv=notrunc status=none")
                      .exit_code,
                  0);
        auto archive = dir / "s.tar";
        // -S makes tar look for holes; without it the zeros would be stored as ordinary data and
        // no sparse form would be used.
        ASSERT_EQ(testkit::run(cd + "tar -S " + form + " -cf " + sh_quote(archive.string()) + " .").exit_code, 0);
        EXPECT_EQ(our_listing(archive), gnu_listing(archive)) << form;
        expect_same_extraction(archive, dir);
    }
}

// A 9 GiB sparse file: listed at its size and tested (decoded) in full without storing its holes.
TEST(GnuTarSparse, NineGibFileListsAndTests) {
    TESTKIT_REQUIRE_TOOL("tar");
    testkit::TempDir dir;
    std::string cd = "cd " + sh_quote(dir.path().string()) + " && ";
    // Both the size and the data offset exceed 32 bits, and 9 GiB is also more than the 8 GiB that
    // eleven octal digits can state.
    ASSERT_EQ(testkit::run(cd + "truncate -s 9G big && printf x | dd of=big bs=1 seek=5000000000 conv=notrunc status=none"
                                " && TZ=UTC touch -d '2300-01-01' big && tar -S -cf big.tar big && rm big")
                  .exit_code,
              0);
    EXPECT_EQ(our_listing(dir / "big.tar"), gnu_listing(dir / "big.tar"));
    auto test = testkit::run(tool() + " test " + sh_quote((dir / "big.tar").string()));
    EXPECT_EQ(test.exit_code, 0) << test.err;
    // 9 x 2^30 is 9663676416, so the holes must count towards the tested bytes.
    EXPECT_NE(test.out.find("bytes=9663676416"), std::string::npos) << test.out;
}

// The libarchive test archives GNU tar reads: ours must extract the same. Left out: the ones GNU
// tar itself rejects, the legacy-charset names (shown as UTF-8 here) and a 10 GiB sparse file
// (listed only).
const char* const REAL_WORLD[] = {
    "compat_gtar_1.tar", "compat_gtar_2.tar", "compat_mac-1.tar.Z", "compat_mac-2.tar.Z",
    "compat_perl_archive_tar.tar", "compat_plexus_archiver_tar.tar", "compat_solaris_pax_sparse_1.pax.Z",
    "compat_solaris_pax_sparse_2.pax.Z", "compat_solaris_tar_acl.tar", "compat_star_acl_nfs4.tar",
    "compat_star_acl_posix1e.tar", "compat_tar_hardlink_1.tar", "compat_uudecode_large.tar.Z", "compat_xz_1.txz",
    "compat_zstd_1.tar.zst", "compat_gzip_1.tgz", "compat_bzip2_1.tbz", "gtar_redundant_L.tar.Z",
    "gtar_sparse_1_13.tar", "gtar_sparse_1_17.tar", "gtar_sparse_1_17_posix00.tar", "gtar_sparse_1_17_posix01.tar",
    "gtar_sparse_1_17_posix10.tar", "gtar_sparse_length.tar.Z", "gtar_sparse_reuse.tar",
    "pax_xattr_header_all.tar", "pax_xattr_header_libarchive.tar", "pax_xattr_header_schily.tar",
};

class RealWorldTar : public ::testing::TestWithParam<const char*> {};

TEST_P(RealWorldTar, ExtractsLikeGnuTar) {
    TESTKIT_REQUIRE_TOOL("tar");
    auto path = testkit::repo_fixture(std::string("libarchive/") + GetParam());
    // A fixture that is not there fails the test instead of skipping it.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    testkit::TempDir dir;
    expect_same_extraction(path, dir);
}

INSTANTIATE_TEST_SUITE_P(Libarchive, RealWorldTar, ::testing::ValuesIn(REAL_WORLD), [](const auto& info) {
    std::string name = info.param;
    // Test names may hold only letters, digits and underscores: "compat_mac-1.tar.Z" becomes
    // "compat_mac_1_tar_Z". The cast is needed because isalnum is undefined for negative char
    // values.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// Compares the listings only, so the huge entry is never written to disk.
TEST(RealWorldTarListing, HugeSparseEntryListsLikeGnuTar) {
    TESTKIT_REQUIRE_TOOL("tar");
    auto path = testkit::repo_fixture("libarchive/gtar_sparse_skip_entry.tar.Z");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(our_listing(path), gnu_listing(path));
}

}  // namespace
