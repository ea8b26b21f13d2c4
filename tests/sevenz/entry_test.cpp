// Reading single entries: small ones from memory with the password dialogue, large ones streamed
// from a worker thread through the entry pipe.
#include <gtest/gtest.h>

#include "arkiv/archive.hpp"
#include "arkiv/pipe.hpp"
#include "codecs/checksum.hpp"
#include "fixtures.hpp"
#include "scripted_prompter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sevenz_test;
using testkit::sh_quote;

// Result of reading a stream to its end or to its first error; in the latter case bytes and crc
// cover the data delivered before it.
struct Drained {
    uint64_t bytes = 0;
    uint32_t crc = 0;
    std::optional<arkiv::Error> error;
};

// Reads in pieces of up to 1 MiB, so a 100 MiB entry is checked without being collected here. A
// read of 0 bytes is the end; a failed read is turned into an arkiv::Error, so that tests can
// compare its text.
Drained drain(codecs::io::Reader& r, const arkiv::OpContext& ctx) {
    Drained d;
    codecs::Crc32 crc;
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
        auto n = r.read(buf);
        if (!n) {
            d.error = arkiv::Error::from_io(ctx, n.error());
            break;
        }
        if (*n == 0) break;
        crc.update(std::span(buf).first(*n));
        d.bytes += *n;
    }
    d.crc = crc.value();
    return d;
}

// Takes the first entry that matches. A missing name is recorded as a failure and 0 returned, so
// the caller then goes on with entry 0.
uint32_t index_of(const arkiv::Backend& b, const std::string& name) {
    for (const auto& e : b.entries())
        if (e.name == name) return e.index;
    ADD_FAILURE() << name << " not listed";
    return 0;
}

// Tells the two ways of opening apart by the concrete reader: the cast gives null for a reader
// that is not the pipe's.
bool streamed(const arkiv::EntryStream& s) { return dynamic_cast<arkiv::PipeReader*>(s.get()) != nullptr; }

TEST(SevenZipEntry, SmallEntriesFoldersAndBadIndices) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    make_tree(tmp / "src");
    sevenzip("a -snl " + sh_quote((tmp / "x.7z").string()) + " .", tmp / "src");
    auto ctx = arkiv::OpContext::create();
    auto a = arkiv::open(tmp / "x.7z", ctx);
    ASSERT_TRUE(a);
    auto& b = *a->backend;
    auto s = b.open_entry(index_of(b, "docs/deep/er/random.bin"), ctx);
    ASSERT_TRUE(s);
    EXPECT_FALSE(streamed(*s));
    auto d = drain(**s, ctx);
    EXPECT_EQ(d.bytes, 70000u);
    // The size alone would not notice wrong bytes, so the checksum is compared with that of the
    // source file.
    EXPECT_EQ(d.crc, codecs::crc32_update(0, testkit::read_file(tmp / "src" / "docs" / "deep" / "er" / "random.bin")));

    auto folder = b.open_entry(index_of(b, "empty-dir"), ctx);
    ASSERT_TRUE(folder);
    EXPECT_EQ(drain(**folder, ctx).bytes, 0u);

    // The entry count is the first index past the end.
    auto bad = b.open_entry(uint32_t(b.entries().size()), ctx);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "entry index out of range");
}

