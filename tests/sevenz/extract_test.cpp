// Extraction and test of archives made by 7zz: trees equal to what 7zz extracts, per-block failures
// that leave the other blocks alone, the password passes, a source that changed after opening, and
// blocks decoded in parallel under the thread count and the memory limit.
#include <gtest/gtest.h>

#include <fstream>

#include "arkiv/archive.hpp"
#include "arkiv/backend/sevenz/backend.hpp"
#include "arkiv/backend/sevenz/block_feed.hpp"
#include "cancel_after.hpp"
#include "codecs/checksum.hpp"
#include "containers/sevenz/archive.hpp"
#include "fixtures.hpp"
#include "scripted_prompter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sevenz_test;
using testkit::sh_quote;

arkiv::OpContext context_with(std::shared_ptr<arkiv::Prompter> prompter) {
    auto ctx = arkiv::OpContext::create();
    ctx.prompter = std::move(prompter);
    return ctx;
}

// Returns null after recording the failure, so a test checks the pointer before using it. The
// backend is moved out and outlives the result of the open call.
std::unique_ptr<arkiv::Backend> open_archive(const fs::path& p, const arkiv::OpContext& ctx) {
    auto a = arkiv::open(p, ctx);
    EXPECT_TRUE(a) << (a ? "" : a.error().display());
    return a ? std::move(a->backend) : nullptr;
}

// Maps entry names to messages; of two failures with one name the later message stays. Looking up
// a missing name with [] gives an empty text, so an expected failure that did not happen shows as
// a mismatch in the tests.
std::map<std::string, std::string> failures_of(const std::vector<arkiv::Failure>& failures) {
    std::map<std::string, std::string> m;
    for (const auto& f : failures) m[f.entry] = f.message;
    return m;
}

// Reads the database directly, past the backend, for tests that need block counts, pack offsets or
// decoder memory. A parse failure is recorded and an empty database returned.
containers::sevenz::Database database_of(const fs::path& p) {
    auto r = codecs::io::FileReader::open(p.string());
    EXPECT_TRUE(r);
    auto db = containers::sevenz::read_archive(**r, {});
    EXPECT_TRUE(db) << (db ? "" : db.error().display());
    return db ? std::move(*db) : containers::sevenz::Database{};
}

// XOR with 0x55 changes the byte whatever its value was, which writing a fixed value would not
// ensure. An offset past the end throws from at() instead of leaving the file silently intact.
void flip_byte(const fs::path& p, uint64_t offset) {
    auto bytes = testkit::read_file(p);
    bytes.at(size_t(offset)) ^= 0x55;
    testkit::write_file(p, bytes);
}

// One row of a parameterised suite. The name becomes part of the test name, where GoogleTest takes
// letters, digits and underscores, and args goes into the 7zz command line as it stands, so it may
// hold several switches.
struct Variant {
    const char* name;
    const char* args;
};

class SevenZipExtract : public testing::TestWithParam<Variant> {};

TEST_P(SevenZipExtract, TreeEqualsSevenZipExtraction) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_tree(tmp / "src");
    const auto archive = tmp / "x.7z";
    // -ppw is in the common part, so the data is encrypted in each variant and the extraction
    // below needs the password; -mhe=on encrypts the list of names as well. -snl stores links as
    // links instead of the files they point to.
    sevenzip(std::string("a -snl -ppw ") + GetParam().args + " " + sh_quote(archive.string()) + " .", tmp / "src");
    sevenzip("x -snld -ppw -o" + sh_quote((tmp / "theirs").string()) + " " + sh_quote(archive.string()));
    auto r = arkiv_tool("extract " + sh_quote(archive.string()) + " " + sh_quote((tmp / "ours").string()) + " -p pw");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string diff;
    EXPECT_TRUE(same_tree(tmp / "theirs", tmp / "ours", &diff)) << diff;
    auto ctx = context_with(std::make_shared<arkiv::PresetPassword>(arkiv::Password(std::string_view("pw"))));
    auto backend = open_archive(archive, ctx);
    ASSERT_TRUE(backend);
    auto t = backend->test(std::nullopt, ctx);
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_TRUE(t->failures.empty());
    EXPECT_EQ(t->entries, 6u);  // files and links; folders are not counted
}

