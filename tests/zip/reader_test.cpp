// Listing and reading archives made by the reference tools, compared with what those tools say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "arkiv/backend/zip/backend.hpp"
#include "zip_fixture.hpp"

namespace fs = std::filesystem;
using ziptest::context;
using ziptest::open_ok;
using ziptest::read_entry;
using ziptest::sh;
using testkit::sh_quote;

namespace {

// What the entry's bytes should be, from the tree it was made of.
std::vector<uint8_t> source_bytes(const fs::path& root, const std::string& name) {
    // An archive keeps a link's target text as the entry's data, so that text is the expected
    // content. The link test comes first because reading the path would follow the link.
    const fs::path p = root / name;
    if (fs::is_symlink(p)) {
        const std::string t = fs::read_symlink(p).string();
        return {t.begin(), t.end()};
    }
    return testkit::read_file(p);
}

// Reads each entry back and compares it with the tree the archive was made from and, where unzip
// knows the method, with unzip's output too. A second reader helps when the tree and the archive
// could be misread in the same way.
void expect_entries_match(const fs::path& archive, const fs::path& tree, const std::string& password, bool unzip_can_read) {
    auto prompter = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{}, password);
    // Without a password the context gets no prompter. With one, the script is empty and the
    // password serves as the standing answer to each question.
    auto ctx = context(password.empty() ? nullptr : prompter);
    auto a = open_ok(archive, ctx);
    std::set<std::string> names;
    for (const auto& e : a.backend->entries()) {
        // Names are gathered before folders are skipped, so the set holds all entries.
        names.insert(e.name);
        if (e.is_folder()) {
            EXPECT_TRUE(fs::is_directory(tree / e.name)) << e.name;
            continue;
        }
        SCOPED_TRACE(e.name);
        const auto got = read_entry(*a.backend, e.index, ctx);
        EXPECT_EQ(got, source_bytes(tree, e.name));
        if (unzip_can_read) {
            EXPECT_EQ(got, ziptest::unzip_p(archive, e.name, password));
        }
        // Checked in both directions: a link must be listed as one, and a regular file must not.
        EXPECT_EQ(e.kind == arkiv::EntryKind::Symlink, fs::is_symlink(tree / e.name));
    }
    // The loop above would pass on an empty listing, so four names must be present. The link is
    // left out of the list because one maker gets a tree without it.
    for (const char* n : {"text.txt", "dir/random.bin", "dir/sub/empty", "dir/sub/small.txt"}) EXPECT_TRUE(names.count(n)) << n;
}

// One archive maker and what to expect of its output. A false unzip_can_read drops the comparison
// with unzip and keeps the one with the source tree.
struct Maker {
    const char* what;
    const char* tool;
    std::string command;  // run inside the tree, writes ../a.zip
    std::string password;
    std::string method;   // expected in the archive's method text
    bool unzip_can_read;
};

}  // namespace

