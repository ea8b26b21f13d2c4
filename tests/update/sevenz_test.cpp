// 7z update on archives made by 7zz: raw block copies keep the packed bytes, a partly kept block is
// compressed again, passwords and header encryption carry over, and outputs pass 7zz's test.
#include <gtest/gtest.h>

#include "arkiv/archive.hpp"
#include "arkiv/backend/sevenz/create.hpp"
#include "arkiv/create/staged.hpp"
#include "codecs/io.hpp"
#include "containers/sevenz/archive.hpp"
#include "helpers.hpp"
#include "scripted_prompter.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using testkit::run;
using testkit::run_ok;
using update_test::adds;
using update_test::deletes;
using update_test::q;
using update_test::renames;
using update_test::run_update;

namespace {

// Mixes compressible text, random data, an empty file and a real executable, the kind of input the
// BCJ2 filter is meant for. Tests delete and rename these names directly.
fs::path make_sevenz_source(const fs::path& root) {
    const fs::path src = root / "src";
    testkit::write_file(src / "one.txt", testkit::text_bytes(300000, 1));
    testkit::write_file(src / "two.txt", testkit::text_bytes(200000, 2));
    testkit::write_file(src / "three.bin", testkit::random_bytes(100000, 3));
    // Has to come before the copy below, since it creates the folder sub and copy_file does not.
    testkit::write_file(src / "sub" / "empty", std::string());
    fs::copy_file("/bin/true", src / "sub" / "true.elf");
    return src;
}

// The packed streams of the archive, in order.
std::vector<std::vector<uint8_t>> packed_streams(const fs::path& archive) {
    // Records a failure and returns an empty list, because ASSERT cannot be used in a function
    // that returns a value. Callers that compare two results should first check that one is not
    // empty.
    auto reader = codecs::io::FileReader::open(archive.string());
    EXPECT_TRUE(reader.has_value());
    if (!reader) return {};
    auto db = containers::sevenz::read_archive(**reader, {});
    EXPECT_TRUE(db.has_value());
    if (!db) return {};
    const auto bytes = testkit::read_file(archive);
    std::vector<std::vector<uint8_t>> out;
    // Cuts each stream out of the file at its offset, for its packed size. The header is left out,
    // so names may change without affecting the result.
    for (size_t i = 0; i < db->pack_sizes.size(); ++i)
        out.emplace_back(bytes.begin() + ptrdiff_t(db->pack_offsets[i]),
                         bytes.begin() + ptrdiff_t(db->pack_offsets[i] + db->pack_sizes[i]));
    return out;
}

// 7zz extracts the archive to a tree equal to `expected`.
void expect_extracts_to(const fs::path& archive, const fs::path& expected, const fs::path& work,
                        const std::string& password = "x") {
    const fs::path x = work / "x";
    // One test calls this several times with the same work folder. Files left from the last call
    // would show up as extra in the comparison.
    fs::remove_all(x);
    // A password is passed even for plain archives, so that 7zz has no reason to stop and ask for
    // one.
    auto t = run("7zz t -p" + password + " " + q(archive));
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    run_ok("7zz x -y -p" + password + " -o" + q(x) + " " + q(archive) + " >/dev/null");
    auto d = run("diff -r " + q(expected) + " " + q(x));
    EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
}

}  // namespace

