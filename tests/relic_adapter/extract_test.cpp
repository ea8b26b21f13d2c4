#include <gtest/gtest.h>

#include <filesystem>

#include "adapter_support.hpp"
#include "testkit.hpp"

namespace {

using namespace adapter_test;
namespace fs = std::filesystem;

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

TEST(RelicExtract, WritesFilesAndFoldersAndRecordsEntryFailures) {
    auto dir = text_file("d", "");
    dir.entry.is_dir = true;
    auto bad = text_file("d/bad", "partial");
    bad.failure = relic::Error::crc();
    auto made = make({dir, text_file("d/a.txt", "alpha"), bad, text_file("b.txt", "beta")});
    testkit::TempDir tmp;
    auto ctx = arkiv::OpContext::create();
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(content(tmp / "out/d/a.txt"), "alpha");
    EXPECT_EQ(content(tmp / "out/b.txt"), "beta");
    EXPECT_FALSE(fs::exists(tmp / "out/d/bad"));
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_EQ(summary->failures[0].entry, "d/bad");
    EXPECT_EQ(summary->failures[0].message, "CRC mismatch");
    EXPECT_EQ(summary->files, 2u);
    EXPECT_EQ(summary->folders, 1u);

    auto tested = made.backend->test(std::nullopt, ctx);
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->entries, 2u);
    EXPECT_EQ(tested->bytes, 9u);
    ASSERT_EQ(tested->failures.size(), 1u);
}

TEST(RelicExtract, OneQuestionBeforeAnythingIsWrittenThenRefusedEntriesAlone) {
    testkit::TempDir tmp;
    auto prompter = std::make_shared<ScriptedPrompter>(testkit::PasswordScript{std::nullopt, "pw"});
    std::vector<bool> written_at_question;
    prompter->at_question = [&] { written_at_question.push_back(fs::exists(tmp / "out/plain.txt")); };
    auto made = make({text_file("plain.txt", "open"), encrypted("s1", "one", "pw"), encrypted("s2", "two", "pw")});
    auto ctx = context_with(prompter);
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_TRUE(summary->failures.empty());
    const auto questions = prompter->password_requests();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(written_at_question, (std::vector<bool>{false, true}));
    EXPECT_FALSE(questions[0].entry);
    EXPECT_EQ(questions[0].attempt, 0u);
    EXPECT_EQ(questions[1].attempt, 0u);  // the first question got no answer
    EXPECT_EQ(content(tmp / "out/s1"), "one");
    EXPECT_EQ(content(tmp / "out/s2"), "two");
    // The first run without a password, then only the two refused entries.
    EXPECT_EQ(made.fake->extracted, (std::vector<size_t>{0, 1, 2, 1, 2}));
}

TEST(RelicExtract, TwentyOneWrongAnswersEndTheAskingWithFailuresInTheSummary) {
    testkit::TempDir tmp;
    auto prompter = std::make_shared<ScriptedPrompter>(testkit::PasswordScript{}, "wrong");
    auto made = make({encrypted("s1", "one", "pw"), text_file("plain", "p")});
    auto ctx = context_with(prompter);
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(prompter->password_requests().size(), 21u);
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_EQ(summary->failures[0].entry, "s1");
    EXPECT_EQ(summary->failures[0].message, "wrong password");
    EXPECT_EQ(content(tmp / "out/plain"), "p");
    EXPECT_FALSE(fs::exists(tmp / "out/s1"));
}

TEST(RelicExtract, NoAnswerAtAllRecordsPasswordRequired) {
    testkit::TempDir tmp;
    auto prompter = std::make_shared<ScriptedPrompter>();
    auto made = make({encrypted("s1", "one", "pw")});
    auto ctx = context_with(prompter);
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_EQ(summary->failures[0].message, "password required");
}

TEST(RelicExtract, CancellingInsideAnEntryRemovesItsPartialFile) {
    testkit::TempDir tmp;
    auto made = make({text_file("done.txt", "finished"), file("big.bin", testkit::random_bytes(4 * 65536, 9))});
    auto ctx = arkiv::OpContext::create();
    made.fake->before_next_block = [&](size_t index, size_t) {
        if (index == 1) ctx.control->cancel();
    };
    auto summary = made.backend->extract(request_into(tmp / "out"), ctx);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().tag(), arkiv::Error::Tag::Cancelled);
    EXPECT_EQ(content(tmp / "out/done.txt"), "finished");
    EXPECT_FALSE(fs::exists(tmp / "out/big.bin"));
}

TEST(RelicExtract, SelectionAndTotals) {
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
    auto ctx = arkiv::OpContext::create();
    ctx.progress = totals;
    auto tested = made.backend->test(std::vector<uint32_t>{0}, ctx);
    ASSERT_TRUE(tested);
    EXPECT_EQ(totals->total, 5u);
    EXPECT_EQ(made.fake->extracted, (std::vector<size_t>{1}));  // the folder selects what is under it
}

}  // namespace