// For each maker, builds an archive from a new tree, compares all its entries and then looks for
// the expected method in the archive's information.
TEST(ZipReader, ArchivesOfTheReferenceTools) {
    const Maker makers[] = {
        {"Info-ZIP store", "zip", "zip -q -r -0 -y ../a.zip .", "", "Store", true},
        {"Info-ZIP deflate", "zip", "zip -q -r -y ../a.zip .", "", "Deflate", true},
        {"Info-ZIP ZipCrypto", "zip", "zip -q -r -y -P secret ../a.zip .", "secret", "ZipCrypto Deflate", true},
        {"Info-ZIP forced ZIP64", "zip", "zip -q -r -y -fz ../a.zip .", "", "Deflate", true},
        {"bsdtar", "bsdtar", "bsdtar --format zip -cf ../a.zip text.txt dir", "", "Deflate", true},
        {"7zz BZip2", "7zz", "7zz a -bd -snl -tzip -mm=BZip2 ../a.zip . >/dev/null", "", "BZip2", true},
        {"7zz LZMA", "7zz", "7zz a -bd -snl -tzip -mm=LZMA ../a.zip . >/dev/null", "", "LZMA", false},
        {"7zz Deflate64", "7zz", "7zz a -bd -snl -tzip -mm=Deflate64 ../a.zip . >/dev/null", "", "Deflate64", true},
        {"7zz PPMd", "7zz", "7zz a -bd -snl -tzip -mm=PPMd ../a.zip . >/dev/null", "", "PPMd", false},
        {"7zz AES-256", "7zz", "7zz a -bd -snl -tzip -mem=AES256 -psecret ../a.zip . >/dev/null", "secret", "AES-256 Deflate", false},
        {"7zz AES-128 is listed as AES-256", "7zz", "7zz a -bd -snl -tzip -mem=AES128 -psecret ../a.zip . >/dev/null", "secret",
         "AES-256 Deflate", false},
        {"python LZMA", "python3",
         "python3 -c \"import zipfile,os\nwith zipfile.ZipFile('../a.zip','w',zipfile.ZIP_LZMA) as z:\n for d,_,fs in os.walk('.'):\n  for f in fs: z.write(os.path.join(d,f))\"",
         "", "LZMA", false},
    };
    for (const auto& m : makers) {
        SCOPED_TRACE(m.what);
        // Skips one row when its tool is not installed and still runs the others.
        if (!testkit::have_tool(m.tool)) continue;
        testkit::TempDir tmp;
        ziptest::make_tree(tmp / "src");
        // The python maker would follow the link; it gets a tree without one.
        if (std::string(m.tool) == "python3") fs::remove(tmp / "src" / "dir" / "link");
        // The command runs inside the tree and writes beside it, so the archive cannot end up
        // containing itself.
        sh("cd " + sh_quote((tmp / "src").string()) + " && " + m.command);
        expect_entries_match(tmp / "a.zip", tmp / "src", m.password, m.unzip_can_read);
        // Opened again without a prompter: the listing and the method text must be available for
        // encrypted archives without a password.
        auto a = open_ok(tmp / "a.zip", context());
        ASSERT_TRUE(a.backend->info().method.has_value());
        EXPECT_NE(a.backend->info().method->find(m.method), std::string::npos) << *a.backend->info().method;
    }
}

// Checks the totals against the known tree: text.txt, dir/random.bin, dir/sub/empty,
// dir/sub/small.txt and one link, in two folders.
TEST(ZipReader, ArchiveCommentAndCounts) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir tmp;
    ziptest::make_tree(tmp / "src");
    // -z reads the comment from standard input. The newline that echo adds is not part of what is
    // expected back.
    sh("cd " + sh_quote((tmp / "src").string()) + " && echo 'the comment' | zip -q -r -y -z ../a.zip .");
    auto a = open_ok(tmp / "a.zip", context());
    const auto& info = a.backend->info();
    EXPECT_EQ(info.comment.value_or(""), "the comment");
    // The link counts as a file, because it has data of its own.
    EXPECT_EQ(info.files, 5u);
    EXPECT_EQ(info.folders, 2u);
    // The link adds the 11 characters of its target and the empty file adds nothing: 40000 + 30000
    // + 11 + 11 = 70022.
    EXPECT_EQ(info.unpacked_size, 40000u + 30000u + 11u + std::string("../text.txt").size());
    // Packed size is the whole file on disk, headers and directory included, not the sum of the
    // compressed data.
    EXPECT_EQ(info.packed_size, fs::file_size(tmp / "a.zip"));
    EXPECT_EQ(info.volumes, 1u);
}