// Entries up to 32 MiB come from memory, larger ones through the pipe; the last entry of a solid
// block streams after everything in front of it was decoded and dropped.
TEST(SevenZipEntry, LargeEntriesStreamThroughThePipe) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    // 33554432 is 32 * 1048576, exactly the limit for memory, and b-over has one byte more, so the
    // two files pin down on which side the limit itself falls.
    auto r = testkit::run("cd " + sh_quote((tmp / "src").string()) +
                          " && truncate -s 33554432 a-exact && truncate -s 33554433 b-over && truncate -s 100M c-large");
    ASSERT_EQ(r.exit_code, 0);
    testkit::write_file(tmp / "src" / "d-tail.txt", testkit::text_bytes(5000, 5));
    sevenzip("a -mx1 " + sh_quote((tmp / "x.7z").string()) + " .", tmp / "src");
    auto ctx = arkiv::OpContext::create();
    auto a = arkiv::open(tmp / "x.7z", ctx);
    ASSERT_TRUE(a);
    auto& b = *a->backend;

    auto exact = b.open_entry(index_of(b, "a-exact"), ctx);
    ASSERT_TRUE(exact);
    EXPECT_FALSE(streamed(*exact));
    EXPECT_EQ(drain(**exact, ctx).bytes, 33554432u);
    auto over = b.open_entry(index_of(b, "b-over"), ctx);
    ASSERT_TRUE(over);
    EXPECT_TRUE(streamed(*over));
    // Opened and drained while the stream of b-over is still open and unread, so a stalled stream
    // must not hold up another one of the same backend.
    auto large = b.open_entry(index_of(b, "c-large"), ctx);
    ASSERT_TRUE(large);
    EXPECT_TRUE(streamed(*large));
    auto d = drain(**large, ctx);
    EXPECT_FALSE(d.error) << d.error->display();
    EXPECT_EQ(d.bytes, 100u << 20);
    over->reset();  // dropped unread: its worker must end on its own
}

TEST(SevenZipEntry, EncryptedEntries) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    testkit::write_file(tmp / "src" / "small.txt", testkit::text_bytes(1024, 3));
    ASSERT_EQ(testkit::run("truncate -s 40M " + sh_quote((tmp / "src" / "big.bin").string())).exit_code, 0);
    // -ms=off puts the two files in separate blocks, and without -mhe the header stays readable,
    // so opening the archive needs no password.
    sevenzip("a -ms=off -mx1 -pright " + sh_quote((tmp / "x.7z").string()) + " .", tmp / "src");

    auto prompter = std::make_shared<testkit::ScriptedPrompter>(testkit::PasswordScript{"bad", "right"});
    auto ctx = arkiv::OpContext::create();
    ctx.prompter = prompter;
    auto a = arkiv::open(tmp / "x.7z", ctx);
    ASSERT_TRUE(a);
    auto& b = *a->backend;
    auto s = b.open_entry(index_of(b, "small.txt"), ctx);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(drain(**s, ctx).bytes, 1024u);
    EXPECT_EQ(prompter->attempts(), (std::vector<uint32_t>{0, 1}));
    ASSERT_TRUE(b.open_entry(index_of(b, "small.txt"), ctx));
    EXPECT_EQ(prompter->attempts().size(), 2u);  // remembered

    // An empty script answers nothing. The archive is opened anew because the first backend
    // remembers the right password and would not ask.
    auto none = std::make_shared<testkit::ScriptedPrompter>();
    ctx.prompter = none;
    auto fresh = arkiv::open(tmp / "x.7z", ctx);
    auto refused = fresh->backend->open_entry(index_of(b, "small.txt"), ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().tag(), arkiv::Error::Tag::PasswordRequired);

    // A streamed entry asks nothing: a wrong password shows as the reader's error.
    ctx.prompter = std::make_shared<arkiv::PresetPassword>(arkiv::Password(std::string_view("wrong")));
    auto wrong = arkiv::open(tmp / "x.7z", ctx);
    auto big = wrong->backend->open_entry(index_of(b, "small.txt"), ctx);
    ASSERT_FALSE(big);  // in memory: the one preset answer was wrong, the next question gets none
    EXPECT_EQ(big.error().tag(), arkiv::Error::Tag::WrongPassword);
    // At 40 MiB this entry is over the memory limit and goes through the pipe, so opening succeeds
    // and the wrong password comes out of a failing read in drain.
    auto stream = wrong->backend->open_entry(index_of(b, "big.bin"), ctx);
    ASSERT_TRUE(stream);
    auto d = drain(**stream, ctx);
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->display(), "wrong password");
}

}  // namespace
