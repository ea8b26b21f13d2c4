// Extraction and test runs: the parallel engine against unzip, the password dialogue's order, and
// cancellation inside a batch.
#include <gtest/gtest.h>

#include <atomic>

#include "arkiv/backend/zip/backend.hpp"
#include "cancel_after.hpp"
#include "zip_fixture.hpp"

namespace fs = std::filesystem;
using testkit::sh_quote;
using ziptest::context;
using ziptest::open_ok;
using ziptest::sh;

namespace {

// Every path below root with its type, permission bits, size and link target: what diff -r does not
// compare.
std::string describe_tree(const fs::path& root) {
    // Running find from inside root makes the paths relative, so trees in different places give
    // equal texts. The sort is needed because find lists entries in directory order, which can
    // differ between two equal trees.
    auto r = testkit::run("cd " + sh_quote(root.string()) + " && find . -printf '%p %y %m %s %l\\n' | sort");
    return r.out;
}

// Attributes are restored because describe_tree compares permission bits; without that, the trees
// would differ from what unzip leaves.
arkiv::ExtractRequest request_into(const fs::path& dest) {
    arkiv::ExtractRequest r;
    r.destination = dest;
    r.restore_attributes = true;
    r.restore_times = true;
    r.overwrite = arkiv::OverwritePolicy::Overwrite;
    return r;
}

// An archive of plain and encrypted files, in that order of index: p0, e1, p2, e3.
void make_mixed(const testkit::TempDir& tmp) {
    // Each file holds its own name and " data", so contents that land under the wrong name are
    // noticed.
    for (const char* n : {"p0", "e1", "p2", "e3"}) testkit::write_file(tmp / n, std::string(n) + " data\n");
    // One zip call per file lets each entry have its own encryption and appends them in this
    // order. The tests need "wrong" to be refused by both encrypted entries, which cannot be taken
    // for granted: ZipCrypto checks a password against one byte, so about one wrong password in
    // 256 passes that check.
    ziptest::zip_refusing_wrong(tmp.path(), "zip -q m.zip p0 && zip -q -P right m.zip e1 && zip -q m.zip p2 && zip -q -P right m.zip e3",
                                tmp / "m.zip", 2);
}

}  // namespace

// Uses unzip's output as the reference and extracts the same archive with eight threads and with
// one, each into its own folder. Contents and link targets are compared by diff; types, modes and
// sizes by describe_tree.
TEST(ZipExtract, ParallelAndSerialTreesEqualUnzip) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir tmp;
    ziptest::make_tree(tmp / "src");
    // Enough entries for several batches and pieces, with modes unzip restores.
    for (int i = 0; i < 600; ++i)
        testkit::write_file(tmp / "src" / "many" / ("f" + std::to_string(i)), testkit::text_bytes(size_t(100 + i * 7), uint64_t(i)));
    // Modes that differ from the usual result of a umask, so an extraction that ignores the stored
    // bits shows up.
    fs::permissions(tmp / "src" / "text.txt", fs::perms(0750));
    fs::permissions(tmp / "src" / "dir" / "random.bin", fs::perms(0600));
    // With -y links are stored as links; without it zip would follow them and store the target's
    // contents.
    sh("cd " + sh_quote((tmp / "src").string()) + " && zip -q -r -y ../a.zip .");
    sh("mkdir " + sh_quote((tmp / "unzip").string()) + " && unzip -q " + sh_quote((tmp / "a.zip").string()) + " -d " +
       sh_quote((tmp / "unzip").string()));
    for (uint32_t threads : {8u, 1u}) {
        SCOPED_TRACE(threads);
        const fs::path dest = tmp / ("t" + std::to_string(threads));
        auto ctx = context(nullptr, threads);
        auto a = open_ok(tmp / "a.zip", ctx);
        auto s = a.backend->extract(request_into(dest), ctx);
        ASSERT_TRUE(s.has_value()) << s.error().display();
        // GoogleTest evaluates the streamed message only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(s->failures.empty()) << s->failures.front().entry << ": " << s->failures.front().message;
        // --no-dereference makes diff compare the links themselves. Exit code 0 means no file is
        // missing, extra or different.
        auto diff = testkit::run("diff -r --no-dereference " + sh_quote((tmp / "unzip").string()) + " " + sh_quote(dest.string()));
        EXPECT_EQ(diff.exit_code, 0) << diff.out;
        EXPECT_EQ(describe_tree(dest), describe_tree(tmp / "unzip"));
    }
}