// Modification times agree with zipinfo's under two time zones: UT fields are UTC, DOS fields are
// local time.
TEST(ZipReader, TimesAgreeWithZipinfo) {
    TESTKIT_REQUIRE_TOOL("zipinfo");
    testkit::TempDir tmp;
    ziptest::make_tree(tmp / "src");
    // By default zip adds UT extra fields; -X leaves them out. Each archive therefore exercises
    // one source of times.
    sh("cd " + sh_quote((tmp / "src").string()) + " && zip -q -r ../ut.zip . && zip -q -r -X ../dos.zip .");
    // The value is copied because setenv may invalidate the pointer that getenv returned. had
    // keeps an unset variable apart from an empty one, so the right state can be restored.
    const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    const bool had = std::getenv("TZ") != nullptr;
    // Both patterns capture year, month name, day, hour, minute and second in the same order, so
    // one parser serves both. The UT pattern also demands the UTC at the end.
    const std::regex dos_line(R"(file last modified on \(DOS date/time\):\s+(\d+) (\w+) (\d+) (\d+):(\d+):(\d+))");
    const std::regex ut_line(R"(file last modified on \(UT extra field modtime\):\s+(\d+) (\w+) (\d+) (\d+):(\d+):(\d+) UTC)");
    // Turns the captured text into seconds since 1970, read as UTC for UT fields and as local time
    // in the current zone for DOS fields.
    const auto parse = [](const std::smatch& m, bool utc) {
        static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
        std::tm tm{};
        tm.tm_year = std::stoi(m[1]) - 1900;
        // The names are three letters each, so the position divided by three is the month counted
        // from 0: "Mar" is found at 6 and gives 2.
        tm.tm_mon = int(months.find(m[2].str()) / 3);
        tm.tm_mday = std::stoi(m[3]);
        tm.tm_hour = std::stoi(m[4]);
        tm.tm_min = std::stoi(m[5]);
        tm.tm_sec = std::stoi(m[6]);
        // -1 lets mktime work out whether daylight saving applies.
        tm.tm_isdst = -1;
        return int64_t(utc ? timegm(&tm) : mktime(&tm));
    };
    // POSIX zone strings count westward, so XST-5:30 lies 5:30 ahead of UTC: local noon is 06:30
    // UTC. A reader that took DOS times for UTC would pass in the first zone and fail in the
    // second.
    for (const char* tz : {"UTC0", "XST-5:30"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        // Makes the C library pick up the new zone before the archive is opened.
        tzset();
        for (const char* which : {"ut.zip", "dos.zip"}) {
            SCOPED_TRACE(which);
            const fs::path archive = tmp / which;
            auto a = open_ok(archive, context());
            size_t checked = 0;
            for (const auto& e : a.backend->entries()) {
                // Folder names are listed without their trailing slash, but zipinfo looks entries
                // up by the stored name, which has it.
                const std::string stored = e.is_folder() ? e.name + "/" : e.name;
                auto r = testkit::run(std::string("TZ=") + tz + " zipinfo -v " + sh_quote(archive.string()) + " " + sh_quote(stored));
                ASSERT_EQ(r.exit_code, 0) << r.err;
                std::smatch m;
                // The UT line is tried first because the UTC time takes precedence over the DOS
                // time when an entry has both.
                const bool ut = std::regex_search(r.out, m, ut_line);
                if (!ut) {
                    ASSERT_TRUE(std::regex_search(r.out, m, dos_line)) << r.out;
                }
                EXPECT_EQ(std::string(which) == "ut.zip", ut);
                ASSERT_TRUE(e.modified.has_value());
                EXPECT_EQ(e.modified->seconds, parse(m, ut)) << e.name;
                ++checked;
            }
            // Guards against an empty listing, for which the loop would check nothing.
            EXPECT_GT(checked, 4u);
        }
    }
    // The variable belongs to the whole process, so it is put back for the tests that run after
    // this one.
    if (had) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(ZipReader, NtfsTimesAndNames) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir tmp;
    // Hand-made headers: NTFS times on one entry, names that need the fallbacks on others.
    const std::string script = R"PY(
import struct, zipfile, sys
out = sys.argv[1]
ntfs = struct.pack('<HHIHH3Q', 0x000a, 32, 0, 1, 24,
                   (1700000000 + 11644473600) * 10**7 + 5, (1600000000 + 11644473600) * 10**7, (1500000000 + 11644473600) * 10**7)
ut = struct.pack('<HHBi', 0x5455, 5, 1, 1234567890)
with zipfile.ZipFile(out, 'w') as z:
    for name, extra in [('ntfs.txt', ntfs), ('ut.txt', ut), ('dos.txt', b''), ('/', b''), ('dir\\sub\\', b''), ('u!.txt', b'')]:
        i = zipfile.ZipInfo(name, (1999, 12, 31, 23, 59, 58))
        i.extra = extra
        z.writestr(i, b'x')
data = open(out, 'rb').read().replace(b'u!.txt', b'u\x81.txt')
open(out, 'wb').write(data)
)PY";
    // The last name is written with an exclamation mark and then patched to byte 0x81 in the
    // finished file. The replacement has the same length, so the offsets in the archive stay
    // valid.
    testkit::write_file(tmp / "make.py", script);
    sh("python3 " + sh_quote((tmp / "make.py").string()) + " " + sh_quote((tmp / "photos.zip").string()));
    auto a = open_ok(tmp / "photos.zip", context());
    const auto entries = a.backend->entries();
    ASSERT_EQ(entries.size(), 6u);
    // NTFS times count 100 ns steps from 1601, which is 11644473600 seconds before 1970. The 5
    // extra steps in the script become 500 ns.
    EXPECT_EQ(entries[0].modified, (arkiv::Timestamp{1700000000, 500}));
    EXPECT_EQ(entries[0].accessed, (arkiv::Timestamp{1600000000, 0}));
    EXPECT_EQ(entries[0].created, (arkiv::Timestamp{1500000000, 0}));
    EXPECT_EQ(entries[1].modified, (arkiv::Timestamp{1234567890, 0}));
    // The UT field carries a modification time only, so no creation time may be made up.
    EXPECT_FALSE(entries[1].created.has_value());
    // DOS fields hold local time, so the expected value goes through mktime in whatever zone the
    // test runs. Years count from 1900 and months from 0: 99 and 11 are December 1999. DOS times
    // have two-second steps, and 58 survives that.
    std::tm tm{};
    tm.tm_year = 99, tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 58, tm.tm_isdst = -1;
    EXPECT_EQ(entries[2].modified, (arkiv::Timestamp{int64_t(mktime(&tm)), 0}));
    // Nothing is left of the name "/" once its slash is removed, so the archive's own name without
    // the extension takes its place.
    EXPECT_EQ(entries[3].name, "photos");
    // Backslashes count as separators, and a trailing one marks a folder just as a slash would.
    EXPECT_EQ(entries[4].name, "dir/sub");
    EXPECT_EQ(entries[4].kind, arkiv::EntryKind::Folder);
    EXPECT_EQ(entries[5].name, "u\xC3\xBC.txt");  // code page 437
}

