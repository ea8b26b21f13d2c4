/*
 * Runs complete searches over temporary folders and archives and checks the messages they send, in
 * content and in order. A test builds a query, and the run helper performs the search on the
 * calling thread, then drains the channel into one record of messages and hits. The checks lean on
 * the message order: Done comes last, and a search that got past its masks and text sends a final
 * Status just before it. Archives are made by command line tools at test time, so those tests
 * first require the tool.
 */
#include "vitrine/find/search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "testkit.hpp"

namespace fs = std::filesystem;
using namespace vitrine::find;

namespace {

// The hits of the separate batches are joined in arrival order, so tests can compare them as one
// list. last_status() reads the message before the last and so needs at least two; a search
// refused for a bad mask sends Done alone, and only done() may be used on it.
struct Outcome {
    std::vector<FindMessage> messages;
    std::vector<FindHit> hits;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const FindHit& hit : hits) out.push_back(hit.name);
        return out;
    }
    const FindMessage::Done& done() const { return std::get<FindMessage::Done>(messages.back().value); }
    const FindMessage::Status& last_status() const {
        return std::get<FindMessage::Status>(messages[messages.size() - 2].value);
    }
};

// The search finishes before the first message is read. That works because the channel is
// unbounded: the messages wait in it, and a bounded one could block the search with nobody
// receiving.
Outcome run(const FindQuery& query, CancelFlag cancel = std::make_shared<arkiv::Control>(), SearchHooks hooks = {}) {
    auto [sender, receiver] = codecs::unbounded_channel<FindMessage>();
    run_search(query, cancel, sender, GuiHandle::current(), hooks);
    sender.reset();
    Outcome out;
    while (auto message = receiver.try_recv()) {
        // The hits are copied out before the message is moved into the list below; the other way
        // round they would be read from a moved-from message.
        if (auto* hits = std::get_if<FindMessage::Hits>(&message->value))
            out.hits.insert(out.hits.end(), hits->hits.begin(), hits->hits.end());
        out.messages.push_back(std::move(*message));
    }
    EXPECT_FALSE(out.messages.empty());
    if (!out.messages.empty()) EXPECT_TRUE(std::holds_alternative<FindMessage::Done>(out.messages.back().value));
    return out;
}

FindQuery names_query(const fs::path& root, std::string names = "*") {
    FindQuery q;
    q.roots = {root};
    q.names = std::move(names);
    q.archive_types = "*";
    return q;
}

// The archive name is relative to the folder, so "../pack.zip" lands beside it. Both names go to
// the shell unquoted, which lets one string name several files, as in "docs top.txt".
void make_zip(const fs::path& folder, const std::string& archive, const std::string& files) {
    testkit::run_ok("cd " + testkit::sh_quote(folder.string()) + " && zip -qr " + archive + " " + files);
}

}  // namespace

TEST(Masks, SplitTrimmedWholeNameWithoutCase) {
    struct Case {
        std::string masks, name;
        bool matches;
    };
    // Semicolons and commas both separate masks, and blank pieces are dropped, so a list of
    // separators alone matches like an empty one: everything. A mask must cover the whole name,
    // which is why "report*" does not match "a report".
    std::vector<Case> cases = {
        {"*.txt; *.md", "notes.TXT", true},
        {"*.txt,*.md", "read.me.md", true},
        {"*.txt;*.md", "main.rs", false},
        {"", "anything", true},
        {" ; , ", "anything", true},
        {"report*", "a report", false},
        {"?.c", "x.c", true},
        {"[ab]*", "Bee", true},
    };
    for (const Case& c : cases) {
        auto set = compile_masks(c.masks);
        ASSERT_TRUE(set) << c.masks << ": " << set.error();
        EXPECT_EQ(set->matches(c.name), c.matches) << c.masks << " / " << c.name;
    }
    EXPECT_EQ(compile_masks("*.txt; *.md")->size(), 2u);
}