INSTANTIATE_TEST_SUITE_P(Kinds, SevenZipExtract,
                         testing::Values(Variant{"solid", "-ms=on"}, Variant{"nonsolid", "-ms=off"},
                                         Variant{"encrypted_header", "-mhe=on"}, Variant{"bcj2", "-mf=BCJ2"},
                                         Variant{"ppmd", "-m0=PPMd"}, Variant{"deflate64", "-m0=Deflate64"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SevenZipExtract, WrongPasswordIsRecordedForEveryEncryptedEntry) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_tree(tmp / "src");
    sevenzip("a -snl -pright " + sh_quote((tmp / "x.7z").string()) + " .", tmp / "src");
    auto prompter = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{"one", "two"});
    auto ctx = context_with(prompter);
    auto backend = open_archive(tmp / "x.7z", ctx);
    ASSERT_TRUE(backend);
    arkiv::ExtractRequest req;
    req.destination = tmp / "out";
    auto summary = backend->extract(req, ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    // The two wrong answers use up attempts 0 and 1; attempt 2 finds the script empty, which ends
    // the passes. The run itself still succeeds and reports the wrong password per entry.
    EXPECT_EQ(prompter->attempts(), (std::vector<uint32_t>{0, 1, 2}));
    auto failed = failures_of(summary->failures);
    EXPECT_EQ(failed["readme.txt"], "wrong password");
    EXPECT_EQ(failed["zeros.dat"], "wrong password");
    EXPECT_FALSE(fs::exists(tmp / "out" / "readme.txt"));
    EXPECT_TRUE(fs::is_directory(tmp / "out" / "empty-dir"));  // entries without data need no password

    // The right answer on a later pass extracts everything and is remembered for the next run.
    auto right = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{"bad", "right"});
    auto ctx2 = context_with(right);
    auto again = open_archive(tmp / "x.7z", ctx2);
    req.destination = tmp / "out2";
    auto ok = again->extract(req, ctx2);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->failures.empty());
    EXPECT_EQ(right->attempts(), (std::vector<uint32_t>{0, 1}));
    auto t = again->test(std::nullopt, ctx2);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->failures.empty());
    EXPECT_EQ(right->attempts().size(), 2u);
}

// Two blocks, the first damaged in the middle: its entries fail, the second block still extracts.
TEST(SevenZipExtract, DamagedBlockLeavesTheOthersAlone) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    for (const char* n : {"a1", "a2", "a3"}) testkit::write_file(tmp / "src" / n, testkit::random_bytes(40000, n[1]));
    testkit::write_file(tmp / "src" / "b.txt", testkit::text_bytes(30000, 7));
    const auto archive = tmp / "x.7z";
    // Incompressible data: LZMA2 keeps it in stored chunks, so a flipped byte shows as a CRC mismatch.
    sevenzip("a -m0=LZMA2 " + sh_quote(archive.string()) + " a1 a2 a3", tmp / "src");
    // A second run adds b.txt to the existing archive as a block of its own; the block count
    // checked below depends on it.
    sevenzip("a -m0=LZMA2 " + sh_quote(archive.string()) + " b.txt", tmp / "src");
    auto db = database_of(archive);
    ASSERT_EQ(db.blocks.size(), 2u);
    // a1 takes up the first 40000 bytes of the block and a2 the next 40000, so offset 50000 falls
    // about 10000 bytes into a2; the few bytes of chunk headers make no difference.
    flip_byte(archive, db.pack_offsets[0] + 50000);  // inside a2

    // In order on this thread, and with both blocks decoding at once.
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        auto ctx = arkiv::OpContext::create();
        ctx.threads = threads;
        auto backend = open_archive(archive, ctx);
        arkiv::ExtractRequest req;
        req.destination = tmp / ("out" + std::to_string(threads));
        auto summary = backend->extract(req, ctx);
        ASSERT_TRUE(summary) << summary.error().display();
        auto failed = failures_of(summary->failures);
        // Entries are decoded in order inside the block. a1 was complete before the damage, a2
        // fails its own checksum, and a3 behind it is given up with the same cause named.
        EXPECT_EQ(failed.count("a1"), 0u);
        EXPECT_EQ(failed["a2"], "CRC mismatch in 7z data");
        EXPECT_EQ(failed["a3"], "not decoded: CRC mismatch in 7z data");
        EXPECT_EQ(testkit::read_file(req.destination / "b.txt"), testkit::read_file(tmp / "src" / "b.txt"));
        EXPECT_EQ(testkit::read_file(req.destination / "a1"), testkit::read_file(tmp / "src" / "a1"));
        EXPECT_FALSE(fs::exists(req.destination / "a2"));
    }
}