// Splits an archive into 64 KiB parts and reads it as one, then damages the end record in the last
// part to see that its fields are checked.
TEST(ZipReader, SpannedSet) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir tmp;
    ziptest::make_tree(tmp / "src");
    // Random bytes hardly compress: with the 30000 random bytes already in the tree they exceed
    // three parts of 65536 bytes, so a fourth is needed.
    testkit::write_file(tmp / "src" / "big.bin", testkit::random_bytes(200000, 9));
    sh("cd " + sh_quote((tmp / "src").string()) + " && zip -q -r -y -s 64k ../set.zip .");
    ASSERT_TRUE(fs::exists(tmp / "set.z01"));
    {
        // The inner scope closes the archive before the last part is rewritten below.
        auto ctx = context();
        auto a = open_ok(tmp / "set.zip", ctx);
        EXPECT_EQ(a.backend->info().volumes, 4u);
        // The packed size of a set is the sum over all its parts, and the last part is the one
        // named .zip.
        uint64_t total = 0;
        for (const char* n : {"set.z01", "set.z02", "set.z03", "set.zip"}) total += fs::file_size(tmp / n);
        EXPECT_EQ(a.backend->info().packed_size, total);
        for (const auto& e : a.backend->entries()) {
            if (!e.is_folder()) {
                EXPECT_EQ(read_entry(*a.backend, e.index, ctx), source_bytes(tmp / "src", e.name)) << e.name;
            }
        }
    }
    // The end record names the disk holding the directory, and its size; both are checked.
    auto bytes = testkit::read_file(tmp / "set.zip");
    // Without an archive comment the end record is exactly the last 22 bytes. The next line
    // confirms the guess by the first byte of its signature.
    const size_t end = bytes.size() - 22;
    ASSERT_EQ(bytes[end], 0x50);
    // offset counts from the start of the end record; text is the exact reason expected.
    struct Patch {
        size_t offset;
        std::vector<uint8_t> value;
        std::string text;
    };
    // At offset 6 is the number of the disk where the directory starts, and 99 is far beyond a set
    // of four. At offset 12 is the directory's size, little-endian, so these bytes read as
    // 2147483647, more than the set holds.
    for (const Patch& p : {Patch{6, {99, 0}, "bad disk number"}, Patch{12, {0xFF, 0xFF, 0xFF, 0x7F}, "truncated central directory"}}) {
        // Each patch starts from the intact bytes, so only one field is wrong at a time.
        auto patched = bytes;
        std::copy(p.value.begin(), p.value.end(), patched.begin() + long(end + p.offset));
        testkit::write_file(tmp / "set.zip", patched);
        auto a = arkiv::open(tmp / "set.zip", context());
        ASSERT_FALSE(a.has_value());
        EXPECT_EQ(a.error().tag(), arkiv::Error::Tag::Corrupt);
        EXPECT_EQ(a.error().text(), p.text);
    }
}