TEST(Masks, BadPiecesEndTheSearchAtOnce) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.txt", "x");
    // Commas split the list even between braces: "*.{jpg,png}" becomes "*.{jpg" and "png}", and
    // the error names the first piece, not the text as typed.
    for (auto [masks, piece] : {std::pair{"[a", "[a"}, {"*.{jpg,png}", "*.{jpg"}}) {
        Outcome out = run(names_query(dir.path(), masks));
        ASSERT_EQ(out.messages.size(), 1u) << masks;  // no status, nothing searched
        ASSERT_TRUE(out.done().error);
        EXPECT_TRUE(
            out.done().error->starts_with(fmt::format("Bad mask \"{}\": error parsing glob '{}': ", piece, piece)))
            << *out.done().error;
    }
    FindQuery hex = names_query(dir.path());
    hex.text = "ABC";
    hex.hexadecimal = true;
    EXPECT_EQ(run(hex).done().error, "Hexadecimal search needs an even number of hex digits");
}

// Seven regular files, plus a linked folder, a linked file and a FIFO that a walk must pass over.
// B.txt and b.txt side by side need a file system that tells case apart.
class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f :
             {"b.txt", "a.txt", "B.txt", "sub1/x.txt", "sub2/y.txt", "sub2/deep/z.txt", "locked/w.txt"}) {
            fs::create_directories((dir.path() / f).parent_path());
            testkit::write_file(dir / f, std::string("hello ") + f);
        }
        fs::create_directory_symlink(dir / "sub1", dir / "link");
        fs::create_symlink(dir / "a.txt", dir / "alink.txt");
        ::mkfifo((dir / "fifo.txt").c_str(), 0600);
        // This comes last because the loop above still has to write locked/w.txt.
        fs::permissions(dir / "locked", fs::perms::none);
    }
    // Gives the owner access back; without it an unprivileged user could not delete what the
    // locked folder holds.
    void TearDown() override { fs::permissions(dir / "locked", fs::perms::owner_all); }
    testkit::TempDir dir;
};

TEST_F(Walk, ByteOrderDepthFirstLinksNeverFollowed) {
    Outcome out = run(names_query(dir.path()));
    // The subfolders, the greatest name first, each explored fully before the next; the locked
    // folder last, skipped silently when it cannot be listed (an unprivileged user).
    std::vector<std::string> expected = {"B.txt", "a.txt", "b.txt", "locked", "sub1",
                                         "sub2",  "deep",  "y.txt", "z.txt",  "x.txt"};
    // Root may list a folder whatever its permissions, so the expected names and counts depend on
    // the user running the test.
    if (geteuid() == 0) expected.push_back("w.txt");
    EXPECT_EQ(out.names(), expected);
    EXPECT_FALSE(out.done().error);
    // The regular files seen, the links and the FIFO not among them.
    EXPECT_EQ(out.last_status().scanned, geteuid() == 0 ? 7u : 6u);
    EXPECT_EQ(out.last_status().text, "");
    // The indexes follow the expected order above: 4 is sub1 and 1 is a.txt. The size 11 is the
    // length of "hello a.txt".
    const FindHit& sub1 = out.hits[4];
    EXPECT_TRUE(sub1.is_folder);
    EXPECT_FALSE(sub1.size);
    EXPECT_EQ(sub1.location, dir.path().string());
    EXPECT_EQ(out.hits[1].size, 11u);
    EXPECT_TRUE(out.hits[1].modified);
    EXPECT_EQ(out.hits[1].path, dir / "a.txt");
    // One status per folder listed, in walk order.
    std::vector<std::string> folders;
    for (const FindMessage& m : out.messages)
        if (auto* s = std::get_if<FindMessage::Status>(&m.value)) folders.push_back(s->text);
    auto shown = [&](const char* sub) { return (dir.path() / sub).string(); };
    // sub2/deep comes before sub1 because a folder's own subfolders are finished before its
    // siblings. The locked folder gets a status even when it cannot be listed, and the empty text
    // at the end belongs to the final status.
    EXPECT_EQ(folders, (std::vector<std::string>{dir.path().string(), shown("sub2"), shown("sub2/deep"), shown("sub1"),
                                                 shown("locked"), ""}));
}