// Rewrites the uncompressed header so that the Deflate coder carries an ID nobody knows.
TEST(SevenZipExtract, UnknownCoderFailsOnlyItsBlock) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    testkit::write_file(tmp / "src" / "d.txt", testkit::text_bytes(5000, 1));
    testkit::write_file(tmp / "src" / "c.txt", testkit::text_bytes(5000, 2));
    const auto archive = tmp / "x.7z";
    // -mhc=off leaves the header uncompressed, so that the method ID can be found and changed in
    // plain bytes. Two runs with different methods give two blocks.
    sevenzip("a -mhc=off -m0=Deflate " + sh_quote(archive.string()) + " d.txt", tmp / "src");
    sevenzip("a -mhc=off -m0=Copy " + sh_quote(archive.string()) + " c.txt", tmp / "src");
    auto bytes = testkit::read_file(archive);
    auto le64 = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | bytes[at + i];
        return v;
    };
    // The start header of a 7z file is 32 bytes long: the offset of the main header, counted from
    // its end, is at 12 and the size at 20. An offset of 1000 would put the main header at byte
    // 1032.
    const size_t header = size_t(32 + le64(12)), size = size_t(le64(20));
    const uint8_t deflate[] = {0x04, 0x01, 0x08};
    auto it = std::search(bytes.begin() + header, bytes.begin() + header + size, std::begin(deflate), std::end(deflate));
    ASSERT_NE(it, bytes.begin() + header + size);
    // Changing one byte of the ID keeps its length, so nothing else in the header moves.
    it[2] = 0x7F;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    };
    // The order matters: this checksum is stored at 28, inside the bytes 12 to 31 that the
    // checksum at 8 covers, so it has to be in place before that one is computed. A stale checksum
    // would make this a test of a damaged header instead of an unknown coder.
    put32(28, codecs::crc32_update(0, std::span(bytes).subspan(header, size)));
    put32(8, codecs::crc32_update(0, std::span(bytes).subspan(12, 20)));
    testkit::write_file(archive, bytes);

    // Listing needs no decoder for the block, so it succeeds and shows the ID in place of a method
    // name.
    auto l = list(archive);
    ASSERT_EQ(l.exit_code, 0) << l.err;
    EXPECT_EQ(l.entries[0][8], "[04, 01, 7F]");
    auto r = arkiv_tool("extract " + sh_quote(archive.string()) + " " + sh_quote((tmp / "out").string()));
    EXPECT_NE(r.out.find("FAILED\td.txt\tunsupported compression method: [04, 01, 7F]"), std::string::npos) << r.out;
    EXPECT_EQ(testkit::read_file(tmp / "out" / "c.txt"), testkit::read_file(tmp / "src" / "c.txt"));
}