class SevenZipMakers : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// Runs three updates one after another on the same archive, so the second and third also work on
// our own output. After each, 7zz must extract what the expected tree holds.
TEST_P(SevenZipMakers, DeleteRenameAndAdd) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    const fs::path src = make_sevenz_source(dir.path());
    testkit::write_file(dir / "new" / "added.txt", testkit::text_bytes(9000, 8));
    const auto& [name, switches] = GetParam();
    const fs::path archive = dir / (std::string(name) + ".7z");
    const fs::path expected = dir / (std::string("expected_") + name);
    // Packs "." from inside src, so names start below it. The switches go in unquoted so that
    // "-ms=2m -mx1" splits into two arguments.
    run_ok("cd " + q(src) + " && 7zz a -bd " + switches + " " + q(archive) + " . >/dev/null");
    // A copy follows the changes step by step, while src stays as it was packed.
    fs::copy(src, expected, fs::copy_options::recursive);
    // Case matters here: "-mhe=on -ppw" holds "-p", whereas "-m0=PPMd" does not.
    const bool encrypted = std::string_view(switches).find("-p") != std::string_view::npos;
    auto ctx = arkiv::OpContext::create();
    if (encrypted) ctx.prompter = std::make_shared<arkiv::PresetPassword>(arkiv::Password("pw"));
    const std::string pw = encrypted ? "pw" : "x";

    // The names are looked up afresh before each update, as a delete shifts the indexes of the
    // entries behind it. The lookup gets ctx too, because an encrypted header cannot be listed
    // without the password.
    ASSERT_TRUE(run_update(archive, deletes(archive, {"two.txt"}, ctx), {}, ctx).has_value());
    fs::remove(expected / "two.txt");
    expect_extracts_to(archive, expected, dir.path(), pw);

    ASSERT_TRUE(run_update(archive, renames(archive, "sub", "moved", ctx), {}, ctx).has_value());
    fs::rename(expected / "sub", expected / "moved");
    expect_extracts_to(archive, expected, dir.path(), pw);

    // The folder itself is the input, so its file arrives as new/added.txt.
    ASSERT_TRUE(run_update(archive, adds({dir / "new"}), {}, ctx).has_value());
    fs::copy(dir / "new", expected / "new", fs::copy_options::recursive);
    expect_extracts_to(archive, expected, dir.path(), pw);
    if (encrypted) {
        // The header stays encrypted: nothing is listed without the password.
        EXPECT_NE(run("7zz l -px " + q(archive)).exit_code, 0);
    }
}

// The switches decide how blocks are treated. With "-ms=off" each file has its own block, so
// deleting two.txt drops a whole one; in a solid archive it shares a block with files that stay,
// and those have to be compressed again.
INSTANTIATE_TEST_SUITE_P(SevenZipUpdate, SevenZipMakers,
                         ::testing::Values(std::pair{"solid", ""}, std::pair{"separate", "-ms=off"},
                                           std::pair{"blocks", "-ms=2m -mx1"}, std::pair{"ppmd", "-m0=PPMd"},
                                           std::pair{"bcj2", "-mf=BCJ2"}, std::pair{"encrypted", "-mhe=on -ppw"}),
                         [](const auto& info) { return std::string(info.param.first); });

TEST(SevenZipUpdate, RenamingEveryEntryKeepsThePackedBytes) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    const fs::path src = make_sevenz_source(dir.path());
    const fs::path archive = dir / "a.7z";
    run_ok("cd " + q(src) + " && 7zz a -bd -ms=2m -mf=BCJ2 " + q(archive) + " . >/dev/null");
    const auto before = packed_streams(archive);
    // More than one stream is needed for the comparison to say anything about their order as well.
    ASSERT_GT(before.size(), 1u);
    auto ctx = arkiv::OpContext::create();
    std::vector<arkiv::update::UpdateOp> ops;
    auto opened = arkiv::open(archive, ctx);
    ASSERT_TRUE(opened.has_value());
    // Each operation holds a new string and an index, so the list stays usable after the backend
    // is gone.
    for (const auto& e : opened->backend->entries()) ops.push_back(arkiv::update::RenameEntry{e.index, "r/" + e.name});
    // Lets go of the archive before the update replaces it.
    opened->backend.reset();
    ASSERT_TRUE(run_update(archive, ops, {}, ctx).has_value());
    EXPECT_EQ(packed_streams(archive), before);
    const fs::path expected = dir / "expected";
    // fs::copy creates the last folder of its target only, so the one above r has to exist.
    fs::create_directories(expected);
    fs::copy(src, expected / "r", fs::copy_options::recursive);
    expect_extracts_to(archive, expected, dir.path());
}

