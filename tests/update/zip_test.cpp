// ZIP update on archives made by Info-ZIP zip, 7zz and Python's zipfile: every output passes their
// tests, kept entries are byte-identical, and the refusals leave the archive as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "arkiv/archive.hpp"
#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "helpers.hpp"
#include "testkit.hpp"
#include "scripted_prompter.hpp"

namespace fs = std::filesystem;
using arkiv::Error;
using testkit::run;
using testkit::run_ok;
using testkit::sh_quote;
using update_test::adds;
using update_test::deletes;
using update_test::q;
using update_test::renames;
using update_test::run_update;

namespace {

// docs/ with two files, a top-level text and a random file.
fs::path make_zip_source(const fs::path& root) {
    // The files go into a subfolder because the archive commands write to the parent
    // (../NAME.zip); an archive created inside src could be packed into itself.
    const fs::path src = root / "src";
    testkit::write_file(src / "docs" / "a.txt", testkit::text_bytes(40000, 1));
    testkit::write_file(src / "docs" / "b.txt", testkit::text_bytes(3000, 2));
    testkit::write_file(src / "top.txt", testkit::text_bytes(20000, 3));
    testkit::write_file(src / "random.bin", testkit::random_bytes(30000, 4));
    return src;
}

// Bits to combine: ALL is 3, which is UNZIP | PYTHON. 7zz and bsdtar have no bit because
// expect_valid runs them whatever is passed, so 0 means "only these two".
enum Checks : unsigned { UNZIP = 1, PYTHON = 2, ALL = 3 };

// Every check of the tools that read the archive's methods, with the password where one is needed.
void expect_valid(const fs::path& zip, const std::string& password = "", unsigned checks = ALL) {
    SCOPED_TRACE(zip.string());
    const std::string pw = password.empty() ? "" : " -P " + password;
    if (checks & UNZIP) {
        auto u = run("unzip -tq" + pw + " " + q(zip));
        EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
    }
    // A password is passed even when there is none ("x"), so that 7zz fails on an unexpectedly
    // encrypted entry instead of stopping to ask for input.
    auto s = run("7zz t -p" + (password.empty() ? std::string("x") : password) + " " + q(zip));
    EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
    // The command line of zipfile takes no password, so this check is dropped for encrypted
    // archives even when PYTHON is set.
    if (password.empty() && (checks & PYTHON)) {
        auto p = run("python3 -m zipfile -t " + q(zip));
        EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
    }
    // bsdtar only lists the names here, which works without the password; the entry data is
    // checked by the tools above.
    auto b = run("bsdtar -tf " + q(zip));
    EXPECT_EQ(b.exit_code, 0) << b.err;
}

// Returns just the output, not the exit code: a failed read shows up as a wrong or empty string,
// so callers have to compare it with the expected content.
std::string unzip_p(const fs::path& zip, const std::string& name, const std::string& password = "") {
    return run("unzip -p" + (password.empty() ? "" : " -P " + password) + " " + q(zip) + " " + sh_quote(name)).out;
}

// 7zz reads every method and both encryptions.
std::string read_7zz(const fs::path& zip, const std::string& name, const std::string& password = "") {
    return run("7zz e -so -p" + (password.empty() ? std::string("x") : password) + " " + q(zip) + " " + sh_quote(name)).out;
}

std::string names_by(const std::string& command) { return run(command).out; }

}  // namespace

// One archive flavour for ZipMakers. The command must write exactly ../NAME.zip, since the test
// opens dir / (name + ".zip"). The name also becomes the suffix of the test's name, so it may hold
// only letters, digits and underscores.
struct Maker {
    const char* name;
    std::string command;  // run in src, writing ../NAME.zip
    std::string password;
    unsigned checks;  // the tools besides 7zz and bsdtar that read its methods
    bool zip_crypto;  // new entries encrypted as the old ones, for unzip
};

class ZipMakers : public ::testing::TestWithParam<Maker> {};