TEST(SevenZipExtract, SelectionInsideASolidBlockWritesOnlyThatEntry) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_tree(tmp / "src");
    sevenzip("a -snl " + sh_quote((tmp / "x.7z").string()) + " .", tmp / "src");
    auto ctx = arkiv::OpContext::create();
    auto backend = open_archive(tmp / "x.7z", ctx);
    uint32_t wanted = 0;
    for (const auto& e : backend->entries())
        if (e.name == "docs/notes.md") wanted = e.index;
    arkiv::ExtractRequest req;
    req.destination = tmp / "out";
    // The selection holds entry indices, not names. Entries packed in front of the wanted one have
    // to be decoded to reach it but leave no file.
    req.selection = std::vector<uint32_t>{wanted};
    auto summary = backend->extract(req, ctx);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->files, 1u);
    EXPECT_EQ(testkit::read_file(tmp / "out" / "docs" / "notes.md"), testkit::read_file(tmp / "src" / "docs" / "notes.md"));
    EXPECT_FALSE(fs::exists(tmp / "out" / "readme.txt"));
}

// A self-extracting file cut below the archive's start after opening: every block fails with the
// source-changed error, and the run still ends normally.
TEST(SevenZipExtract, SourceCutAfterOpening) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_tree(tmp / "src");
    sevenzip("a -ms=off " + sh_quote((tmp / "p.7z").string()) + " readme.txt zeros.dat", tmp / "src");
    // A system program serves as the stub in front of the archive; its size is therefore where the
    // archive begins.
    auto joined = testkit::read_file("/bin/true");
    const size_t stub = joined.size();
    auto payload = testkit::read_file(tmp / "p.7z");
    joined.insert(joined.end(), payload.begin(), payload.end());
    testkit::write_file(tmp / "setup", joined);
    auto ctx = arkiv::OpContext::create();
    auto backend = open_archive(tmp / "setup", ctx);
    ASSERT_TRUE(backend);
    // Half the stub is well before the archive's start, so no block has a byte left to read,
    // though the backend already holds the entry list from opening.
    fs::resize_file(tmp / "setup", stub / 2);
    arkiv::ExtractRequest req;
    req.destination = tmp / "out";
    auto summary = backend->extract(req, ctx);
    ASSERT_TRUE(summary);
    auto failed = failures_of(summary->failures);
    EXPECT_EQ(failed["readme.txt"], "7z source changed");
    EXPECT_EQ(failed["zeros.dat"], "7z source changed");
}

// Files enough for several blocks when 7zz puts two or three files in each.
void make_spread_tree(const fs::path& root) {
    // Twelve files go round three folders, four in each, with sizes from 20000 to 33541 bytes.
    // Files 3, 7 and 11 are random, one per folder, and do not compress, so packed sizes differ
    // between blocks.
    for (uint64_t i = 0; i < 12; ++i) {
        const auto dir = root / ("d" + std::to_string(i % 3));
        fs::create_directories(dir);
        const size_t size = 20000 + 1231 * i;
        testkit::write_file(dir / ("f" + std::to_string(i)), i % 4 == 3 ? testkit::random_bytes(size, i) : testkit::text_bytes(size, i));
    }
}

class SevenZipParallel : public testing::TestWithParam<Variant> {};

// Blocks decoded at the same time give the tree that decoding them in order gives, and 7zz's.
TEST_P(SevenZipParallel, TreeEqualsInOrderExtraction) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_spread_tree(tmp / "src");
    const auto archive = tmp / "x.7z";
    // -ms=2f allows two files per block, so twelve files make at least six blocks, -ms=3f at least
    // four and -ms=off twelve.
    sevenzip(std::string("a -ppw ") + GetParam().args + " " + sh_quote(archive.string()) + " .", tmp / "src");
    sevenzip("x -ppw -o" + sh_quote((tmp / "theirs").string()) + " " + sh_quote(archive.string()));
    expect_extracts_like(archive, tmp / "theirs", {1, 8});
}