// Damages one stored entry and checks that the test run goes on past it: one failure is reported,
// and the other files are still counted.
TEST(ZipExtract, TestRunCountsAndReportsDamage) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir tmp;
    ziptest::make_tree(tmp / "src");
    // -0 stores the data uncompressed, so a flipped byte changes the contents of one file and
    // leaves no broken compressed stream behind.
    sh("cd " + sh_quote((tmp / "src").string()) + " && zip -q -r -0 ../a.zip .");
    // Flip one byte inside the stored text file's data: its CRC no longer matches.
    auto bytes = testkit::read_file(tmp / "a.zip");
    const std::string marker = "text.txt";
    // The first match is the name in the local header, since local headers come before the central
    // directory. The data starts after that name and a short extra field, so 100 bytes further on
    // is inside it.
    auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    // Stops before the write below would go through an end iterator.
    ASSERT_NE(at, bytes.end());
    *(at + long(marker.size()) + 100) ^= 0xFF;
    testkit::write_file(tmp / "a.zip", bytes);
    auto ctx = context(nullptr, 4);
    auto a = open_ok(tmp / "a.zip", ctx);
    auto t = a.backend->test(std::nullopt, ctx);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->failures.size(), 1u);
    EXPECT_EQ(t->failures[0].entry, "text.txt");
    EXPECT_NE(t->failures[0].message.find("CRC"), std::string::npos) << t->failures[0].message;
    const auto files = std::count_if(a.backend->entries().begin(), a.backend->entries().end(), [](const auto& e) { return !e.is_folder(); });
    // The count holds neither folders nor the failed entry: the tree has five files, so four are
    // expected.
    EXPECT_EQ(t->entries, uint64_t(files - 1));
}