// Runs add, delete and rename one after the other on the same archive, so each step works on the
// output of the step before and not on a file fresh from the tool.
TEST_P(ZipMakers, AddDeleteRename) {
    TESTKIT_REQUIRE_TOOL("zip");
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    const fs::path src = make_zip_source(dir.path());
    testkit::write_file(dir / "new" / "added.txt", testkit::text_bytes(5000, 9));
    const Maker& m = GetParam();
    const fs::path zip = dir / (std::string(m.name) + ".zip");
    run_ok("cd " + q(src) + " && " + m.command + " >/dev/null");
    const std::string original_a = read_7zz(zip, "docs/a.txt", m.password);
    // Without this check a failed read here and another one after the rename would both give empty
    // strings and compare as equal.
    ASSERT_FALSE(original_a.empty());
    arkiv::CreateOptions o;
    if (!m.password.empty()) o.password = arkiv::Password(m.password);
    // For zip_pw this makes the added entry use the same encryption as the old ones; otherwise
    // unzip, which that row asks for, could not test the whole archive.
    o.zip_legacy = m.zip_crypto;
    auto ctx = arkiv::OpContext::create();

    auto added = run_update(zip, adds({dir / "new"}), o.clone(), ctx);
    ASSERT_TRUE(added.has_value()) << added.error().display();
    expect_valid(zip, m.password, m.checks);
    // Generated a second time with the same arguments as the file written above, so the comparison
    // relies on text_bytes giving the same bytes for the same arguments.
    const auto added_bytes = testkit::text_bytes(5000, 9);
    EXPECT_EQ(read_7zz(zip, "new/added.txt", m.password), std::string(added_bytes.begin(), added_bytes.end()));

    ASSERT_TRUE(run_update(zip, deletes(zip, {"top.txt"}, ctx), o.clone(), ctx).has_value());
    expect_valid(zip, m.password, m.checks);

    // Renaming the folder has to carry its contents along: docs/a.txt must afterwards be found as
    // docs2/a.txt, with the bytes it had before the first update.
    ASSERT_TRUE(run_update(zip, renames(zip, "docs", "docs2", ctx), o.clone(), ctx).has_value());
    expect_valid(zip, m.password, m.checks);
    EXPECT_EQ(read_7zz(zip, "docs2/a.txt", m.password), original_a);
    // zipinfo -1 prints one name per line, so "docs2/\n" matches only the folder's own entry and
    // not docs2/a.txt. The search for "docs/" cannot hit "docs2/" either, because of the 2 before
    // the slash.
    const std::string listed = names_by("zipinfo -1 " + q(zip));
    EXPECT_NE(listed.find("docs2/\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("top.txt"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("docs/"), std::string::npos) << listed;
}

// The fourth value follows what the outside tools can decode: Python's zipfile has no Deflate64,
// for example, so that row asks for unzip alone. Widening a row's checks makes it fail on the
// tool, not on the update.
INSTANTIATE_TEST_SUITE_P(
    ZipUpdate, ZipMakers,
    ::testing::Values(Maker{"zip", "zip -qr ../zip.zip .", "", ALL, false},
                      Maker{"zip_pw", "zip -qr -P pw ../zip_pw.zip .", "pw", UNZIP, true},
                      Maker{"bzip2", "7zz a -bd -tzip -mm=BZip2 ../bzip2.zip .", "", ALL, false},
                      Maker{"deflate64", "7zz a -bd -tzip -mm=Deflate64 ../deflate64.zip .", "", UNZIP, false},
                      Maker{"lzma", "7zz a -bd -tzip -mm=LZMA ../lzma.zip .", "", PYTHON, false},
                      Maker{"ppmd", "7zz a -bd -tzip -mm=PPMd ../ppmd.zip .", "", 0, false},
                      Maker{"aes", "7zz a -bd -tzip -mem=AES256 -ppw ../aes.zip .", "pw", 0, false}),
    [](const ::testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

// Stored entries streamed with data descriptors of each form: with or without their signature, and
// with 8-byte sizes after a local ZIP64 field (the 12-, 16-, 20- and 24-byte descriptors).
std::vector<uint8_t> descriptor_zip(bool signature, bool zip64) {
    using codecs::put_le16;
    using codecs::put_le32;
    using codecs::put_le64;
    // Both parts are built in one pass: out receives the local records while central collects the
    // matching directory entries, which are appended once all local records are written.
    std::vector<uint8_t> out, central;
    const std::string names[] = {"first.txt", "second.txt"};
    for (const auto& name : names) {
        const std::string data = "contents of " + name;
        const uint32_t crc = codecs::crc32_update(0, {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
        // Taken before the local header is written, because the directory entry must point at the
        // start of that header. The first entry gets 0; without signature and ZIP64 the second
        // gets 30 + 9 + 21 + 12 = 72 (header, name, data, descriptor).
        const uint32_t offset = uint32_t(out.size());
        put_le32(out, 0x04034b50);
        put_le16(out, zip64 ? 45 : 20);
        // Flag bit 3 says that the checksum and sizes follow the data in a descriptor, which is
        // why the header carries no real values for them.
        put_le16(out, 8);
        put_le16(out, 0);
        put_le16(out, 0);
        // A DOS date: 0x21 is day 1, month 1 (1 << 5) and year 0, so 1 January 1980. A plain 0
        // would give month and day 0, which is no valid date.
        put_le16(out, 0x21);
        put_le32(out, 0);
        // With ZIP64 the two 32-bit sizes hold the marker 0xFFFFFFFF, which sends the reader to
        // the extra field after the name.
        put_le32(out, zip64 ? 0xFFFFFFFF : 0);
        put_le32(out, zip64 ? 0xFFFFFFFF : 0);
        put_le16(out, uint16_t(name.size()));
        // The ZIP64 field takes 20 bytes: 2 for its id, 2 for its length and 16 for two 8-byte
        // sizes. This length must agree with what is written after the name, or the data would
        // seem to start at the wrong place.
        put_le16(out, zip64 ? 20 : 0);
        out.insert(out.end(), name.begin(), name.end());
        if (zip64) {
            put_le16(out, 1);
            put_le16(out, 16);
            // The sizes are zero here too, as the real ones come only in the descriptor. The
            // field's presence is what announces 8-byte sizes there.
            put_le64(out, 0);
            put_le64(out, 0);
        }
        out.insert(out.end(), data.begin(), data.end());
        // The signature is optional in the format, so a reader has to tell the forms apart. The
        // checksum and two sizes take 4 + 2 * 4 = 12 or 4 + 2 * 8 = 20 bytes, and the signature
        // adds 4 to either.
        if (signature) put_le32(out, 0x08074b50);
        put_le32(out, crc);
        if (zip64) {
            put_le64(out, data.size());
            put_le64(out, data.size());
        } else {
            put_le32(out, uint32_t(data.size()));
            put_le32(out, uint32_t(data.size()));
        }
        put_le32(central, 0x02014b50);
        // The upper byte, 3, marks the entry as made on Unix, so that readers take the file mode
        // from the upper half of the external attributes below.
        put_le16(central, 0x031e);
        put_le16(central, zip64 ? 45 : 20);
        put_le16(central, 8);
        put_le16(central, 0);
        put_le16(central, 0);
        put_le16(central, 0x21);
        put_le32(central, crc);
        // The directory holds the real sizes in 32 bits and has no ZIP64 field even when zip64 is
        // set, so the extra field that goes with the wide descriptor is found only in the local
        // header.
        put_le32(central, uint32_t(data.size()));
        put_le32(central, uint32_t(data.size()));
        put_le16(central, uint16_t(name.size()));
        // Four empty 16-bit fields in a row: extra length, comment length, disk number and
        // internal attributes.
        for (int i = 0; i < 4; ++i) put_le16(central, 0);
        put_le32(central, 0100644u << 16);
        put_le32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
    }
    // Must be read before central is appended: at this point the size of out is the offset at
    // which the directory starts.
    const uint32_t directory = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put_le32(out, 0x06054b50);
    // One 32-bit zero fills two 16-bit fields, the number of this disk and that of the disk where
    // the directory starts.
    put_le32(out, 0);
    // The entry count, for this disk and in total. It is written as a constant and has to change
    // together with the names array.
    put_le16(out, 2);
    put_le16(out, 2);
    put_le32(out, uint32_t(central.size()));
    // This offset and the empty comment length after it form the last 6 bytes of the archive; the
    // test below reads the offset back from there.
    put_le32(out, directory);
    put_le16(out, 0);
    return out;
}

TEST(ZipUpdate, KeptEntriesAreCopiedByteForByteWithTheirDescriptors) {
    testkit::TempDir dir;
    testkit::write_file(dir / "added.txt", std::string("added"));
    for (bool signature : {false, true}) {
        for (bool zip64 : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "signature " << signature << " zip64 " << zip64);
            // All four combinations use the same path; write_file puts a fresh original there
            // before each update, so no round sees the result of the one before.
            const fs::path zip = dir / "d.zip";
            const auto original = descriptor_zip(signature, zip64);
            testkit::write_file(zip, original);
            auto r = run_update(zip, adds({dir / "added.txt"}));
            ASSERT_TRUE(r.has_value()) << r.error().display();
            expect_valid(zip);
            // Both entries, descriptors included, lie unchanged at the start of the new archive.
            const auto updated = testkit::read_file(zip);
            // The directory offset, read from the 4 bytes before the 2-byte comment length, which
            // works because this archive has no comment. Everything before it is local records: 72
            // + 74 = 146 bytes in the plain form.
            const size_t entries_end = codecs::le32(original.data() + original.size() - 6);
            // std::equal reads as many bytes from updated as the original range has, so a shorter
            // file must stop the test here.
            ASSERT_GE(updated.size(), entries_end);
            EXPECT_TRUE(std::equal(original.begin(), original.begin() + ptrdiff_t(entries_end), updated.begin()));
            EXPECT_EQ(unzip_p(zip, "second.txt"), "contents of second.txt");
            EXPECT_EQ(unzip_p(zip, "added.txt"), "added");
        }
    }
}

TEST(ZipUpdate, StreamedArchivesOfZipAndPython) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    testkit::write_file(dir / "keep.txt", testkit::text_bytes(70000, 5));
    run_ok("echo hi | zip -q - - > " + q(dir / "pipe.zip"));
    // force_zip64 gives "big" ZIP64 fields although it holds just 3 * 777 = 2331 bytes, so that
    // form is covered without a huge file.
    run_ok("python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED) as z:\n"
           "  z.writestr('x','hello'*99)\n  with z.open('big','w',force_zip64=True) as f: f.write(b'abc'*777)\n\" > " +
           q(dir / "python.zip"));
    for (const char* name : {"pipe.zip", "python.zip"}) {
        SCOPED_TRACE(name);
        const fs::path zip = dir / name;
        // The pattern "compressed size" also matches the "uncompressed size" lines, so the text
        // holds the checksum and both sizes of each entry, in directory order.
        const std::string before = run("unzip -Z -v " + q(zip) + " | grep -E '32-bit CRC|compressed size'").out;
        auto r = run_update(zip, adds({dir / "keep.txt"}));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        expect_valid(zip);
        const std::string after = run("unzip -Z -v " + q(zip) + " | grep -E '32-bit CRC|compressed size'").out;
        // A prefix comparison, because the added entry brings lines of its own. It holds only if
        // the old entries stay first and in their old order.
        EXPECT_TRUE(after.starts_with(before)) << before << "\n----\n" << after;
    }
}

TEST(ZipUpdate, RenamesAreReadAlikeAndMarkedUtf8) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    const fs::path src = make_zip_source(dir.path());
    const fs::path zip = dir / "t.zip";
    // The mode is set explicitly so that the check at the end does not depend on the umask. It
    // would catch an update that replaces the archive with a file of other permissions.
    run_ok("cd " + q(src) + " && zip -qr ../t.zip . && chmod 0644 ../t.zip");
    auto r = run_update(zip, renames(zip, "top.txt", "über/naïve.txt", arkiv::OpContext::create()));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    expect_valid(zip);
    EXPECT_NE(names_by("unzip -Z1 " + q(zip)).find("über/naïve.txt"), std::string::npos);
    EXPECT_NE(names_by("7zz l -ba " + q(zip)).find("über/naïve.txt"), std::string::npos);
    EXPECT_NE(names_by("bsdtar -tf " + q(zip)).find("über/naïve.txt"), std::string::npos);
    // Only names whose flag bit 11 (0x800, UTF-8) is set are printed, so finding the name proves
    // both its spelling and the mark.
    EXPECT_NE(names_by("python3 -c \"import zipfile,sys; print([i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist() "
                       "if i.flag_bits & 0x800])\" " + q(zip)).find("über/naïve.txt"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(ZipUpdate, DeletingEverythingKeepsTheComment) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    const fs::path src = make_zip_source(dir.path());
    const fs::path zip = dir / "t.zip";
    run_ok("cd " + q(src) + " && zip -qr ../t.zip . && echo 'kept comment' | zip -qz ../t.zip");
    // Naming the folder is enough to remove the two files in it; together with the two top-level
    // files that covers the whole archive.
    auto r = run_update(zip, deletes(zip, {"docs", "top.txt", "random.bin"}, arkiv::OpContext::create()));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->entries, 0u);
    auto opened = arkiv::open(zip, arkiv::OpContext::create());
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_TRUE(opened->backend->entries().empty());
    EXPECT_NE(names_by("unzip -z " + q(zip)).find("kept comment"), std::string::npos);
    // Called directly instead of through expect_valid, whose unzip check wants exit code 0, while
    // unzip answers an archive without entries with a warning status.
    EXPECT_EQ(run("python3 -m zipfile -t " + q(zip)).exit_code, 0);
}

TEST(ZipUpdate, EncryptedArchiveAsksOnceAndRefusesWithoutAnAnswer) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    const fs::path src = make_zip_source(dir.path());
    const fs::path zip = dir / "t.zip";
    run_ok("cd " + q(src) + " && zip -qr -P pw ../t.zip .");
    testkit::write_file(dir / "n.txt", std::string("new"));
    const auto before = testkit::read_file(zip);

    auto refused = arkiv::OpContext::create();
    // The single scripted answer is nullopt, which stands for a user who gives no password.
    auto silent = std::make_shared<testkit::ScriptedPrompter>(std::vector<std::optional<std::string>>{std::nullopt});
    refused.prompter = silent;
    auto r = run_update(zip, adds({dir / "n.txt"}), {}, refused);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tag(), Error::Tag::PasswordRequired);
    EXPECT_EQ(testkit::read_file(zip), before);
    EXPECT_TRUE(update_test::temporaries(dir.path()).empty());

    auto answered = arkiv::OpContext::create();
    auto prompter = std::make_shared<testkit::ScriptedPrompter>(std::vector<std::optional<std::string>>{"pw"});
    answered.prompter = prompter;
    ASSERT_TRUE(run_update(zip, adds({dir / "n.txt"}), {}, answered).has_value());
    // Exactly one request, although the archive holds several encrypted files: the answer must be
    // reused and not asked for per entry.
    EXPECT_EQ(prompter->password_requests().size(), 1u);
    // The new entry is encrypted (AES, which only 7zz here reads) and the old ones are untouched.
    EXPECT_EQ(read_7zz(zip, "n.txt", "pw"), "new");
    EXPECT_NE(run("unzip -p " + q(zip) + " n.txt").exit_code, 0);
    expect_valid(zip, "pw", 0);
    // Deleting needs no password: nothing new is written.
    ASSERT_TRUE(run_update(zip, deletes(zip, {"n.txt"}, arkiv::OpContext::create()), {}, refused).has_value());
    // With n.txt gone only the entries made by zip remain, so unzip can test the archive again.
    // The update ran with the context that has no password to give.
    expect_valid(zip, "pw", UNZIP);
}

TEST(ZipUpdate, RefusalsLeaveTheArchiveAsItWas) {
    TESTKIT_REQUIRE_TOOL("zip");
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    const fs::path src = make_zip_source(dir.path());
    // Random bytes hardly compress, so the archives exceed both the 64k and the 100k limit and
    // really are split into several files.
    testkit::write_file(src / "big.bin", testkit::random_bytes(200000, 7));
    run_ok("cd " + q(src) + " && zip -qr -s 64k ../split.zip . && 7zz a -bd -tzip -v100k ../vol.zip . >/dev/null");
    // The stub is a program with a ZIP behind it; zip -A then adjusts the offsets to count the
    // bytes in front.
    run_ok("cd " + q(src) + " && zip -qr ../plain.zip . && cat /bin/true ../plain.zip > ../stub.zip && zip -qA ../stub.zip");
    testkit::write_file(dir / "n.txt", std::string("new"));
    struct Case {
        const char* what;
        fs::path archive;
        // A callable, so that the changes are worked out in the loop below, after the files have
        // been recorded. An empty text means that only the error's tag is compared.
        std::function<std::vector<arkiv::update::UpdateOp>()> changes;
        arkiv::CreateOptions options;
        Error::Tag tag;
        std::string text;
    };
    arkiv::CreateOptions long_comment;
    // One more than 65535, the largest value of the 16-bit comment length. The case adds nothing,
    // so the limit has to be checked even without changes.
    long_comment.comment = std::string(65536, 'c');
    // This length still fits a 16-bit field, yet the rename is expected to be refused with "name
    // too long".
    const std::string long_name(65535, 'n');
    std::vector<Case> cases;
    cases.push_back({"a split set", dir / "split.zip", [] { return std::vector<arkiv::update::UpdateOp>{}; }, {},
                     Error::Tag::Unsupported, "updating multi-volume archives"});
    cases.push_back({"a numbered set", dir / "vol.zip.001", [] { return std::vector<arkiv::update::UpdateOp>{}; }, {},
                     Error::Tag::Unsupported, "updating multi-volume archives"});
    cases.push_back({"a self-extractor", dir / "stub.zip", [] { return std::vector<arkiv::update::UpdateOp>{}; }, {},
                     Error::Tag::Unsupported, "updating self-extracting archives"});
    cases.push_back({"a comment too long, nothing added", dir / "plain.zip",
                     [] { return std::vector<arkiv::update::UpdateOp>{}; }, long_comment, Error::Tag::Io, ""});
    cases.push_back({"a name too long", dir / "plain.zip",
                     [&] { return renames(dir / "plain.zip", "top.txt", long_name, arkiv::OpContext::create()); }, {},
                     Error::Tag::Backend, "name too long"});
    arkiv::CreateOptions lzma;
    lzma.method = arkiv::Method::Lzma;
    cases.push_back({"a method ZIP cannot write", dir / "plain.zip", [&] { return adds({dir / "n.txt"}); }, lzma,
                     Error::Tag::UnsupportedMethod, "Lzma in zip"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = c.archive.parent_path();
        std::map<std::string, std::vector<uint8_t>> before;
        // Records every regular file in the folder and not just the one being updated, so a change
        // to another volume of a split set is noticed too.
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file()) before[e.path().filename().string()] = testkit::read_file(e.path());
        arkiv::CreateOptions o = c.options.clone();
        o.format = uint8_t(arkiv::Format::Zip);
        auto r = arkiv::update::update_archive(c.archive, c.changes(), o, arkiv::OpContext::create());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), c.tag) << r.error().display();
        if (!c.text.empty()) {
            EXPECT_EQ(r.error().text(), c.text) << r.error().display();
        }
        for (const auto& [name, bytes] : before) EXPECT_EQ(testkit::read_file(folder / name), bytes) << name;
        // The loop above looks only at files that existed before; temporary files left behind by a
        // refused update are caught here.
        EXPECT_TRUE(update_test::temporaries(folder).empty());
    }
}