TEST(SevenZipUpdate, DroppingAWholeEncryptedBlockNeedsNoPassword) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    const fs::path src = make_sevenz_source(dir.path());
    const fs::path archive = dir / "a.7z";
    // "-ms=off" gives one.txt a block of its own, and without header encryption the names can be
    // read by anyone. Neither the lookup nor the copying of the remaining blocks then needs a key.
    run_ok("cd " + q(src) + " && 7zz a -bd -ms=off -ppw " + q(archive) + " . >/dev/null");
    auto ctx = arkiv::OpContext::create();
    auto prompter = std::make_shared<testkit::ScriptedPrompter>();
    ctx.prompter = prompter;
    // The lookup uses a separate context, so that any question the prompter records comes from the
    // update.
    auto r = run_update(archive, deletes(archive, {"one.txt"}, arkiv::OpContext::create()), {}, ctx);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(prompter->password_requests().empty());
    const fs::path expected = dir / "expected";
    fs::copy(src, expected, fs::copy_options::recursive);
    fs::remove(expected / "one.txt");
    // The kept blocks must still open with the password they were packed with.
    expect_extracts_to(archive, expected, dir.path(), "pw");
}

TEST(SevenZipUpdate, APartlyKeptEncryptedBlockWithoutAPasswordFailsAndKeepsTheArchive) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    const fs::path src = make_sevenz_source(dir.path());
    const fs::path archive = dir / "a.7z";
    // Without "-ms=off" one.txt shares a block with its neighbours, so deleting it means decoding
    // the others.
    run_ok("cd " + q(src) + " && 7zz a -bd -ppw " + q(archive) + " . >/dev/null");
    const auto before = testkit::read_file(archive);
    auto r = run_update(archive, deletes(archive, {"one.txt"}, arkiv::OpContext::create()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::PasswordRequired);
    EXPECT_EQ(testkit::read_file(archive), before);
    EXPECT_TRUE(update_test::temporaries(dir.path()).empty());
}

TEST(SevenZipUpdate, VolumeSetsAndSelfExtractorsAreRefused) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    const fs::path src = make_sevenz_source(dir.path());
    // Random data does not shrink: together with three.bin there are 400000 bytes, which at 100k a
    // volume makes at least four parts.
    testkit::write_file(src / "big.bin", testkit::random_bytes(300000, 5));
    run_ok("cd " + q(src) + " && 7zz a -bd -v100k " + q(dir / "vol.7z") + " . >/dev/null");
    // An executable with an archive appended has the layout of a self-extractor, so the signature
    // is not at the start of the file.
    run_ok("cd " + q(src) + " && 7zz a -bd " + q(dir / "plain.7z") + " . >/dev/null && cat /bin/true " +
           q(dir / "plain.7z") + " > " + q(dir / "sfx.exe"));
    for (const auto& [path, text] : {std::pair{dir / "vol.7z.001", "updating multi-volume archives"},
                                     std::pair{dir / "sfx.exe", "updating self-extracting archives"}}) {
        SCOPED_TRACE(path.string());
        const auto before = testkit::read_file(path);
        arkiv::CreateOptions o;
        // The 7z updater is chosen outright, so the refusal comes from it and does not depend on
        // how the file is recognised.
        o.format = uint8_t(arkiv::Format::SevenZip);
        auto r = arkiv::update::update_archive(path, {}, o, arkiv::OpContext::create());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::Unsupported);
        EXPECT_EQ(r.error().text(), text);
        EXPECT_EQ(testkit::read_file(path), before);
        EXPECT_TRUE(update_test::temporaries(dir.path()).empty());
    }
}