// Runs the mixed archive through three password scripts and checks which questions were asked,
// which files exist afterwards and how the encrypted entries are reported. Plain entries must come
// out in every case, whatever the answers are.
TEST(ZipExtract, PasswordQuestionsFollowTheOrder) {
    TESTKIT_REQUIRE_TOOL("zip");
    // The prompter hands out answers in order and then falls back to then; with no value there,
    // the question stays unanswered.
    struct Case {
        const char* what;
        testkit::PasswordScript answers;
        std::optional<std::string> then;
        std::vector<uint32_t> attempts;           // of the questions asked, in order
        std::vector<std::string> extracted;       // files present afterwards
        std::optional<arkiv::Error> failure;      // of the encrypted entries
    };
    // Attempts are numbered from 0, so the limit of 20 means 21 questions.
    std::vector<uint32_t> up_to_20;
    for (uint32_t i = 0; i <= 20; ++i) up_to_20.push_back(i);
    // The attempt number rises only after a wrong password. An unanswered question is therefore
    // repeated as attempt 0, giving {0, 0}, while a wrong answer followed by the right one gives
    // {0, 1}.
    const Case cases[] = {
        {"no answer: asked before and once more, then PasswordRequired", {}, std::nullopt, {0, 0}, {"p0", "p2"},
         arkiv::Error::password_required()},
        {"wrong first: the retry pass extracts only the deferred entries", {"wrong", "right"}, std::nullopt, {0, 1},
         {"p0", "e1", "p2", "e3"}, std::nullopt},
        {"always wrong: attempts 0 to 20, then WrongPassword", {}, "wrong", up_to_20, {"p0", "p2"}, arkiv::Error::wrong_password()},
    };
    testkit::TempDir tmp;
    make_mixed(tmp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dest = tmp / "out";
        // The cases share one folder, so files left by the previous case would otherwise count as
        // extracted.
        fs::remove_all(dest);
        auto p = std::make_shared<testkit::ScriptedPrompter>(c.answers, c.then);
        auto ctx = context(p, 4);
        // The archive is opened afresh for each case because a backend remembers a password that
        // worked, and the next case would then ask nothing.
        auto a = open_ok(tmp / "m.zip", ctx);
        auto s = a.backend->extract(request_into(dest), ctx);
        // Entries that cannot be decrypted do not fail the call; they are listed in failures, and
        // the call itself still succeeds.
        ASSERT_TRUE(s.has_value()) << s.error().display();
        std::vector<uint32_t> attempts;
        for (const auto& r : p->password_requests()) {
            attempts.push_back(r.attempt);
            // During extraction the question concerns the whole archive, so no entry is named.
            // open_entry, in contrast, does name its entry.
            EXPECT_FALSE(r.entry.has_value());
            EXPECT_EQ(r.archive, (tmp / "m.zip").string());
        }
        EXPECT_EQ(attempts, c.attempts);
        // Collected in archive order, the order the expected lists use, so the vectors can be
        // compared directly.
        std::vector<std::string> present;
        for (const char* n : {"p0", "e1", "p2", "e3"})
            if (fs::exists(dest / n)) present.push_back(n);
        EXPECT_EQ(present, c.extracted);
        if (c.failure) {
            ASSERT_EQ(s->failures.size(), 2u);
            // Failures must come in index order although four threads do the work.
            EXPECT_EQ(s->failures[0].entry, "e1");
            EXPECT_EQ(s->failures[1].entry, "e3");
            EXPECT_EQ(s->failures[0].message, c.failure->display());
        } else {
            EXPECT_TRUE(s->failures.empty());
            // e3 is the last deferred entry; matching bytes show that the retry pass really
            // decrypted it.
            EXPECT_EQ(testkit::read_file(dest / "e3"), testkit::read_file(tmp / "e3"));
        }
    }
}

// Two test runs on one backend with a script that holds a single answer. The second run has to use
// the remembered password: another question would get no answer, and e1 and e3 would fail.
TEST(ZipExtract, RememberedPasswordIsOfferedFirst) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir tmp;
    make_mixed(tmp);
    auto p = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{"right"});
    auto ctx = context(p, 2);
    auto a = open_ok(tmp / "m.zip", ctx);
    ASSERT_TRUE(a.backend->test(std::nullopt, ctx).has_value());
    auto again = a.backend->test(std::nullopt, ctx);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->failures.empty());
    EXPECT_EQ(again->entries, 4u);
    // Still one request after both runs.
    EXPECT_EQ(p->password_requests().size(), 1u);
}

// Cancels an extraction part of the way through and checks what is left on disk: the call ends
// with Cancelled, and whatever files exist are complete.
TEST(ZipExtract, CancelInsideABatchLeavesNoPartialFile) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir tmp;
    // 40 files of 300000 bytes, stored uncompressed, make 12,000,000 bytes in total, far more than
    // the 2'000'000 given to CancelAfter.
    for (int i = 0; i < 40; ++i)
        testkit::write_file(tmp / "src" / ("f" + std::to_string(i)), testkit::random_bytes(300000, uint64_t(i)));
    sh("cd " + sh_quote((tmp / "src").string()) + " && zip -q -r -0 ../a.zip .");
    for (uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        const fs::path dest = tmp / ("out" + std::to_string(threads));
        auto ctx = context(nullptr, threads);
        // The progress sink gets the context's own control, so raising it there stops this very
        // run. It has to be in place before extract starts.
        ctx.progress = std::make_shared<testkit::CancelAfter>(2'000'000, ctx.control);
        auto a = open_ok(tmp / "a.zip", ctx);
        auto s = a.backend->extract(request_into(dest), ctx);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().tag(), arkiv::Error::Tag::Cancelled);
        size_t complete = 0;
        for (const auto& f : fs::directory_iterator(dest)) {
            // Each file found must equal the source of the same name. A truncated file fails this
            // check, and so does a leftover under a temporary name, which has no source.
            EXPECT_EQ(testkit::read_file(f.path()), testkit::read_file(tmp / "src" / f.path().filename())) << f.path();
            ++complete;
        }
        // If all 40 were there, the cancellation would have come too late to show anything.
        EXPECT_LT(complete, 40u);
    }
}