TEST_F(Walk, OptionsNarrowWhatIsExamined) {
    FindQuery top = names_query(dir.path());
    // Subfolders are still reported by name here; they are just not entered.
    top.subfolders = false;
    EXPECT_EQ(run(top).names(), (std::vector<std::string>{"B.txt", "a.txt", "b.txt", "locked", "sub1", "sub2"}));

    // With text, folders are never reported; contents decide.
    FindQuery text = names_query(dir.path());
    // Case is ignored unless asked for, so this finds "hello sub2/y.txt" and "hello
    // sub2/deep/z.txt".
    text.text = "HELLO SUB2";
    EXPECT_EQ(run(text).names(), (std::vector<std::string>{"y.txt", "z.txt"}));
    text.whole_words = true;
    text.text = "hello";
    EXPECT_EQ(run(text).hits.size(), geteuid() == 0 ? 7u : 6u);

    // The mask decides what is reported, not where the walk goes: sub1 and sub2 do not match
    // "?.TXT", yet the files in them are found.
    FindQuery masked = names_query(dir.path(), "?.TXT");
    std::vector<std::string> expected = {"B.txt", "a.txt", "b.txt", "y.txt", "z.txt", "x.txt"};
    if (geteuid() == 0) expected.push_back("w.txt");
    EXPECT_EQ(run(masked).names(), expected);
}

TEST(Search, ArchivesOnDiskWithFileContentsOff) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    fs::create_directories(dir / "src/docs");
    std::string inside;
    for (int i = 0; i < 20; ++i) inside += "inside the zip ";  // deflated: the archive's bytes do not show it
    testkit::write_file(dir / "src/docs/x.txt", inside);
    testkit::write_file(dir / "src/top.txt", "top");
    make_zip(dir / "src", "../pack.zip", "docs top.txt");
    fs::remove_all(dir / "src");
    testkit::write_file(dir / "plain.txt", "inside the zip, but plain");

    FindQuery q = names_query(dir.path());
    // With this off, files on disk are not reported themselves, so plain.txt is missing from the
    // names, but they still count as scanned.
    q.search_files = false;
    Outcome out = run(q);
    std::vector<std::string> names = out.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"docs", "top.txt", "x.txt"}));
    EXPECT_EQ(out.last_status().scanned, 2u);  // the archive and the plain file

    q.search_files = true;
    q.text = "inside";
    out = run(q);
    // The entry comes first because pack.zip sorts before plain.txt. The archive is no hit itself,
    // since its compressed bytes do not contain the text.
    ASSERT_EQ(out.names(), (std::vector<std::string>{"x.txt", "plain.txt"}));
    // For an entry, location is the archive's path joined with the folder inside it, while path
    // stays the archive on disk and entry->path is the name within. The size is the unpacked one,
    // 20 times 15 or 300 bytes.
    const FindHit& entry = out.hits[0];
    EXPECT_EQ(entry.location, (dir / "pack.zip").string() + "/docs");
    EXPECT_EQ(entry.path, dir / "pack.zip");
    ASSERT_TRUE(entry.entry);
    EXPECT_EQ(entry.entry->path, "docs/x.txt");
    EXPECT_TRUE(entry.match && entry.match->starts_with("inside the zip inside")) << entry.match.value_or("");
    EXPECT_EQ(entry.size, inside.size());

    // A type mask that leaves out pack.zip has the same effect as turning archives off: only the
    // plain file remains.
    q.archive_types = "*.7z";
    EXPECT_EQ(run(q).names(), (std::vector<std::string>{"plain.txt"}));
    q.archive_types = "*";
    q.search_archives = false;
    EXPECT_EQ(run(q).names(), (std::vector<std::string>{"plain.txt"}));
}