// Covers two reasons for ZIP64: more entries than a 16-bit count can hold, and an entry larger
// than 32 bits can express.
TEST(ZipReader, Zip64ManyEntriesAndHugeSparseEntry) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir tmp;
    // The classic end record counts up to 65535 entries, so 70000 make the writer add the ZIP64
    // records.
    sh("python3 -c \"import zipfile\nwith zipfile.ZipFile('" + (tmp / "many.zip").string() +
       "','w') as z:\n for i in range(70000): z.writestr('f%05d' % i, str(i))\"");
    {
        auto ctx = context();
        auto a = open_ok(tmp / "many.zip", ctx);
        ASSERT_EQ(a.backend->entries().size(), 70000u);
        // The last entry proves that the count was not cut to 16 bits and that names and data
        // still belong together at the end.
        const auto& last = a.backend->entries()[69999];
        EXPECT_EQ(last.name, "f69999");
        EXPECT_EQ(read_entry(*a.backend, 69999, ctx), (std::vector<uint8_t>{'6', '9', '9', '9', '9'}));
    }
    // One stored entry of 4 GiB + 10 bytes whose data is a hole in the file.
    const std::string script = R"PY(
import struct, sys
size = (1 << 32) + 10
name = b'huge.bin'
with open(sys.argv[1], 'wb') as f:
    f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF, len(name), 20))
    f.write(name + struct.pack('<HHQQ', 1, 16, size, size))
    f.seek(size, 1)
    cd = f.tell()
    f.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 45, 0, 0, 0, 0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), 20, 0, 0, 0, 0o100644 << 16, 0))
    f.write(name + struct.pack('<HHQQ', 1, 16, size, size))
    end = f.tell()
    f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, end - cd, cd))
    f.write(struct.pack('<IIQI', 0x07064b50, 0, end, 1))
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, end - cd, 0xFFFFFFFF, 0))
)PY";
    // The size does not fit in 32 bits, so the header fields hold 0xFFFFFFFF and the real values
    // stand in the ZIP64 extra field. Seeking over the data leaves a hole, so the file needs
    // little disk space.
    testkit::write_file(tmp / "make.py", script);
    sh("python3 " + sh_quote((tmp / "make.py").string()) + " " + sh_quote((tmp / "huge.zip").string()));
    // Asks unzip first: if it shows 2^32 + 10 = 4294967306, the hand-made headers are sound enough
    // to test the reader with.
    auto listing = testkit::run("unzip -l " + sh_quote((tmp / "huge.zip").string()));
    EXPECT_NE(listing.out.find("4294967306"), std::string::npos) << listing.out;
    auto ctx = context();
    auto a = open_ok(tmp / "huge.zip", ctx);
    ASSERT_EQ(a.backend->entries().size(), 1u);
    EXPECT_EQ(a.backend->entries()[0].size, (uint64_t(1) << 32) + 10);
    // Above 32 MiB the entry streams: the first bytes come without reading the rest.
    auto s = a.backend->open_entry(0, ctx);
    ASSERT_TRUE(s.has_value());
    // Filled with ones, so that a zero at the front can only come from the read.
    std::vector<uint8_t> buf(4096, 1);
    auto n = (*s)->read(buf);
    ASSERT_TRUE(n.has_value());
    EXPECT_GT(*n, 0u);
    EXPECT_EQ(buf[0], 0);
}

