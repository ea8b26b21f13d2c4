/*
 * Opens single entries through the backend and checks which of two paths serves them: decoded in
 * memory on the caller's thread before open_entry returns, or streamed from another thread while
 * the caller reads. The path decides where a failure shows, in open_entry's result or in the read
 * that follows. The tests also cover the password questions, the conversion of the old library's
 * errors and exceptions, and the rule that one operation at a time holds the archive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "adapter_support.hpp"

namespace {

using namespace adapter_test;
using arkiv::backend::relic::IN_MEMORY_LIMIT;


// The archive has one entry, index 0, so 1 is the first index out of range.
TEST(RelicEntry, OutOfRangeIndex) {
    auto made = make({text_file("a", "x")});
    auto ctx = arkiv::OpContext::create();
    auto r = made.backend->open_entry(1, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "entry index out of range");
}

TEST(RelicEntry, KnownSizesUpTo32MiBDecodeInMemoryOthersStream) {
    struct Case {
        uint64_t size;
        bool sized;
        bool in_memory;
    };
    // The limit itself still decodes in memory and one byte more streams. The 1000-byte entry
    // streams too, because without a recorded size the backend cannot know beforehand that it is
    // small.
    const Case cases[] = {{IN_MEMORY_LIMIT, true, true}, {IN_MEMORY_LIMIT + 1, true, false}, {1000, false, false}};
    for (const auto& c : cases) {
        auto data = pattern(size_t(c.size));
        auto made = make({file("e", data, c.sized)});
        std::thread::id ran_on;
        // The hook runs on whichever thread decodes, so the id it stores tells the paths apart. A
        // default id equals no running thread: had the hook not run, the in-memory case would
        // fail.
        made.fake->before_next_block = [&ran_on](size_t, size_t) { ran_on = std::this_thread::get_id(); };
        auto ctx = arkiv::OpContext::create();
        auto stream = made.backend->open_entry(0, ctx);
        ASSERT_TRUE(stream) << c.size;
        EXPECT_EQ(read_all(*stream), data) << c.size;
        EXPECT_EQ(ran_on == std::this_thread::get_id(), c.in_memory) << c.size;
    }
}

TEST(RelicEntry, WrongPasswordsAreAskedAgainWithRisingAttempts) {
    auto prompter = std::make_shared<ScriptedPrompter>(testkit::PasswordScript{"no", "nope", "pw"});
    auto made = make({encrypted("s", "secret text", "pw")});
    auto ctx = context_with(prompter);
    auto stream = made.backend->open_entry(0, ctx);
    ASSERT_TRUE(stream);
    auto bytes = read_all(*stream);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "secret text");
    const auto questions = prompter->password_requests();
    ASSERT_EQ(questions.size(), 3u);
    // The attempt number starts at 0 and counts the wrong answers so far: "no" answers attempt 0,
    // "nope" 1 and "pw" 2.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(questions[i].attempt, i);
        EXPECT_EQ(questions[i].entry, "s");
        EXPECT_EQ(questions[i].archive, "/tmp/old.arj");
    }
    // The password that worked is offered first next time: no question.
    ASSERT_TRUE(made.backend->open_entry(0, ctx));
    EXPECT_EQ(prompter->password_requests().size(), 3u);
}

TEST(RelicEntry, AskingEndsAfterTwentyOneQuestions) {
    // An empty script with a fallback answers "wrong" to each question, so only the backend's own
    // limit ends the asking.
    auto prompter = std::make_shared<ScriptedPrompter>(testkit::PasswordScript{}, "wrong");
    auto made = make({encrypted("s", "x", "pw")});
    auto ctx = context_with(prompter);
    auto r = made.backend->open_entry(0, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::WrongPassword);
    const auto questions = prompter->password_requests();
    EXPECT_EQ(questions.size(), 21u);
    EXPECT_EQ(questions.back().attempt, 20u);

    // A prompter that gives no answer yields PasswordRequired, not WrongPassword, even on the
    // backend that has just been given 21 wrong passwords.
    auto declined = std::make_shared<ScriptedPrompter>();
    auto ctx2 = context_with(declined);
    EXPECT_EQ(made.backend->open_entry(0, ctx2).error().tag(), arkiv::Error::Tag::PasswordRequired);
}

TEST(RelicEntry, LegacyErrorsAreConverted) {
    auto broken = text_file("b", "data");
    broken.failure = relic::Error::crc();
    auto made = make({broken});
    auto ctx = arkiv::OpContext::create();
    // The entry is small and its size is known, so it is decoded inside open_entry and the error
    // comes from there, not from a stream.
    EXPECT_EQ(made.backend->open_entry(0, ctx).error().display(), "CRC mismatch in stream");
}

TEST(RelicEntry, AThrowingDecoderBecomesAnErrorOnBothPaths) {
    struct Case {
        bool bad_alloc;
        bool sized;
        const char* text;
    };
    const Case cases[] = {
        {false, true, "entry decoder panicked"},
        {false, false, "entry decoder panicked"},
        {true, true, "limit exceeded: codec memory"},
        {true, false, "limit exceeded: codec memory"},
    };
    for (const auto& c : cases) {
        auto m = text_file("t", "some bytes");
        if (!c.sized) m.entry.size.reset();
        (c.bad_alloc ? m.throws_bad_alloc : m.throws) = true;
        auto made = make({m});
        auto ctx = arkiv::OpContext::create();
        auto stream = made.backend->open_entry(0, ctx);
        // The sized cases may fail in open_entry and the unsized ones while reading, so the text
        // is taken from whichever failed. It stays empty, and the comparison fails, if neither
        // did.
        std::string error;
        if (stream) read_all(*stream, &error);
        else error = stream.error().display();
        EXPECT_EQ(error, c.text) << c.bad_alloc << c.sized;
    }
}

TEST(RelicEntry, ASecondOperationWhileAnUnreadStreamHoldsTheArchiveEndsAsBusy) {
    // Larger than the in-memory limit, so both big entries stream and the first producer still has
    // data to write when its pipe is full.
    auto big = pattern(size_t(IN_MEMORY_LIMIT) + 4 * 65536);
    auto made = make({file("big", big), file("big2", big), text_file("small", "s")});
    auto ctx = arkiv::OpContext::create();
    auto first = made.backend->open_entry(0, ctx);
    ASSERT_TRUE(first);
    // Give the first producer time to fill its pipe and block.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto second = made.backend->open_entry(1, ctx);
    // Opening a streamed entry succeeds even while the archive is held; "archive busy" arrives
    // through the read. The in-memory entry below decodes during the call, so there open_entry
    // itself fails.
    ASSERT_TRUE(second);
    std::string error;
    auto started = std::chrono::steady_clock::now();
    read_all(*second, &error);
    EXPECT_EQ(error, "archive busy");
    auto in_memory = made.backend->open_entry(2, ctx);
    ASSERT_FALSE(in_memory);
    EXPECT_EQ(in_memory.error().display(), "archive busy");
    // Covers both waits for the archive: each must give up by itself, as nobody drains the first
    // stream meanwhile.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    // Once the first reader is drained the archive serves again.
    EXPECT_EQ(read_all(*first), big);
    auto after = made.backend->open_entry(2, ctx);
    ASSERT_TRUE(after);
    EXPECT_EQ(read_all(*after).size(), 1u);
}

}  // namespace