TEST(Search, ArchiveModeFolderAndSubfolders) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    // docsx/z.txt shares its first letters with the folder searched below, so comparing bare
    // prefixes instead of whole path parts would wrongly report it.
    for (const char* f : {"docs/x.txt", "docs/sub/y.txt", "top.txt", "docsx/z.txt"}) {
        fs::create_directories((dir / "src" / f).parent_path());
        testkit::write_file(dir / "src" / f, "text");
    }
    testkit::run_ok("cd " + testkit::sh_quote((dir / "src").string()) +
                    " && 7zz a -bd -bso0 ../a.7z docs docsx top.txt");

    FindQuery q;
    q.archive = dir / "a.7z";
    q.names = "*";
    q.archive_types = "*.zip";  // plays no part here
    q.archive_folder = "docs";
    Outcome out = run(q);
    std::vector<std::string> names = out.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "x.txt", "y.txt"}));
    EXPECT_EQ(out.last_status().scanned, 0u);
    auto first = std::get<FindMessage::Status>(out.messages.front().value);
    EXPECT_EQ(first.text, (dir / "a.7z").string());

    // The folder "sub" is still named as a direct child of docs, but y.txt inside it is not
    // reached.
    q.subfolders = false;
    names = run(q).names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "x.txt"}));

    // An empty folder means the archive's root. With subfolders still off, top.txt is the only
    // file there, and a text search reports no folders.
    q.archive_folder = "";
    q.text = "text";
    EXPECT_EQ(run(q).names(), (std::vector<std::string>{"top.txt"}));
}

TEST(Search, EncryptedArchives) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    testkit::write_file(dir / "plain.txt", "secret word");
    testkit::write_file(dir / "hidden.txt", "secret word");
    std::string cd = "cd " + testkit::sh_quote(dir.path().string()) + " && ";
    // The second call adds an encrypted entry to an archive that already holds a plain one. With
    // -mhe=off the names stay readable without the password, so both entries can be listed.
    testkit::run_ok(cd + "7zz a -bd -bso0 mixed.7z plain.txt && 7zz a -bd -bso0 -pPW -mhe=off mixed.7z hidden.txt");
    testkit::run_ok(cd + "rm plain.txt hidden.txt");

    FindQuery q = names_query(dir.path(), "*.txt");
    q.text = "secret";
    // By default one encrypted entry makes the search pass over the whole archive, plain.txt
    // included, though the archive still counts as scanned.
    Outcome skipped = run(q);
    EXPECT_TRUE(skipped.hits.empty());
    EXPECT_EQ(skipped.last_status().scanned, 1u);

    q.skip_encrypted = false;
    EXPECT_EQ(run(q).names(), (std::vector<std::string>{"plain.txt"}));  // no password: hidden.txt unreadable
    q.password = arkiv::Password(std::string_view("PW"));
    std::vector<std::string> both = run(q).names();
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"hidden.txt", "plain.txt"}));
    // A wrong password costs only the entry that needs it; the plain one is still found.
    q.password = arkiv::Password(std::string_view("wrong"));
    EXPECT_EQ(run(q).names(), (std::vector<std::string>{"plain.txt"}));
}

TEST(Search, HitsTravelInBatchesAndDoneComesLast) {
    testkit::TempDir dir;
    for (int i = 0; i < 70; ++i) testkit::write_file(dir / fmt::format("f{:02}.txt", i), "x");
    Outcome out = run(names_query(dir.path()));
    std::vector<size_t> batches;
    for (const FindMessage& m : out.messages)
        if (auto* hits = std::get_if<FindMessage::Hits>(&m.value)) batches.push_back(hits->hits.size());
    // 70 files fill two batches of 32 and leave 6, which must be sent before the final status or
    // they would be lost.
    EXPECT_EQ(batches, (std::vector<size_t>{32, 32, 6}));
    EXPECT_EQ(out.last_status().scanned, 70u);

    // Stopped before it starts: no hits, still a final status and Done.
    auto cancel = std::make_shared<arkiv::Control>();
    cancel->cancel();
    Outcome stopped = run(names_query(dir.path()), cancel);
    EXPECT_TRUE(stopped.hits.empty());
    // The two messages are the final status and Done; no folder is announced once the search has
    // been stopped.
    EXPECT_EQ(stopped.messages.size(), 2u);
    EXPECT_FALSE(stopped.done().error);
}

