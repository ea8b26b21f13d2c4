// The journal's text, its checks against the archive beside it, and the saved index.
#include <gtest/gtest.h>

#include <filesystem>

#include "arkiv/shrink/journal.hpp"
#include "codecs/checksum.hpp"
#include "testkit.hpp"

namespace {
namespace fs = std::filesystem;
using namespace arkiv::shrink::journal;

// Builds a journal whose figures fit together: one part of 5000 bytes whose tail starts at 4000
// and runs for 1000, so it ends exactly at the part's end, with committed and cut below the tail.
// Tests copy it and change a field or two, so a refusal can be put down to that change. Keep the
// figures consistent when editing them.
Journal sample(const fs::path& archive) {
    Journal j;
    j.kind = JournalKind::Zip;
    j.parts = {{archive, 5000}};
    j.tail_start = 4000;
    j.tail_len = 1000;
    // The largest u32. DamagedTexts raises it by one in the text to get a value just out of range.
    j.tail_crc = 4294967295u;
    // Quotes, a backslash and a tab cannot stand raw in such a string without escaping, so the
    // round trip also tests the writer's escapes.
    j.output = "/out/with \"quotes\" and \\ and \t tab";
    j.strip = "top";
    j.restore_times = true;
    j.committed = 1200;
    j.cut = 1200;
    // One link of each kind used here. A time of -1, one second before the epoch, shows that the
    // modified field is signed, while nullopt leaves the field out.
    j.links = {{"a/dir", "", LinkKind::Dir, -1}, {"a/ln", "../x", LinkKind::Symbolic, std::nullopt},
               {"a/hard", "a/file", LinkKind::Hard, std::nullopt}};
    return j;
}

TEST(ShrinkJournal, TextRoundTripsAndReadsWithTomllib) {
    testkit::TempDir d;
    Journal j = sample(d / "x.zip");
    auto text = to_text(j);
    ASSERT_TRUE(text) << text.error().display();
    auto back = from_text(*text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, j);

    // Absent optional fields stay absent; empty lists are written inline.
    Journal bare = j;
    bare.strip.reset();
    bare.committed.reset();
    bare.cut.reset();
    bare.links.clear();
    // With the optionals reset and the links cleared, the text must drop the keys altogether, and
    // reading it back must give unset fields, not zeros.
    auto bare_text = to_text(bare);
    ASSERT_TRUE(bare_text);
    EXPECT_EQ(bare_text->find("cut ="), std::string::npos);
    EXPECT_NE(bare_text->find("links = []"), std::string::npos);
    EXPECT_EQ(*from_text(*bare_text), bare);

    // A second parser checks that the text is real TOML and not merely something from_text happens
    // to accept. Without python3 only this block is skipped, and the round trips above still
    // count.
    if (testkit::have_tool("python3")) {
        testkit::write_file(d / "j.toml", *text);
        auto r = testkit::run("python3 -c 'import tomllib,sys; d=tomllib.load(open(sys.argv[1],\"rb\")); "
                              "print(d[\"kind\"], d[\"parts\"][0][\"len\"], d[\"links\"][0][\"modified\"], d[\"output\"])' " +
                              testkit::sh_quote((d / "j.toml").string()));
        EXPECT_EQ(r.out, "Zip 5000 -1 /out/with \"quotes\" and \\ and \t tab\n") << r.err;
    }
}

TEST(ShrinkJournal, DamagedTexts) {
    testkit::TempDir d;
    std::string good = *to_text(sample(d / "x.zip"));
    // Swaps the first occurrence of a piece of the good text. The piece must be there: if find
    // returns npos, replace throws and the test fails, so these pieces also pin down how the
    // writer spaces and names its fields.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::string damaged = "shrink-extract journal is damaged: ";
    const std::string version = "shrink-extract journal was written by another version of Zarnik";
    // Each text differs from the good one in one place: a missing field, an unknown kind, a number
    // one past u32, a negative length, a number for a boolean, and a version that gets a message
    // of its own instead of the damage text.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {replaced("done = false\n", ""), damaged + "missing field `done`"},
        {replaced("kind = \"Zip\"", "kind = \"Arj\""),
         damaged + "unknown variant `Arj`, expected one of `Zip`, `SevenZip`, `Tar`, `Rar`"},
        {replaced("tail_crc = 4294967295", "tail_crc = 4294967296"),
         damaged + "invalid value: integer `4294967296`, expected u32"},
        {replaced("len = 5000", "len = -1"), damaged + "invalid value: integer `-1`, expected u64"},
        {replaced("flat = false", "flat = 1"), damaged + "invalid type: integer `1`, expected a boolean"},
        {replaced("version = 1", "version = 2"), version},
    };
    for (const auto& c : cases) {
        auto r = from_text(c.text);
        ASSERT_FALSE(r) << c.expected;
        EXPECT_EQ(r.error().display(), c.expected);
    }
    // Parts as arrays of values, a kind as a one-key table, unknown keys: all accepted.
    std::string alt = replaced("kind = \"Zip\"", "kind = { SevenZip = {} }\nextra = 3");
    // The kind given as a table and the key extra that the journal does not know must both be read
    // without error.
    auto j = from_text(alt);
    ASSERT_TRUE(j) << j.error().display();
    EXPECT_EQ(j->kind, JournalKind::SevenZip);

    auto syntax = from_text("version = = 1\n");
    ASSERT_FALSE(syntax);
    // rfind with position 0 is a test for a prefix. The column and the parser's own words after it
    // are left open.
    EXPECT_EQ(syntax.error().display().rfind(damaged + "TOML parse error at line 1, column", 0), 0u) << syntax.error().display();
}

