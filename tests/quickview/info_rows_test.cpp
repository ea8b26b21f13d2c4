// The archive information window's rows for archives made by the reference tools.
#include <gtest/gtest.h>

#include <map>

#include "arkiv/archive.hpp"
#include "testkit.hpp"
#include "vitrine/dialogs/info_rows.hpp"

namespace {

using vitrine::dialogs::info_rows;
using vitrine::dialogs::InfoRow;

// Opens the archive and keys its rows by label. Looking up a missing label with [] gives an empty
// string and also inserts it, so absence has to be tested with contains.
std::map<std::string, std::string> rows_of(const std::filesystem::path& archive,
                                           std::optional<std::string> password = std::nullopt) {
    arkiv::OpContext ctx = arkiv::OpContext::create();
    // The password must be in the context before the open, because an archive with an encrypted
    // header needs it to list its names.
    if (password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(arkiv::Password(*password));
    auto opened = arkiv::open(archive, ctx);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the empty map is returned before `opened` is dereferenced.
    EXPECT_TRUE(opened) << archive;
    std::map<std::string, std::string> m;
    if (!opened) return m;
    for (const InfoRow& row : info_rows(archive.string(), opened->backend->info()))
        m[std::string(row.label)] = row.value;
    return m;
}

TEST(InfoRows, ArchivesOfTheReferenceTools) {
    testkit::TempDir dir;
    // 3000 bytes here and 3 in b.txt make 3003, and 3003 / 1024 = 2.93, shown as "2.9 KB".
    testkit::write_file(dir / "a.txt", std::string(3000, 'a'));
    testkit::write_file(dir / "b.txt", std::string("bee"));
    std::string in = testkit::sh_quote(dir.path().string());

    testkit::run_ok("cd " + in + " && tar czf t.tgz a.txt b.txt");
    auto tgz = rows_of(dir / "t.tgz");
    EXPECT_EQ(tgz["Format"], "GZip");
    EXPECT_EQ(tgz["Inner format"], "TAR");
    EXPECT_EQ(tgz["Files"], "2");
    EXPECT_EQ(tgz["Original size"], "2.9 KB");
    // The packed size depends on the gzip in use, so the row is checked for presence and not for a
    // number.
    EXPECT_TRUE(tgz.contains("Ratio"));
    EXPECT_EQ(tgz["Encrypted"], "No");
    EXPECT_FALSE(tgz.contains("File names"));

    // The tar checks stand above this line so that they do not depend on 7zz.
    TESTKIT_REQUIRE_TOOL("7zz");
    // -mhe=on encrypts the header as well as the data, which is what brings out the "File names"
    // row.
    testkit::run_ok("cd " + in + " && 7zz a -bso0 -mhe=on -psecret h.7z a.txt b.txt");
    auto hidden = rows_of(dir / "h.7z", "secret");
    EXPECT_EQ(hidden["Format"], "7z");
    EXPECT_FALSE(hidden.contains("Inner format"));
    EXPECT_EQ(hidden["Encrypted"], "Yes");
    EXPECT_EQ(hidden["File names"], "Encrypted");
    EXPECT_EQ(hidden["Volumes"], "1");

    // An empty ZIP: 22 bytes of end record, nothing unpacked, so no Ratio and no bar.
    std::vector<uint8_t> empty_zip{'P', 'K', 5, 6};
    // The zeros after the signature give no entries and no comment, a complete archive with
    // nothing in it.
    empty_zip.resize(22, 0);
    testkit::write_file(dir / "e.zip", empty_zip);
    arkiv::OpContext ctx = arkiv::OpContext::create();
    auto opened = arkiv::open(dir / "e.zip", ctx);
    ASSERT_TRUE(opened);
    auto rows = info_rows("e.zip", opened->backend->info());
    EXPECT_EQ(rows.front(), (InfoRow{"Archive", "e.zip"}));
    for (const InfoRow& row : rows) EXPECT_NE(row.label, "Ratio");
    EXPECT_FALSE(vitrine::dialogs::ratio_fill(opened->backend->info()));
}

// The info is filled in by hand. 150 packed over 100 unpacked is written as "150%", while the
// bar's fill is held at 1.0.
TEST(InfoRows, RatioAboveAHundredFillsTheBar) {
    arkiv::ArchiveInfo info;
    info.unpacked_size = 100;
    info.packed_size = 150;
    info.locked = true;
    info.method = "LZMA2:24";
    std::map<std::string, std::string> m;
    for (const InfoRow& row : info_rows("x", info)) m[std::string(row.label)] = row.value;
    EXPECT_EQ(m["Ratio"], "150%");
    EXPECT_EQ(m["Locked"], "Yes");
    EXPECT_EQ(m["Method"], "LZMA2:24");
    EXPECT_EQ(vitrine::dialogs::ratio_fill(info), 1.0f);
}

}  // namespace
