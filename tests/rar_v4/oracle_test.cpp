// RAR 1.5-4 archives from the third-party fixtures, listed and extracted by the facility and compared
// with what unar and bsdtar extract from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "containers/rar/family.hpp"
#include "rar_v4_support.hpp"
#include "testkit.hpp"

namespace {

using namespace rar_v4_test;
using containers::rar::FileRecord;

// The archive as unar and bsdtar extract it into folders of their own.
class OracleTrees {
public:
    // Runs each tool into its own folder under dir_ and does not stop when one fails; expect_file
    // decides later, file by file, what can be compared. The -D switch keeps unar from adding an
    // enclosing folder, which would shift the paths looked up as dir_/unar/name.
    OracleTrees(const std::filesystem::path& archive, const char* password) {
        std::string p = password ? password : "x";
        testkit::run("unar -q -f -D -p " + testkit::sh_quote(p) + " -o " + testkit::sh_quote((dir_ / "unar").string()) + " " +
                     testkit::sh_quote(archive.string()));
        // bsdtar reads no encrypted RAR data; where it reports an error its tree is not a reference.
        auto r = testkit::run("mkdir -p " + testkit::sh_quote((dir_ / "bsdtar").string()) + " && bsdtar -xf " +
                              testkit::sh_quote(archive.string()) + " -C " + testkit::sh_quote((dir_ / "bsdtar").string()));
        // One flag covers the whole tree: with a password, or after a nonzero exit code, nothing
        // from bsdtar is compared, not even a file it did write.
        bsdtar_ok_ = !password && r.exit_code == 0;
        // node-unrar-js, the official decoder built for Node.js, through the RAR suite's script.
        const char* repo = std::getenv("ZARNIK_REPO");
        // Without the variable or node the unrar folder is not filled, and expect_file finds
        // nothing there to compare.
        if (repo && testkit::have_tool("node"))
            testkit::run("node " + testkit::sh_quote(std::string(repo) + "/tests/rar/unrar_reference.js") + " extract " +
                         testkit::sh_quote(archive.string()) + " " + testkit::sh_quote((dir_ / "unrar").string()) +
                         (password ? " " + testkit::sh_quote(password) : std::string()));
    }
    // Compares with each tool that extracted the file whole; unar fails on some RAR 1.5, SFX and
    // encrypted-header archives, and then the facility's own CRC check is what vouches for it.
    void expect_file(const std::string& name, const std::vector<uint8_t>& got) const {
        // These names double as the subfolders the constructor extracts into, so both places have
        // to change together.
        for (const char* tool : {"unar", "bsdtar", "unrar"}) {
            if (std::string(tool) == "bsdtar" && !bsdtar_ok_) continue;
            auto path = dir_ / tool / name;
            std::error_code ec;
            // The error_code overloads report a missing file or folder without throwing. A size
            // other than that of got counts as a file the tool did not extract whole.
            if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) != got.size()) continue;
            // Comparing inside EXPECT_TRUE keeps the failure message to the name and the tool,
            // with no dump of the two buffers.
            EXPECT_TRUE(got == testkit::read_file(path)) << name << " differs from " << tool;
        }
    }

private:
    testkit::TempDir dir_;
    bool bsdtar_ok_ = false;
};

// One archive to check; a null password means it is opened and extracted without one.
struct OracleCase {
    const char* file;
    const char* password;
};

class Fixtures : public ::testing::TestWithParam<OracleCase> {};

// Extracts the archive in one walk, then compares file by file. The walk must also end without an
// error, because a file that no tool extracted whole gets no comparison.
TEST_P(Fixtures, ExtractsWhatTheReferenceReadersExtract) {
    TESTKIT_REQUIRE_TOOL("unar");
    auto path = testkit::repo_fixture(GetParam().file);
    // The same options serve opening and extraction: with encrypted headers the password is needed
    // before the files can even be listed.
    auto options = with_password(GetParam().password);
    auto archive = containers::rar::open_path(path.string(), options);
    ASSERT_TRUE(archive) << archive.error().display();
    // An archive listed as empty would pass the loop below without checking anything.
    ASSERT_FALSE((*archive)->files().empty());
    std::string error;
    auto got = extract_all(**archive, options, &error);
    // extract_all writes to error when the walk fails and leaves it alone otherwise, so an empty
    // string means success.
    EXPECT_EQ(error, "");
    OracleTrees oracles(path, GetParam().password);
    for (const FileRecord& rec : (*archive)->files()) {
        // is_regular_file follows links, so a symlink's stored data would be held against the file
        // it points to.
        if (rec.directory || is_symlink(rec)) continue;
        // Both sides go through listed_name, which turns backslashes into slashes. If two records
        // share a name, extract_all holds the bytes of the later one.
        oracles.expect_file(listed_name(rec), got[listed_name(rec)]);
    }
}