TEST(ShrinkJournal, LoadChecksTheJournalDescribesTheArchiveBesideIt) {
    testkit::TempDir d;
    testkit::write_file(d / "x.zip", std::string());  // cut to nothing: no format to compare
    testkit::write_file(d / "victim", std::string("keep me"));
    // Writes the journal under the name load looks for beside x.zip, replacing the one from the
    // step before.
    auto write = [&](const Journal& j) { testkit::write_file(d / "x.zip.zarnik-shrink", *to_text(j)); };

    Journal ok = sample(d / "x.zip");
    // The unchanged journal must load first. Otherwise the refusals below could come from
    // something else in the setup. The outer result tells of errors, the inner value whether a
    // journal was found.
    write(ok);
    auto loaded = load(d / "x.zip");
    ASSERT_TRUE(loaded) << loaded.error().display();
    ASSERT_TRUE(*loaded);
    ASSERT_TRUE(arkiv::shrink::pending(d / "x.zip"));

    // Takes a copy, so the caller's journal stays as it was. A damaged journal must give an error
    // from load and also must not count as pending.
    auto expect_damaged = [&](Journal j) {
        write(j);
        auto r = load(d / "x.zip");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display().rfind("shrink-extract journal is damaged: ", 0), 0u) << r.error().display();
        EXPECT_FALSE(arkiv::shrink::pending(d / "x.zip"));
    };
    Journal other_first = ok;
    // The first part has to be the archive that load was asked about, not another file in the same
    // folder.
    other_first.parts[0].path = d / "victim";
    expect_damaged(other_first);
    Journal stranger = ok;
    // The file exists in the archive's own folder and has the recorded length of 7, so only its
    // name gives it away as no part of x.zip. Parts are what the storage cuts and removes, so a
    // stranger must not get onto the list.
    stranger.parts.push_back({d / "victim", 7});
    expect_damaged(stranger);
    Journal elsewhere = ok;
    elsewhere.parts.push_back({"/etc/passwd", 7});
    expect_damaged(elsewhere);
    Journal past_end = ok;
    // The parts hold 5000 bytes in all, so a tail starting at 6000 lies wholly outside them.
    past_end.tail_start = 6000;
    expect_damaged(past_end);
    Journal committed_past_tail = ok;
    // One more than tail_start, which is 4000: the smallest committed value that must be refused.
    committed_past_tail.committed = 4001;
    expect_damaged(committed_past_tail);

    // A first part that still holds an archive must be of the recorded kind.
    fs::remove(d / "x.zip");
    // The file keeps its .zip name but holds a tar, so the check has to go by content.
    testkit::run("cd " + testkit::sh_quote(d.path().string()) + " && tar cf x.zip victim");
    Journal tar_kind = ok;
    // Length, tail, committed and cut are all made to fit the new file, which leaves the kind,
    // still Zip, as the only mismatch.
    tar_kind.parts[0].len = fs::file_size(d / "x.zip");
    tar_kind.tail_start = 0;
    tar_kind.tail_len = 0;
    tar_kind.committed.reset();
    tar_kind.cut.reset();
    expect_damaged(tar_kind);
    // The same journal with just the kind put right loads, which proves that the kind caused the
    // refusal above.
    tar_kind.kind = JournalKind::Tar;
    write(tar_kind);
    EXPECT_TRUE(load(d / "x.zip"));

    // Bytes that are not UTF-8 are a read error, not damage.
    testkit::write_file(d / "x.zip.zarnik-shrink", std::vector<uint8_t>{0xFF, 0xFE});
    auto io = load(d / "x.zip");
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error().tag(), arkiv::Error::Tag::Io);
}

TEST(ShrinkJournal, SavedIndexMustMatchLengthAndCrc) {
    testkit::TempDir d;
    std::vector<uint8_t> tail = testkit::random_bytes(300, 7);
    Journal j = sample(d / "x.zip");
    j.tail_len = tail.size();
    j.tail_crc = codecs::crc32_update(0, tail);
    // Nothing has been saved yet. A missing index is an Io error, kept apart from the damage
    // message further down.
    EXPECT_EQ(load_tail(j).error().tag(), arkiv::Error::Tag::Io);  // missing

    ASSERT_TRUE(save(j.tail_path(), tail));
    EXPECT_EQ(*load_tail(j), tail);
    // The shorter and longer copies have 299 and 301 bytes against a recorded 300. The flipped
    // copy keeps the length and differs in one bit, so only the CRC can tell it apart.
    std::vector<uint8_t> shorter(tail.begin(), tail.end() - 1), longer = tail, flipped = tail;
    longer.push_back(0);
    flipped[100] ^= 0x10;
    for (const auto& bad : {shorter, longer, flipped}) {
        testkit::write_file(j.tail_path(), bad);
        auto r = load_tail(j);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "archive is corrupt: the saved archive index next to the archive is damaged");
    }
}

TEST(ShrinkJournal, WritingRefusesPathsThatAreNotUtf8) {
    testkit::TempDir d;
    Journal j = sample(d / "x.zip");
    // The byte 0xFF never occurs in valid UTF-8, though a Linux file name may hold it.
    j.output = fs::path(std::string("/out/\xFF"));
    auto r = serialize(j);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "cannot write shrink-extract journal: path contains invalid UTF-8 characters");
    // The refusal must leave no journal behind, not even a partial one.
    EXPECT_FALSE(fs::exists(j.journal_path()));
}

}  // namespace