// Stop reaches an archive being opened: the opener is given the search's own control.
TEST(Search, StopEndsASlowArchiveOpenQuickly) {
    testkit::TempDir dir;
    testkit::write_file(dir / "slow.zip", "PK");
    SearchHooks hooks;
    // Stands in for the real opener and returns only when the context reports a stop. If the
    // search passed on some other control, this loop would never end.
    hooks.open_archive = [](const fs::path&, const arkiv::OpContext& ctx) -> arkiv::Result<arkiv::Archive> {
        for (;;) {
            if (auto stop = ctx.checkpoint(); !stop) return std::unexpected(stop.error());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    auto cancel = std::make_shared<arkiv::Control>();
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Taken before cancel(), so the measured time includes the cancel itself. The main thread
        // reads it only after join(), which keeps the two threads from racing on it.
        stopped_at = std::chrono::steady_clock::now();
        cancel->cancel();
    });
    // slow.zip does not match "*.txt", yet it is opened: the name mask applies to the entries
    // inside an archive.
    Outcome out = run(names_query(dir.path(), "*.txt"), cancel, hooks);
    auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_LT(ended - stopped_at, std::chrono::milliseconds(100));
    EXPECT_FALSE(out.done().error);
}

// Damage inside an archive skips what it touches; an archive inside an archive is an entry like any
// other, never opened.
TEST(Search, DamagedEntriesAndNestedArchives) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    std::string body;
    for (int i = 0; i < 400; ++i) body += fmt::format("line {} of the needle file\n", i);
    testkit::write_file(dir / "n.txt", body);
    make_zip(dir.path(), "inner.zip", "n.txt");
    make_zip(dir.path(), "outer.zip", "inner.zip n.txt");
    make_zip(dir.path(), "broken.zip", "n.txt");
    fs::remove(dir / "n.txt");
    fs::remove(dir / "inner.zip");
    // Garble the start of the one entry's deflated data, behind its local header.
    std::vector<uint8_t> broken = testkit::read_file(dir / "broken.zip");
    // A zip local header has 30 fixed bytes, then the name and the extra field, whose lengths
    // stand little-endian at offsets 26 and 28. With the 5-byte name n.txt and, say, 28 extra
    // bytes, the data starts at 63.
    size_t data = 30 + (broken[26] | broken[27] << 8) + (broken[28] | broken[29] << 8);
    ASSERT_LT(data + 64, broken.size());
    for (size_t i = data; i < data + 64; ++i) broken[i] ^= 0x5A;
    testkit::write_file(dir / "broken.zip", broken);

    FindQuery q = names_query(dir.path());
    q.search_files = false;
    std::vector<std::string> listed = run(q).names();
    std::sort(listed.begin(), listed.end());
    // Listing needs no entry data, so the damaged n.txt appears beside the one in outer.zip. A
    // third n.txt would mean that inner.zip had been opened.
    EXPECT_EQ(listed, (std::vector<std::string>{"inner.zip", "n.txt", "n.txt"}));

    q.text = "needle";
    Outcome found = run(q);
    EXPECT_FALSE(found.done().error);
    // Reading the contents drops the damaged entry without an error for the search, which leaves
    // the intact copy in outer.zip.
    ASSERT_EQ(found.hits.size(), 1u);
    EXPECT_EQ(found.hits[0].path, dir / "outer.zip");
    EXPECT_EQ(found.hits[0].name, "n.txt");
}