// An archive with folder entries and no data, extracted with eight threads, so the engine has to
// cope with having nothing to decode.
TEST(ZipExtract, FoldersOnlyNeedNoDecoding) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src" / "a" / "b");
    fs::create_directories(tmp / "src" / "c");
    sh("cd " + sh_quote((tmp / "src").string()) + " && zip -q -r ../a.zip .");
    auto ctx = context(nullptr, 8);
    auto a = open_ok(tmp / "a.zip", ctx);
    auto s = a.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_TRUE(s.has_value());
    // The three are a, a/b and c; zip does not store the starting folder itself.
    EXPECT_EQ(s->folders, 3u);
    EXPECT_TRUE(fs::is_directory(tmp / "out" / "a" / "b"));
}

// Small entries are decoded in one piece; one whose directory record disagrees with its data must
// fail exactly as when it is read as a stream, and leave no file behind.
TEST(ZipExtract, DamagedSmallEntriesFailAsTheirStreamDoes) {
    TESTKIT_REQUIRE_TOOL("python3");
    // One entry per case: name, stored (else deflated), added to the central CRC-32, added to the
    // central uncompressed size. The local headers are left as written.
    const std::string script = R"PY(
import struct, sys, zipfile
cases = [('deflated-crc', False, 1, 0), ('deflated-larger', False, 0, 5), ('deflated-smaller', False, 0, -5),
         ('stored-crc', True, 1, 0), ('stored-larger', True, 0, 5)]
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, stored, _, _ in cases:
        z.writestr(name, b'some words, some more words ' * 400, zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
b = bytearray(open(sys.argv[1], 'rb').read())
c = 0
for _, _, crc_delta, size_delta in cases:
    c = b.find(b'PK\x01\x02', c + 1)
    crc, = struct.unpack_from('<I', b, c + 16)
    size, = struct.unpack_from('<I', b, c + 24)
    struct.pack_into('<I', b, c + 16, (crc + crc_delta) & 0xFFFFFFFF)
    struct.pack_into('<I', b, c + 24, size + size_delta)
open(sys.argv[1], 'wb').write(b)
)PY";
    testkit::TempDir tmp;
    // The payload is 28 bytes repeated 400 times, 11200 in all, so the size cases claim 11205 or
    // 11195. The script finds the central records by signature and patches the CRC at offset 16
    // and the uncompressed size at offset 24.
    testkit::write_file(tmp / "make.py", script);
    sh("python3 " + sh_quote((tmp / "make.py").string()) + " " + sh_quote((tmp / "a.zip").string()));
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        auto ctx = context(nullptr, threads);
        auto a = open_ok(tmp / "a.zip", ctx);
        // Messages from open_entry, by entry name. They are the reference for both the test run
        // and the extraction below.
        std::map<std::string, std::string> streamed;
        for (uint32_t i = 0; i < a.backend->entries().size(); ++i) {
            auto s = a.backend->open_entry(i, ctx);
            // The error must come from open_entry itself, not from a later read.
            ASSERT_FALSE(s.has_value()) << a.backend->entries()[i].name;
            streamed[a.backend->entries()[i].name] = s.error().display();
        }
        ASSERT_EQ(streamed.size(), 5u);
        // Maps make the comparison independent of the order of failures, and comparing them whole
        // catches a missing entry, an extra one and a different message alike.
        const auto as_map = [](const std::vector<arkiv::Failure>& failures) {
            std::map<std::string, std::string> m;
            for (const auto& f : failures) m[f.entry] = f.message;
            return m;
        };
        auto t = a.backend->test(std::nullopt, ctx);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(as_map(t->failures), streamed);
        const auto out = tmp / ("out" + std::to_string(threads));
        auto x = a.backend->extract(request_into(out), ctx);
        ASSERT_TRUE(x.has_value());
        EXPECT_EQ(as_map(x->failures), streamed);
        // Data that fails its check must not remain on disk under the entry's name.
        for (const auto& [name, text] : streamed) EXPECT_FALSE(fs::exists(out / name)) << name;
    }
}