// The directory is read through a window: headers of near the largest size (long names, comments
// and extra fields), which cross its edges at several places, keep their names and comments, and
// the data behind every one of them reads back.
TEST(ZipReader, LargeHeadersAcrossTheDirectoryWindow) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir tmp;
    // Sizes grow with i while staying below the 65535 bytes a header field allows. At i = 39 the
    // name has 39111 bytes, the comment 61800 and the extra field 30043. More entries or larger
    // steps would soon break that limit.
    const std::string script = R"PY(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(40):
        info = zipfile.ZipInfo('d%02d/' % i + 'n' * (1000 + 977 * i) + '.txt')
        info.compress_type = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
        info.comment = (b'c%02d' % i) * (5000 + 400 * i)
        info.extra = struct.pack('<HH', 0xCAFE, 30000 + i) + bytes(30000 + i)
        z.writestr(info, b'entry %d ' % i * (i + 1))
)PY";
    testkit::write_file(tmp / "make.py", script);
    sh("python3 " + sh_quote((tmp / "make.py").string()) + " " + sh_quote((tmp / "big.zip").string()));
    // Makes sure the archive really is large; the central directory alone takes about 3.5 million
    // bytes.
    ASSERT_GT(fs::file_size(tmp / "big.zip"), uint64_t(3) << 20);
    auto ctx = context(nullptr, 4);
    auto a = open_ok(tmp / "big.zip", ctx);
    const auto entries = a.backend->entries();
    ASSERT_EQ(entries.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // Eight bytes suffice while i has two digits: "d39/" needs five with its terminator.
        char folder[8], mark[8];
        std::snprintf(folder, sizeof folder, "d%02u/", i);
        std::snprintf(mark, sizeof mark, "c%02u", i);
        // Compared whole, not printed: the texts run to tens of KiB.
        EXPECT_TRUE(entries[i].name == folder + std::string(1000 + 977 * i, 'n') + ".txt") << entries[i].name.substr(0, 40);
        std::string comment;
        // Rebuilds the comment as the script made it: 5000 copies of "c00" for the first entry,
        // 20600 of "c39" for the last.
        for (uint32_t k = 0; k < 5000 + 400 * i; ++k) comment += mark;
        EXPECT_TRUE(entries[i].comment == comment) << entries[i].comment.value_or("(none)").substr(0, 40);
        std::string data;
        // Entry i holds its text i + 1 times, so each entry has different data and a wrong offset
        // would be noticed.
        for (uint32_t k = 0; k <= i; ++k) data += "entry " + std::to_string(i) + " ";
        EXPECT_EQ(read_entry(*a.backend, i, ctx), std::vector<uint8_t>(data.begin(), data.end()));
    }
    // Reads all 40 entries again through the test run, this time with four threads.
    auto t = a.backend->test(std::nullopt, ctx);
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(t->failures.empty());
    EXPECT_EQ(t->entries, 40u);
}

// Follows open_entry through its three outcomes: giving up after too many wrong answers, stopping
// when there is no answer, and succeeding with a password that is then remembered.
TEST(ZipReader, OpenEntryPasswordLoop) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir tmp;
    testkit::write_file(tmp / "s.txt", std::string("secret text"));
    ziptest::zip_refusing_wrong(tmp.path(), "zip -q -P right e.zip s.txt", tmp / "e.zip", 1);
    {
        SCOPED_TRACE("always wrong: attempts 0 to 20, then WrongPassword");
        // With no scripted answers, each question gets the same wrong password.
        auto p = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{}, "wrong");
        auto ctx = context(p);
        auto a = open_ok(tmp / "e.zip", ctx);
        auto s = a.backend->open_entry(0, ctx);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().tag(), arkiv::Error::Tag::WrongPassword);
        const auto asked = p->password_requests();
        // Attempts 0 to 20 make 21 questions; after the last one the call gives up instead of
        // asking forever.
        ASSERT_EQ(asked.size(), 21u);
        for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(asked[i].attempt, i);
        // A question about a single entry names it, so a user can tell what the password is for.
        EXPECT_EQ(asked[0].entry.value_or(""), "s.txt");
    }
    {
        SCOPED_TRACE("no answer: PasswordRequired; then a remembered password is offered first");
        auto none = std::make_shared<testkit::ScriptedPrompter>();
        auto ctx = context(none);
        auto a = open_ok(tmp / "e.zip", ctx);
        auto s = a.backend->open_entry(0, ctx);
        ASSERT_FALSE(s.has_value());
        // No password was tried, so the error must not claim that one was wrong.
        EXPECT_EQ(s.error().tag(), arkiv::Error::Tag::PasswordRequired);

        // The same backend is used again with a new context: the prompter comes with the call, and
        // the failed attempt before must not have spoiled the archive.
        auto right = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{"wrong", "right"});
        auto ctx2 = context(right);
        EXPECT_EQ(read_entry(*a.backend, 0, ctx2), (std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't', ' ', 't', 'e', 'x', 't'}));
        EXPECT_EQ(right->attempts(), (std::vector<uint32_t>{0, 1}));
        // Remembered now: the next open asks nothing.
        auto silent = std::make_shared<testkit::ScriptedPrompter>();
        // This prompter has no answers, so the read can only succeed with the password kept by the
        // backend. The 11 bytes are "secret text".
        auto ctx3 = context(silent);
        EXPECT_EQ(read_entry(*a.backend, 0, ctx3).size(), 11u);
        EXPECT_TRUE(silent->password_requests().empty());
    }
}