// The archive is built with our own writer, so no outside tool is needed. Only the folder is
// renamed; the anti item must pass through the update unchanged.
TEST(SevenZipUpdate, KeptAntiItemsAndTimesKeepTheirFields) {
    testkit::TempDir dir;
    const fs::path archive = dir / "anti.7z";
    {
        auto file = codecs::io::File::create(archive.string(), 0644);
        ASSERT_TRUE(file.has_value());
        arkiv::create::FileSeekWriter sink(std::move(*file));
        arkiv::backend::sevenz::SeekArchiveOutput output(sink);
        auto writer = containers::sevenz::Writer::start(output);
        ASSERT_TRUE(writer.has_value());
        containers::sevenz::NewEntry anti;
        anti.name = "removed.txt";
        anti.anti = true;
        // The three times differ, so a mix-up between the fields would show.
        anti.modified = 132000000000000000ull;
        anti.created = 131000000000000000ull;
        anti.accessed = 133000000000000000ull;
        writer->add_empty(anti);
        containers::sevenz::NewEntry folder;
        folder.name = "folder";
        folder.folder = true;
        writer->add_empty(folder);
        // Finishing completes the archive, and the end of the scope releases the writer and the
        // file before the update opens it.
        ASSERT_TRUE(writer->finish().has_value());
    }
    auto r = run_update(archive, renames(archive, "folder", "renamed", arkiv::OpContext::create()));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    auto reader = codecs::io::FileReader::open(archive.string());
    ASSERT_TRUE(reader.has_value());
    // Read at container level, where the anti mark and the separate times can be seen directly.
    auto db = containers::sevenz::read_archive(**reader, {});
    ASSERT_TRUE(db.has_value()) << db.error().display();
    ASSERT_EQ(db->entries.size(), 2u);
    EXPECT_EQ(db->entries[0].name, "removed.txt");
    EXPECT_TRUE(db->entries[0].anti);
    EXPECT_EQ(db->entries[0].created, 131000000000000000ull);
    EXPECT_EQ(db->entries[0].accessed, 133000000000000000ull);
    EXPECT_EQ(db->entries[1].name, "renamed");
    EXPECT_FALSE(db->entries[1].anti);
}

// Recompressing the survivors of a partly kept block with many threads stays within the update's
// memory budget: here a 64 MiB dictionary makes each LZMA2 thread's encoder large while the 2 MiB
// chunks and easily compressed data keep the work small. Eight threads, as asked, would peak near
// 800 MiB; the update runs as many as fit.
TEST(SevenZipUpdate, RecompressingSurvivorsStaysWithinTheMemoryBudget) {
    TESTKIT_REQUIRE_TOOL("7zz");
    if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time missing";
    testkit::TempDir dir;
    const auto period = testkit::random_bytes(65536, 9);
    std::vector<uint8_t> big;
    // Repeats 64 KiB of random bytes 256 times, which gives 16 MiB. Beyond the first period it is
    // all matches, so compression is quick.
    for (int i = 0; i < 256; ++i) big.insert(big.end(), period.begin(), period.end());
    testkit::write_file(dir / "src" / "big.bin", big);
    testkit::write_file(dir / "src" / "small.txt", testkit::text_bytes(5000, 1));
    const fs::path archive = dir / "a.7z";
    // The large solid limit lets both files share one block, so that deleting small.txt forces
    // big.bin to be compressed again.
    run_ok("cd " + q(dir / "src") + " && 7zz a -bd -mx1 -ms=1g -mmt1 " + q(archive) + " . >/dev/null");
    const fs::path peak = dir / "peak";
    // %M is the peak resident set in KiB, written to a file of its own. The 16 MiB that survive
    // make eight chunks of 2 MiB, enough to occupy all eight threads if they were allowed to run.
    run_ok("/usr/bin/time -f %M -o " + q(peak) + " " + q(testkit::built("arkiv-tool")) + " delete " + q(archive) +
           " small.txt --threads 8 --level 2 --dictionary 67108864 --solid-block 2097152 >/dev/null");
    const auto text = testkit::read_file(peak);
    const uint64_t kib = std::stoull(std::string(text.begin(), text.end()));
    // 512 << 10 KiB is 512 MiB, well below what eight threads would take.
    EXPECT_LT(kib, 512u << 10) << "peak resident set " << kib << " KiB";
    auto t = run("7zz t " + q(archive));
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    // 16777216 is the size of big.bin alone; with small.txt still there it would be 5000 more. The
    // spaces match the layout of the 7zz output.
    EXPECT_NE(t.out.find("Size:       16777216"), std::string::npos) << t.out;
}