// WinZip AES entries: the password is known to be right once the verifier passed, so damaged data
// fails as damage (AE-2 has no CRC: the authentication code catches it), never as a wrong password.
TEST(ZipExtract, DamagedAesEntriesFailTheirAuthenticationCode) {
    // Builds an AES archive at two compression levels, flips a byte in each entry and checks that
    // both extraction and open_entry report damage instead of blaming the password.
    TESTKIT_REQUIRE_TOOL("7zz");
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    testkit::write_file(tmp / "src" / "random.bin", testkit::random_bytes(3000, 7));
    testkit::write_file(tmp / "src" / "text.txt", testkit::text_bytes(12000, 8));
    // A byte in the middle of each entry's encrypted data is flipped.
    const std::string flip = R"PY(
import sys, zipfile
b = bytearray(open(sys.argv[1], 'rb').read())
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    b[start + info.compress_size // 2] ^= 0x55
open(sys.argv[1], 'wb').write(b)
)PY";
    // The middle of an entry's data lies past the salt and the password verifier at its front, so
    // the password still checks out. Stored random.bin takes 16 + 2 + 3000 + 10 = 3028 bytes, and
    // byte 1514 of those is flipped.
    testkit::write_file(tmp / "flip.py", flip);
    // -mx=0 stores the data and -mx=5 compresses it, so the damage meets both kinds of reading.
    for (const char* level : {"-mx=0", "-mx=5"}) {
        SCOPED_TRACE(level);
        const auto archive = tmp / (std::string("aes") + level + ".zip");
        sh("cd " + sh_quote((tmp / "src").string()) + " && 7zz a -bd -tzip -mem=AES256 -psecret " + level + " " +
           sh_quote(archive.string()) + " . >/dev/null");
        sh("python3 " + sh_quote((tmp / "flip.py").string()) + " " + sh_quote(archive.string()));
        auto prompter = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{"secret"});
        auto ctx = context(prompter, 2);
        auto a = open_ok(archive, ctx);
        const auto out = tmp / (std::string("out") + level);
        auto x = a.backend->extract(request_into(out), ctx);
        ASSERT_TRUE(x.has_value()) << x.error().display();
        // One failure per file: the first damaged entry must not end the run.
        ASSERT_EQ(x->failures.size(), 2u);
        for (const auto& f : x->failures) {
            // Stored data decrypts to other bytes that only the code can catch; damaged deflated data
            // may already break its stream.
            if (std::string(level) == "-mx=0") {
                EXPECT_EQ(f.message, "authentication code mismatch") << f.entry;
            }
            EXPECT_NE(f.message, arkiv::Error::wrong_password().display()) << f.entry;
            EXPECT_FALSE(fs::exists(out / f.entry)) << f.entry;
        }
        // Opening a single entry must tell damage from a wrong password as well.
        auto streamed = a.backend->open_entry(0, ctx);
        ASSERT_FALSE(streamed.has_value());
        EXPECT_NE(streamed.error().display(), arkiv::Error::wrong_password().display());
    }
}