TEST(ZipReader, NotZipAndOutOfRange) {
    testkit::TempDir tmp;
    // 21 bytes is one short of the smallest end record. 70000 zeros are more than 22 + 65535 =
    // 65557 bytes, the furthest from the end that a record with the longest comment can start, so
    // the search has to stop without a match.
    for (const auto& bytes : {std::vector<uint8_t>(21, 0x50), std::vector<uint8_t>(70000, 0)}) {
        testkit::write_file(tmp / "x.zip", bytes);
        // Opening the disks succeeds for both files because it does not judge their contents;
        // create is the step that rejects them.
        auto input = arkiv::backend::zip::open_disks(tmp / "x.zip", std::nullopt);
        ASSERT_TRUE(input.has_value());
        auto b = arkiv::backend::zip::ZipBackend::create(*input, tmp / "x.zip", arkiv::Format::Zip, context());
        ASSERT_FALSE(b.has_value());
        EXPECT_EQ(b.error().tag(), arkiv::Error::Tag::UnknownFormat);
    }
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::write_file(tmp / "a.txt", std::string("a"));
    sh("cd " + sh_quote(tmp.path().string()) + " && zip -q a.zip a.txt");
    auto ctx = context();
    auto a = open_ok(tmp / "a.zip", ctx);
    // The archive has one entry, so 1 is the first index out of range.
    auto s = a.backend->open_entry(1, ctx);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().display(), arkiv::entry_index_out_of_range().display());
}

// Real-world archives, damaged and hostile ones among them: each opens, or fails with an archive
// error; whatever opens is tested to the end without a crash.
TEST(ZipReader, ThirdPartyFixturesOpenOrFailCleanly) {
    const fs::path dir = testkit::repo_fixture("libarchive");
    size_t opened = 0;
    for (const auto& f : fs::directory_iterator(dir)) {
        const std::string name = f.path().filename().string();
        // The folder holds archives of other formats too; the prefixes pick the ZIP ones.
        if (!(name.starts_with("zip_") || name.starts_with("compat_zip_"))) continue;
        SCOPED_TRACE(name);
        // Two answers given in turn, for the fixtures that are encrypted.
        auto prompter = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{"password", "12345678"});
        auto ctx = context(prompter);
        auto input = arkiv::backend::zip::open_disks(f.path(), std::nullopt);
        ASSERT_TRUE(input.has_value());
        auto b = arkiv::backend::zip::ZipBackend::create(*input, f.path(), arkiv::Format::Zip, ctx);
        if (!b) {
            // Rejecting a damaged archive is fine, but only as not being a ZIP or as corrupt;
            // another kind of error here would be a failure of the reader.
            EXPECT_TRUE(b.error().tag() == arkiv::Error::Tag::UnknownFormat || b.error().tag() == arkiv::Error::Tag::Corrupt)
                << b.error().display();
            continue;
        }
        ++opened;
        auto t = (*b)->test(std::nullopt, ctx);
        // The run as a whole may also end in an error, as long as it is not of the Backend kind.
        EXPECT_TRUE(t.has_value() || t.error().tag() != arkiv::Error::Tag::Backend);
    }
    // Without a lower bound, a reader that rejected everything would pass this test.
    EXPECT_GT(opened, 50u);
}