INSTANTIATE_TEST_SUITE_P(Kinds, SevenZipParallel,
                         testing::Values(Variant{"lzma2", "-ms=2f"}, Variant{"ppmd", "-m0=PPMd -ms=3f"},
                                         Variant{"encrypted_header", "-ms=2f -mhe=on"}, Variant{"nonsolid", "-ms=off"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A wrong password in the first pass: every block goes on the retry list, and the second pass, again
// in parallel, extracts them all.
TEST(SevenZipParallel, PasswordPassesRetryEveryBlock) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_spread_tree(tmp / "src");
    sevenzip("a -ms=2f -pright " + sh_quote((tmp / "x.7z").string()) + " .", tmp / "src");
    auto prompter = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{"bad", "right"});
    auto ctx = context_with(prompter);
    ctx.threads = 4;
    auto backend = open_archive(tmp / "x.7z", ctx);
    ASSERT_TRUE(backend);
    arkiv::ExtractRequest req;
    req.destination = tmp / "out";
    auto summary = backend->extract(req, ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_TRUE(summary->failures.empty());
    EXPECT_EQ(summary->files, 12u);
    // Two questions for the whole archive: the password is asked once per pass, not once per
    // block, although at least six blocks failed in the first.
    EXPECT_EQ(prompter->attempts(), (std::vector<uint32_t>{0, 1}));
    std::string diff;
    EXPECT_TRUE(same_tree(tmp / "src", tmp / "out", &diff)) << diff;
}

// Cancelling stops the blocks still decoding ahead and leaves no half-written file behind.
TEST(SevenZipParallel, CancelStopsEveryBlock) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_spread_tree(tmp / "src");
    // One file per block gives twelve blocks, so some are still waiting when four threads are
    // busy.
    sevenzip("a -ms=1f " + sh_quote((tmp / "x.7z").string()) + " .", tmp / "src");
    auto ctx = arkiv::OpContext::create();
    ctx.threads = 4;
    // Gets the control of this very context, so that cancelling through it reaches the extraction
    // that reports the progress.
    ctx.progress = std::make_shared<testkit::CancelAfter>(60000, ctx.control);
    auto backend = open_archive(tmp / "x.7z", ctx);
    ASSERT_TRUE(backend);
    arkiv::ExtractRequest req;
    req.destination = tmp / "out";
    auto summary = backend->extract(req, ctx);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().tag(), arkiv::Error::Tag::Cancelled);
    size_t files = 0;
    // What is left must be whole: a file may be missing after the cancel, but one that exists has
    // to equal its source.
    for (const auto& f : fs::recursive_directory_iterator(tmp / "out")) {
        if (!f.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(testkit::read_file(f.path()), testkit::read_file(tmp / "src" / fs::relative(f.path(), tmp / "out")))
            << f.path();
    }
    EXPECT_LT(files, 12u);
}

// The blocks in flight never need more memory together than the limit allows; a limit that leaves
// room for one block's decoder decodes in order and still extracts everything.
TEST(SevenZipParallel, MemoryLimitBoundsTheBlocksInFlight) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_spread_tree(tmp / "src");
    const auto archive = tmp / "x.7z";
    sevenzip("a -ms=2f -m0=LZMA2:d=4m " + sh_quote(archive.string()) + " .", tmp / "src");
    const auto db = database_of(archive);
    ASSERT_GE(db.blocks.size(), 4u);
    std::vector<uint32_t> blocks;
    uint64_t need = 0;
    for (uint32_t b = 0; b < db.blocks.size(); ++b) {
        blocks.push_back(b);
        // The largest block counts, because a plan has to hold for whichever blocks run together.
        need = std::max(need, containers::sevenz::block_memory(db, b));
    }
    const std::vector<bool> pending(db.entries.size(), true);
    const containers::sevenz::DecodeOptions options{nullptr, 8, 0};
    // The limits run from room for one block, over three, to 40 times the need, where the eight
    // threads or the processor count are the tighter bound, and end with 16 GiB.
    for (uint64_t limit : {need, 3 * need, 40 * need, uint64_t(1) << 34}) {
        SCOPED_TRACE(limit);
        auto ctx = arkiv::OpContext::create();
        ctx.memory_limit = limit;
        const auto plan = arkiv::backend::sevenz::plan_feed(db, blocks, pending, options, ctx);
        EXPECT_LE(uint64_t(plan.parallel) * need, limit);
        EXPECT_LE(plan.parallel, std::min(8u, arkiv::online_processors()));
        // A limit of exactly one need must still plan one block, not zero.
        if (limit == need) {
            EXPECT_EQ(plan.parallel, 1u);
        }
        if (limit == uint64_t(1) << 34) {
            // Four is the block count asserted above; a machine with fewer processors is held to
            // its own number.
            EXPECT_GE(plan.parallel, std::min(4u, arkiv::online_processors()));
        }
    }

    auto ctx = arkiv::OpContext::create();
    // Eight threads are requested along with the tight limit: the limit has to win over the thread
    // count without making blocks fail.
    ctx.memory_limit = need;
    ctx.threads = 8;
    auto backend = open_archive(archive, ctx);
    ASSERT_TRUE(backend);
    arkiv::ExtractRequest req;
    req.destination = tmp / "out";
    auto summary = backend->extract(req, ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_TRUE(summary->failures.empty());
    std::string diff;
    EXPECT_TRUE(same_tree(tmp / "src", tmp / "out", &diff)) << diff;
}

// libarchive's archives: the readable ones test clean, the hostile ones fail without a crash.
TEST(SevenZipFixtures, ReadOrFailCleanly) {
    const auto dir = testkit::repo_fixture("libarchive");
    // Fixtures not listed here get a prompter without answers, so a readable one that needs a
    // password has to be added or it fails.
    const std::map<std::string, std::string> passwords = {
        {"7zip_encryption.7z", "12345678"}, {"7zip_encryption_header.7z", "12345678"},
        {"7zip_encryption_partially.7z", "12345678"}};
    for (const auto& f : fs::directory_iterator(dir)) {
        const std::string name = f.path().filename().string();
        if (!name.starts_with("7zip_")) continue;
        SCOPED_TRACE(name);
        auto it = passwords.find(name);
        // The first branch is converted to the base pointer by hand because the two branches would
        // otherwise be shared_ptr types with no common type.
        auto ctx = context_with(it == passwords.end() ? std::shared_ptr<arkiv::Prompter>(std::make_shared<arkiv::NoPrompter>())
                                                      : std::make_shared<arkiv::PresetPassword>(arkiv::Password(it->second)));
        auto a = arkiv::open(f.path(), ctx);
        // Sorted by file name alone: a fixture without one of these words must open and test
        // clean.
        const bool hostile = name.find("malformed") != std::string::npos || name.find("oom") != std::string::npos ||
                             name.find("issue") != std::string::npos || name.find("trunc") != std::string::npos;
        if (hostile) {
            if (a) {
                auto t = a->backend->test(std::nullopt, ctx);
                // A hostile archive may open, as damage in the packed data shows up when it is
                // decoded; then the test has to fail as a whole or for at least one entry.
                EXPECT_TRUE(!t || !t->failures.empty());
            } else {
                EXPECT_NE(a.error().tag(), arkiv::Error::Tag::Backend) << a.error().display();
            }
            continue;
        }
        if (!a) {
            ADD_FAILURE() << a.error().display();
            continue;
        }
        auto t = a->backend->test(std::nullopt, ctx);
        ASSERT_TRUE(t) << t.error().display();
        for (const auto& fail : t->failures) ADD_FAILURE() << fail.entry << ": " << fail.message;
    }
}

}  // namespace
