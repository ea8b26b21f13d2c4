/*
 * Runs whole extractions and test runs against a fake archive and checks the files on disk, the
 * summary and the order in which the fake was asked for its entries. The failure of a single entry
 * goes into the summary and the run goes on; a cancel, a passed size limit or a throwing decoder
 * ends the run with an error. Either way no partial file may remain. The fixture's context carries
 * the thread count, so each expectation must hold both when files are written during decoding and
 * when they are written behind it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "adapter_support.hpp"
#include "testkit.hpp"

namespace {

using namespace adapter_test;
namespace fs = std::filesystem;

// Overwrites by default; tests of another policy or of a limit change the returned request before
// they use it.
arkiv::ExtractRequest request_into(const fs::path& dest) {
    arkiv::ExtractRequest r;
    r.destination = dest;
    r.overwrite = arkiv::OverwritePolicy::Overwrite;
    return r;
}

std::string content(const fs::path& p) {
    auto b = testkit::read_file(p);
    return std::string(b.begin(), b.end());
}

// Every extraction runs twice: on one thread, where the library writes each file as it decodes it,
// and on several, where it decodes ahead and the files are written behind it.
class RelicExtract : public testing::TestWithParam<uint32_t> {
protected:
    // The thread count is the only thing that picks the mode, so a test must build its context
    // here: one made directly would run the same mode under both parameters.
    arkiv::OpContext context(std::shared_ptr<arkiv::Prompter> prompter = nullptr) const {
        auto ctx = prompter ? context_with(std::move(prompter)) : arkiv::OpContext::create();
        ctx.threads = GetParam();
        return ctx;
    }
    // For the few expectations that depend on whether an entry may be decoded but not yet written.
    bool decodes_ahead() const { return GetParam() > 1; }
};

INSTANTIATE_TEST_SUITE_P(Threads, RelicExtract, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             // These names become part of the test names, where googletest allows
                             // only letters, digits and underscores.
                             return info.param == 1 ? std::string("OneThread") : std::string("DecodingAhead");
                         });

TEST_P(RelicExtract, WritesFilesAndFoldersAndRecordsEntryFailures) {
    auto dir = text_file("d", "");
    dir.entry.is_dir = true;
    auto bad = text_file("d/bad", "partial");
    // The member has contents as well as a failure, so bytes may reach the sink before the CRC
    // error does; the file must be gone all the same.
    bad.failure = relic::Error::crc();
    auto made = make({dir, text_file("d/a.txt", "alpha"), bad, text_file("b.txt", "beta")});
    testkit::TempDir tmp;
    auto ctx = context();
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(content(tmp / "out/d/a.txt"), "alpha");
    EXPECT_EQ(content(tmp / "out/b.txt"), "beta");
    EXPECT_FALSE(fs::exists(tmp / "out/d/bad"));
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_EQ(summary->failures[0].entry, "d/bad");
    EXPECT_EQ(summary->failures[0].message, "CRC mismatch");
    // The failed entry is in neither count: two good files, and the folder on its own.
    EXPECT_EQ(summary->files, 2u);
    EXPECT_EQ(summary->folders, 1u);

    auto tested = made.backend->test(std::nullopt, ctx);
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->entries, 2u);
    // "alpha" and "beta" make 5 + 4 = 9 bytes. Neither the folder nor the failed entry counts
    // among the entries, and the bytes of "partial" are left out.
    EXPECT_EQ(tested->bytes, 9u);
    ASSERT_EQ(tested->failures.size(), 1u);
}

TEST_P(RelicExtract, OneQuestionBeforeAnythingIsWrittenThenRefusedEntriesAlone) {
    testkit::TempDir tmp;
    // The first question gets no answer and the second gets "pw", which takes the run through both
    // of its passes.
    auto prompter = std::make_shared<ScriptedPrompter>(testkit::PasswordScript{std::nullopt, "pw"});
    std::vector<bool> written_at_question;
    // Looks at the disk at the moment of each question, which shows what had been written by then
    // and not just how many questions came.
    prompter->at_question = [&] { written_at_question.push_back(fs::exists(tmp / "out/plain.txt")); };
    auto made = make({text_file("plain.txt", "open"), encrypted("s1", "one", "pw"), encrypted("s2", "two", "pw")});
    auto ctx = context(prompter);
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_TRUE(summary->failures.empty());
    const auto questions = prompter->password_requests();
    ASSERT_EQ(questions.size(), 2u);
    // Nothing is on disk at the first question. By the second the first pass is over and plain.txt
    // is written, also when files are written behind the decoding.
    EXPECT_EQ(written_at_question, (std::vector<bool>{false, true}));
    // The first question is about the archive as a whole, so it names no entry.
    EXPECT_FALSE(questions[0].entry);
    EXPECT_EQ(questions[0].attempt, 0u);
    EXPECT_EQ(questions[1].attempt, 0u);  // the first question got no answer
    EXPECT_EQ(content(tmp / "out/s1"), "one");
    EXPECT_EQ(content(tmp / "out/s2"), "two");
    // The first run without a password, then only the two refused entries.
    EXPECT_EQ(made.fake->extracted, (std::vector<size_t>{0, 1, 2, 1, 2}));
}

TEST_P(RelicExtract, TwentyOneWrongAnswersEndTheAskingWithFailuresInTheSummary) {
    testkit::TempDir tmp;
    auto prompter = std::make_shared<ScriptedPrompter>(testkit::PasswordScript{}, "wrong");
    auto made = make({encrypted("s1", "one", "pw"), text_file("plain", "p")});
    auto ctx = context(prompter);
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    // Unlike open_entry, which returns WrongPassword after 21 questions, an extraction succeeds
    // and reports the entry as a failure, so the unencrypted file is still delivered.
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(prompter->password_requests().size(), 21u);
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_EQ(summary->failures[0].entry, "s1");
    EXPECT_EQ(summary->failures[0].message, "wrong password");
    EXPECT_EQ(content(tmp / "out/plain"), "p");
    EXPECT_FALSE(fs::exists(tmp / "out/s1"));
}

TEST_P(RelicExtract, NoAnswerAtAllRecordsPasswordRequired) {
    testkit::TempDir tmp;
    // Without a script or a fallback the prompter answers nothing, and the failure reads "password
    // required" instead of "wrong password".
    auto prompter = std::make_shared<ScriptedPrompter>();
    auto made = make({encrypted("s1", "one", "pw")});
    auto ctx = context(prompter);
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_EQ(summary->failures[0].message, "password required");
}

TEST_P(RelicExtract, CancellingInsideAnEntryRemovesItsPartialFile) {
    testkit::TempDir tmp;
    auto made = make({text_file("done.txt", "finished"), file("big.bin", testkit::random_bytes(4 * 65536, 9))});
    auto ctx = context();
    // Cancels only once the library is inside entry 1, so done.txt has been decoded in full by
    // then.
    made.fake->before_next_block = [&](size_t index, size_t) {
        if (index == 1) ctx.control->cancel();
    };
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    // A cancel is the result of the whole run, not a failure of one entry in a summary.
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().tag(), arkiv::Error::Tag::Cancelled);
    // Decoded ahead, the finished entry may still wait to be written when the cancel comes; either
    // way no file is left half written.
    if (!decodes_ahead() || fs::exists(tmp / "out/done.txt")) {
        EXPECT_EQ(content(tmp / "out/done.txt"), "finished");
    }
    EXPECT_FALSE(fs::exists(tmp / "out/big.bin"));
}

TEST_P(RelicExtract, SelectionAndTotals) {
    // Keeps the last total announced. It starts at 0, so a run that announces none fails the check
    // for 5.
    class Totals final : public arkiv::Progress {
    public:
        void set_total(uint64_t b) override { total = b; }
        void set_done(uint64_t) override {}
        void set_entry(std::string_view) override {}
        uint64_t total = 0;
    };
    auto dir = text_file("d", "");
    dir.entry.is_dir = true;
    auto made = make({dir, text_file("d/x", "12345"), text_file("y", "123")});
    auto totals = std::make_shared<Totals>();
    auto ctx = context();
    ctx.progress = totals;
    auto tested = made.backend->test(std::vector<uint32_t>{0}, ctx);
    ASSERT_TRUE(tested);
    // Only "12345" under the folder counts; with y the total would be 8.
    EXPECT_EQ(totals->total, 5u);
    // The folder selects what is under it; it is asked itself too, for a failure it may carry.
    EXPECT_EQ(made.fake->extracted, (std::vector<size_t>{0, 1}));
}

TEST_P(RelicExtract, LargeEntriesAndManySmallOnesArriveWhole) {
    // Entries larger than what is handed over at once, and more entries than one hand-over holds.
    std::vector<testkit::FakeMember> members;
    // 5 MiB with a known size here and 3 MiB without one at the end, with 300 small files between
    // them, so the order of large and small hand-overs changes both ways.
    const auto big = pattern(5u << 20);
    members.push_back(file("big.bin", big));
    // File i holds i bytes, from 0 to 299, so a mix-up between neighbours shows in the sizes
    // alone.
    for (int i = 0; i < 300; ++i) members.push_back(text_file("small/" + std::to_string(i), std::string(size_t(i), 'x')));
    members.push_back(file("big-unsized.bin", pattern(3u << 20), false));
    auto made = make(std::move(members));
    testkit::TempDir tmp;
    auto ctx = context();
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    // 300 small files and the two large ones.
    EXPECT_EQ(summary->files, 302u);
    EXPECT_EQ(testkit::read_file(tmp / "out/big.bin"), big);
    EXPECT_EQ(testkit::read_file(tmp / "out/big-unsized.bin"), pattern(3u << 20));
    // file_size throws for a missing file, so i = 0 also proves that an empty entry still creates
    // its file.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(fs::file_size(tmp / "out/small" / std::to_string(i)), size_t(i)) << i;
}

TEST_P(RelicExtract, AnEntryTheSinkSkipsLeavesTheFileThereAlone) {
    testkit::TempDir tmp;
    fs::create_directories(tmp / "out");
    testkit::write_file(tmp / "out/kept.txt", "old");
    // The second entry shows that the skipped one's bytes are dropped and do not end up in the
    // file after it.
    auto made = make({text_file("kept.txt", "new"), text_file("after.txt", "after")});
    auto request = request_into(tmp / "out");
    request.overwrite = arkiv::OverwritePolicy::Skip;
    auto ctx = context();
    auto summary = made.backend->extract(request, ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(content(tmp / "out/kept.txt"), "old");
    EXPECT_EQ(content(tmp / "out/after.txt"), "after");
    EXPECT_EQ(summary->skipped, 1u);
}

TEST_P(RelicExtract, TheSizeLimitFailsTheEntryTheLibraryFinishedAndStopsTheRun) {
    // The library finishes the entry before its bytes are written when it decodes ahead: the write
    // that passes the limit must still fail it.
    testkit::TempDir tmp;
    // over.bin has no recorded size, so the limit of 100000 can only be noticed as its 200000
    // bytes arrive.
    auto made = make({text_file("a.txt", "12345"), file("over.bin", pattern(200000), false), text_file("z.txt", "never")});
    auto request = request_into(tmp / "out");
    request.max_unpacked_size = 100000;
    auto ctx = context();
    auto summary = made.backend->extract(request, ctx);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().display(), "limit exceeded: unpacked size");
    // A file finished before the limit was passed stays; the one that passed it is removed, and
    // the entry after it is not written.
    EXPECT_EQ(content(tmp / "out/a.txt"), "12345");
    EXPECT_FALSE(fs::exists(tmp / "out/over.bin"));
    EXPECT_FALSE(fs::exists(tmp / "out/z.txt"));
}

TEST_P(RelicExtract, AThrowingDecoderEndsTheRunWithAnError) {
    for (bool bad_alloc : {false, true}) {
        testkit::TempDir tmp;
        auto m = text_file("t", "some bytes");
        (bad_alloc ? m.throws_bad_alloc : m.throws) = true;
        auto made = make({m});
        auto ctx = context();
        auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
        // An exception ends the run, where a CRC error would be recorded for the entry and the run
        // would go on.
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error().display(), bad_alloc ? "limit exceeded: codec memory" : "entry decoder panicked");
        EXPECT_FALSE(fs::exists(tmp / "out/t"));
    }
}

}  // namespace