// Builds the suffix gtest shows for a case: libarchive/rar_filter.rar becomes rar_filter_rar. The
// folder is dropped and names must be unique in the suite, so two fixtures with the same filename
// cannot both be listed.
std::string case_name(const ::testing::TestParamInfo<OracleCase>& info) {
    std::string n = std::filesystem::path(info.param.file).filename().string();
    // isalnum is defined for unsigned char values and EOF, so a negative char needs the cast.
    std::replace_if(n.begin(), n.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
}

// Cases with a password get no bsdtar comparison, which leaves unar and, where it can run, unrar.
INSTANTIATE_TEST_SUITE_P(
    Archives, Fixtures,
    ::testing::Values(OracleCase{"libarchive/rar.rar", nullptr}, OracleCase{"libarchive/rar_binary_data.rar", nullptr},
                      OracleCase{"libarchive/rar_compress_normal.rar", nullptr},
                      OracleCase{"libarchive/rar_filter.rar", nullptr},
                      OracleCase{"libarchive/rar_multi_lzss_blocks.rar", nullptr},
                      OracleCase{"libarchive/rar_subblock.rar", nullptr},
                      OracleCase{"libarchive/rar_unicode.rar", nullptr},
                      OracleCase{"libarchive/rar_windows.rar", nullptr},
                      OracleCase{"libarchive/rar3_lowdist_reset.rar", nullptr},
                      OracleCase{"libarchive/rar_sfx.exe", nullptr},
                      OracleCase{"libarchive/rar_encryption_header.rar", "12345678"},
                      OracleCase{"rarfile/rar15-comment.rar", nullptr}, OracleCase{"rarfile/rar15-comment-lock.rar", nullptr},
                      OracleCase{"rarfile/rar2-unix-owner.rar", nullptr},
                      OracleCase{"rarfile/rar202-comment-nopsw.rar", nullptr},
                      OracleCase{"rarfile/rar202-comment-psw.rar", "password"},
                      OracleCase{"rarfile/rar3-comment-plain.rar", nullptr},
                      OracleCase{"rarfile/rar3-comment-psw.rar", "password"},
                      OracleCase{"rarfile/rar3-comment-hpsw.rar", "password"},
                      OracleCase{"rarfile/rar3-owner.rar", nullptr}, OracleCase{"rarfile/rar3-readonly-unix.rar", nullptr},
                      OracleCase{"rarfile/rar3-readonly-win.rar", nullptr}, OracleCase{"rarfile/rar3-solid.rar", nullptr},
                      OracleCase{"rarfile/rar3-subdirs.rar", nullptr}, OracleCase{"rarfile/rar3-symlink-unix.rar", nullptr},
                      OracleCase{"rarfile/rar3-versions.rar", nullptr}, OracleCase{"rarfile/rar3-seektest.sfx", nullptr},
                      // Solid, each file in a PPMd block of its own.
                      OracleCase{"rarfile/unicode.rar", nullptr}),
    case_name);

// The header dumps beside the rarfile archives: every file's name and CRC-32 as listed.
TEST(RarfileListing, MatchesTheHeaderDumps) {
    // One password is used throughout, also for archives such as rar15-comment.rar that the
    // Fixtures cases open without one, so a needless password must not disturb the listing or the
    // comment.
    for (const char* file : {"rar15-comment.rar", "rar202-comment-psw.rar", "rar3-comment-hpsw.rar", "rar3-subdirs.rar",
                             "rar2-unix-owner.rar"}) {
        auto path = testkit::repo_fixture(std::string("rarfile/") + file);
        auto options = with_password("password");
        auto archive = containers::rar::open_path(path.string(), options);
        ASSERT_TRUE(archive) << file << ": " << archive.error().display();
        auto dump = dumped_files(path.string() + ".exp");
        auto files = (*archive)->files();
        // This has to be an ASSERT, as the loop indexes dump by the positions of files.
        ASSERT_EQ(files.size(), dump.size()) << file;
        for (size_t i = 0; i < files.size(); ++i) {
            // A name in the dump may end in a slash that the listed name lacks; sub/ is compared
            // as sub.
            std::string want = dump[i].name;
            while (!want.empty() && want.back() == '/') want.pop_back();
            EXPECT_EQ(listed_name(files[i]), want) << file;
            // dumped_files leaves crc empty when an entry has no crc line, and an empty optional
            // equals no CRC value, not even 0.
            EXPECT_EQ(files[i].crc32, dump[i].crc) << file << " " << dump[i].name;
        }
        // Two layers are checked in turn: the outer result tells whether the read worked, the
        // inner one whether there is a comment.
        auto comment = (*archive)->comment(options);
        ASSERT_TRUE(comment) << file << ": " << comment.error().display();
        auto want = dumped_comment(path.string() + ".exp");
        // When the dump has no comment on a single line, it is enough that the read above
        // succeeded.
        if (want) {
            ASSERT_TRUE(*comment) << file;
            // Trailing line ends and NULs are not compared. The dump writes a newline as a
            // backslash and an n, so both spellings are cut from the ends; escapes inside the text
            // stay as they are.
            std::string got((*comment)->begin(), (*comment)->end());
            while (!got.empty() && (got.back() == '\n' || got.back() == '\r' || got.back() == '\0')) got.pop_back();
            std::string expected = *want;
            while (expected.size() >= 2 && expected.ends_with("\\n")) expected.resize(expected.size() - 2);
            EXPECT_EQ(got, expected) << file;
        }
    }
}

// Volume sets walked as one: old .rNN naming, new .partN naming, entries split over several volumes.
struct SetCase {
    // The volume handed to the tools; the facility gets members instead.
    const char* first;
    // Listed in volume order, since the walk starts on the first of them.
    std::vector<const char*> members;
};

class VolumeSets : public ::testing::TestWithParam<SetCase> {};

// Opens each volume as an archive of its own and lets extract_set join the entries that run across
// them, so a split file arrives in one writer and can be compared whole.
TEST_P(VolumeSets, ExtractMergedEntriesLikeUnar) {
    TESTKIT_REQUIRE_TOOL("unar");
    // handles owns the archives and raw lends them to extract_set in the same order, so handles
    // must live until the walk is over.
    std::vector<std::unique_ptr<containers::rar::Archive>> handles;
    std::vector<containers::rar::Archive*> raw;
    containers::rar::Options options;
    for (const char* m : GetParam().members) {
        auto a = containers::rar::open_path(testkit::repo_fixture(m).string(), options);
        ASSERT_TRUE(a) << m << ": " << a.error().display();
        // Taken before the move below, which empties *a; the archive itself stays at the same
        // address.
        raw.push_back(a->get());
        handles.push_back(std::move(*a));
    }
    // Shares ownership of the writers, so the bytes are still there after the walk.
    std::vector<std::pair<std::string, std::shared_ptr<codecs::io::VectorWriter>>> out;
    std::vector<std::string> failures;
    auto r = raw[0]->extract_set(
        raw, options,
        [&](size_t, const FileRecord& first) -> containers::rar::Result<std::shared_ptr<codecs::io::Writer>> {
            auto w = std::make_shared<codecs::io::VectorWriter>();
            // Directories and symlinks get a writer too but are not recorded, so they stay out of
            // the comparison.
            if (!first.directory && !is_symlink(first)) out.emplace_back(listed_name(first), w);
            return w;
        },
        [&](const containers::rar::Error& e) {
            failures.push_back(e.display());
            return true;
        });
    ASSERT_TRUE(r) << r.error().display();
    // The message, and with it front(), is evaluated only when the check fails, and then failures
    // has an element.
    EXPECT_TRUE(failures.empty()) << failures.front();
    ASSERT_FALSE(out.empty());
    OracleTrees oracles(testkit::repo_fixture(GetParam().first), nullptr);
    for (auto& [name, w] : out) oracles.expect_file(name, w->bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, VolumeSets,
    ::testing::Values(
        SetCase{"rarfile/rar3-old.rar", {"rarfile/rar3-old.rar", "rarfile/rar3-old.r00", "rarfile/rar3-old.r01"}},
        SetCase{"rarfile/rar3-vols.part1.rar",
                {"rarfile/rar3-vols.part1.rar", "rarfile/rar3-vols.part2.rar", "rarfile/rar3-vols.part3.rar"}},
        SetCase{"libarchive/rar_multivolume.part0001.rar",
                {"libarchive/rar_multivolume.part0001.rar", "libarchive/rar_multivolume.part0002.rar",
                 "libarchive/rar_multivolume.part0003.rar", "libarchive/rar_multivolume.part0004.rar"}},
        SetCase{"libarchive/rar_multivolume_multiple_files.part1.rar",
                {"libarchive/rar_multivolume_multiple_files.part1.rar", "libarchive/rar_multivolume_multiple_files.part2.rar",
                 "libarchive/rar_multivolume_multiple_files.part3.rar", "libarchive/rar_multivolume_multiple_files.part4.rar",
                 "libarchive/rar_multivolume_multiple_files.part5.rar", "libarchive/rar_multivolume_multiple_files.part6.rar"}},
        SetCase{"libarchive/rar_multivolume_single_file.part1.rar",
                {"libarchive/rar_multivolume_single_file.part1.rar", "libarchive/rar_multivolume_single_file.part2.rar",
                 "libarchive/rar_multivolume_single_file.part3.rar"}},
        SetCase{"libarchive/rar_multivolume_uncompressed_files.part01.rar",
                {"libarchive/rar_multivolume_uncompressed_files.part01.rar",
                 "libarchive/rar_multivolume_uncompressed_files.part02.rar",
                 "libarchive/rar_multivolume_uncompressed_files.part03.rar",
                 "libarchive/rar_multivolume_uncompressed_files.part04.rar",
                 "libarchive/rar_multivolume_uncompressed_files.part05.rar",
                 "libarchive/rar_multivolume_uncompressed_files.part06.rar",
                 "libarchive/rar_multivolume_uncompressed_files.part07.rar",
                 "libarchive/rar_multivolume_uncompressed_files.part08.rar",
                 "libarchive/rar_multivolume_uncompressed_files.part09.rar",
                 "libarchive/rar_multivolume_uncompressed_files.part10.rar"}}),
    [](const auto& info) {
        // stem drops just the last extension: rar3-vols.part1.rar gives rar3_vols_part1.
        std::string n = std::filesystem::path(info.param.first).stem().string();
        std::replace_if(n.begin(), n.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
        return n;
    });

}  // namespace
