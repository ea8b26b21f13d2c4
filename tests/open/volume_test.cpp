/*
 * Checks how the files of a split archive are found from one member's name and then read as one
 * stream. find_members looks beside the given file and returns the members in reading order with
 * their naming scheme. ArchiveSource::from_volume_set turns that into a single file or a joined
 * list, and open_reader gives a seekable reader over it. A storage source is read in the same way,
 * from file parts followed by a tail kept in memory. Some tests change the files between these
 * steps to fix which step notices.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "arkiv/shrink/storage.hpp"
#include "arkiv/source.hpp"
#include "arkiv/volume.hpp"
#include "testkit.hpp"

using namespace arkiv;
using namespace arkiv::volume;
namespace fs = std::filesystem;

namespace {

// One byte is enough for the find_members cases, because names decide them and not content.
void touch(const fs::path& p, const std::string& content = "x") { testkit::write_file(p, content); }

// No set gives an empty list, which is why a case can write {} when it expects none.
std::vector<std::string> leaves(const std::optional<VolumeSet>& set) {
    std::vector<std::string> out;
    if (set)
        for (const auto& m : set->members) out.push_back(m.filename().string());
    return out;
}

// Pads to at least width digits and never cuts: with width 2, 1 becomes "01"; with width 1, 10
// stays "10". The max keeps a number wider than width from turning into a huge unsigned count of
// zeros.
std::vector<std::string> numbered(const std::string& prefix, int first, int last, int width,
                                  const std::string& suffix = "") {
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) {
        std::string digits = std::to_string(n);
        out.push_back(prefix + std::string(size_t(std::max(0, width - int(digits.size()))), '0') + digits + suffix);
    }
    return out;
}

}  // namespace

TEST(FindMembers, NamingSchemes) {
    struct Case {
        std::vector<std::string> files;
        std::string given;
        std::vector<std::string> expected;  // empty: no set
        // Compared only when a set is expected, so the rows without one leave the default.
        VolumeScheme scheme = VolumeScheme::Numbered;
    };
    // The rows fix these rules. A numbered set needs at least three digits and must start at 1,
    // and a lone .001 is a set while a lone part1.rar or old.rar is not. Old RAR sets begin with
    // the .rar file, split ZIP sets end with the .zip. Letter case may differ between members, and
    // the given file may be any of them.
    const std::vector<Case> cases = {
        {{"archive.7z.001", "archive.7z.002", "archive.7z.003"}, "archive.7z.003",
         {"archive.7z.001", "archive.7z.002", "archive.7z.003"}},
        {{"archive.7z.001"}, "archive.7z.001", {"archive.7z.001"}},
        {{"archive.7z.01", "archive.7z.02"}, "archive.7z.01", {}},
        {{"x.002", "x.003"}, "x.003", {}},
        {{"x.0001", "x.0002"}, "x.0002", {"x.0001", "x.0002"}},
        {numbered("big.part", 1, 12, 2, ".rar"), "big.part07.rar", numbered("big.part", 1, 12, 2, ".rar"),
         VolumeScheme::RarParts},
        {{"big.part1.rar"}, "big.part1.rar", {}},
        {numbered("x.part", 1, 10, 1, ".rar"), "x.part10.rar", numbered("x.part", 1, 10, 1, ".rar"),
         VolumeScheme::RarParts},
        {numbered("x.part", 1, 10, 1, ".rar"), "x.part1.rar", numbered("x.part", 1, 10, 1, ".rar"),
         VolumeScheme::RarParts},
        {{"X.PART1.RAR", "X.PART2.RAR"}, "X.PART2.RAR", {"X.PART1.RAR", "X.PART2.RAR"}, VolumeScheme::RarParts},
        {{"notes.rar", "notes.r00"}, "notes.rar", {"notes.rar", "notes.r00"}, VolumeScheme::RarOld},
        {{"old.rar", "old.r00", "old.r01"}, "old.r01", {"old.rar", "old.r00", "old.r01"}, VolumeScheme::RarOld},
        {{"old.rar"}, "old.rar", {}},
        {{"old.r00", "old.r01"}, "old.r00", {}},
        {{"OLD.RAR", "OLD.R00"}, "OLD.RAR", {"OLD.RAR", "OLD.R00"}, VolumeScheme::RarOld},
        {{"disk.zip", "disk.z01", "disk.z02"}, "disk.zip", {"disk.z01", "disk.z02", "disk.zip"},
         VolumeScheme::ZipSplit},
        {{"disk.zip", "disk.Z01"}, "disk.zip", {"disk.Z01", "disk.zip"}, VolumeScheme::ZipSplit},
        {{"DISK.ZIP", "DISK.Z01"}, "DISK.Z01", {"DISK.Z01", "DISK.ZIP"}, VolumeScheme::ZipSplit},
        {{"disk.zip", "disk.z02"}, "disk.zip", {}},
        {{"plain.zi"}, "plain.zi", {}},
        {{"noext"}, "noext", {}},
        {{"a.tar", "a.t00"}, "a.tar", {}},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps files of an earlier row, such as old.r00, from
        // completing a later set.
        testkit::TempDir dir;
        for (const auto& f : c.files) touch(dir / f);
        auto set = find_members(dir / c.given);
        EXPECT_EQ(leaves(set), c.expected) << c.given;
        // An unexpected set is already reported by the list comparison above; the scheme and
        // folder are checked only where a set was wanted.
        if (set && !c.expected.empty()) {
            EXPECT_EQ(set->scheme, c.scheme) << c.given;
            EXPECT_EQ(set->members.front().parent_path(), dir.path());
        }
    }
}

TEST(FindMembers, SeriesStopAtTheFirstGapAndAtNinetyNine) {
    testkit::TempDir dir;
    // Creates r.r00 to r.r99, 100 files; with r.rar in front the full series has 101 members.
    for (const auto& f : numbered("r.r", 0, 99, 2)) touch(dir / f);
    touch(dir / "r.rar");
    EXPECT_EQ(leaves(find_members(dir / "r.rar")).size(), 101u);

    fs::create_directory(dir / "s.002");  // a folder is not a member
    touch(dir / "s.001");
    touch(dir / "s.003");
    // The folder at .002 breaks the series, so the result stops at .001 and does not contain the
    // file that was asked about.
    EXPECT_EQ(leaves(find_members(dir / "s.003")), std::vector<std::string>{"s.001"});

    // Not UTF-8: no set.
    touch(dir / "\xFF.001");
    EXPECT_FALSE(find_members(dir / "\xFF.001"));
}

// Nothing is created or opened here: the kind of source follows from the paths and the scheme
// alone.
TEST(ArchiveSource, FromVolumeSet) {
    const fs::path given = "/d/x.zip";
    EXPECT_EQ(ArchiveSource::from_volume_set(given, std::nullopt).path(), given);
    VolumeSet zip{{"/d/x.z01", "/d/x.zip"}, VolumeScheme::ZipSplit};
    auto z = ArchiveSource::from_volume_set(given, zip);
    // A split ZIP stays a single-file source on the given .zip; the other pieces are not joined to
    // it.
    EXPECT_EQ(z.kind(), ArchiveSource::Kind::File);
    EXPECT_EQ(z.path(), given);
    VolumeSet rar{{"/d/y.part1.rar", "/d/y.part2.rar"}, VolumeScheme::RarParts};
    auto r = ArchiveSource::from_volume_set("/d/y.part2.rar", rar);
    EXPECT_EQ(r.kind(), ArchiveSource::Kind::File);
    // A RAR set is also a single file, but starts at its first part whichever one was given.
    // opened_path still remembers the given one.
    EXPECT_EQ(r.path(), "/d/y.part1.rar");
    EXPECT_EQ(r.opened_path(), "/d/y.part2.rar");
    VolumeSet num{{"/d/a.001", "/d/a.002"}, VolumeScheme::Numbered};
    auto n = ArchiveSource::from_volume_set("/d/a.002", num);
    // Numbered pieces are plain cuts of one file, so this scheme yields a joined source over all
    // members.
    EXPECT_EQ(n.kind(), ArchiveSource::Kind::Volumes);
    EXPECT_EQ(n.members(), num.members);
    EXPECT_EQ(n.volume_count(), 2u);
    EXPECT_EQ(n.opened_path(), "/d/a.002");
    // With no given file to remember, the first member stands in as the opened path.
    EXPECT_EQ(ArchiveSource::volumes(num.members).opened_path(), "/d/a.001");
}

TEST(VolumeReader, SplitPiecesReadAsTheirConcatenation) {
    TESTKIT_REQUIRE_TOOL("split");
    testkit::TempDir dir;
    auto whole = testkit::random_bytes(25'500, 11);
    testkit::write_file(dir / "data", whole);
    auto made = testkit::run("cd " + testkit::sh_quote(dir.path().string()) +
                             " && split -b 1000 -a 3 --numeric-suffixes=1 data data.");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto set = find_members(dir / "data.007");
    ASSERT_TRUE(set);
    // 25,500 bytes in pieces of 1000 make 25 full files and one of 500. The uncut "data" beside
    // them is not a member.
    ASSERT_EQ(set->members.size(), 26u);

    auto source = ArchiveSource::from_volume_set(dir / "data.007", set);
    EXPECT_EQ(source.size(), whole.size());
    auto reader = source.open_reader();
    ASSERT_TRUE(reader);
    auto& r = **reader;
    EXPECT_EQ(*r.size(), whole.size());

    // The fixed seed repeats the same offsets in each run, so a failure can be reproduced.
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        // Offsets run up to 9 bytes past the end, so seeking beyond the data is tried too. A read
        // of up to 3000 bytes can touch four pieces: 3000 bytes from 1500 end inside the fifth.
        uint64_t off = rng() % (whole.size() + 10);
        size_t want = 1 + rng() % 3000;
        ASSERT_EQ(*r.seek(int64_t(off), codecs::io::Whence::Start), off);
        std::vector<uint8_t> got(want);
        auto n = codecs::io::read_full(r, got);
        ASSERT_TRUE(n);
        // Past the end nothing is expected; near it, only what is left. At 25,000 a request for
        // 3000 gives 500.
        size_t expect = off >= whole.size() ? 0 : std::min<size_t>(want, whole.size() - off);
        ASSERT_EQ(*n, expect);
        // The inner min keeps the iterator within the data when the offset lies past the end and n
        // is 0.
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(*n), whole.begin() + ptrdiff_t(std::min<uint64_t>(off, whole.size()))));
    }

    // One read never crosses a member boundary.
    ASSERT_TRUE(r.seek(1990, codecs::io::Whence::Start));
    std::vector<uint8_t> buf(100);
    // From 1990 only 10 bytes remain in the second piece, so the read stops there although 100
    // were asked for. Callers that need a full buffer use read_full, as the loop above does.
    EXPECT_EQ(*r.read(buf), 10u);
    EXPECT_EQ(*r.position(), 2000u);

    // Seeking before the start fails and leaves the position alone; the end reads as 0 bytes.
    auto before = r.seek(-1, codecs::io::Whence::Start);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind(), codecs::io::IoKind::InvalidInput);
    EXPECT_EQ(before.error().display(), "seek before start");
    // One byte too far: 2001 back from position 2000 would be -1.
    EXPECT_FALSE(r.seek(-2001, codecs::io::Whence::Current));
    EXPECT_EQ(*r.position(), 2000u);
    EXPECT_EQ(*r.seek(-100, codecs::io::Whence::End), whole.size() - 100);
    EXPECT_EQ(*r.seek(0, codecs::io::Whence::End), whole.size());
    EXPECT_EQ(*r.read(buf), 0u);
    // Seeking past the end is allowed, unlike seeking before the start; reads there just return 0.
    EXPECT_EQ(*r.seek(50, codecs::io::Whence::End), whole.size() + 50);
    EXPECT_EQ(*r.read(buf), 0u);
}

TEST(VolumeReader, MembersThatChangeAfterOpening) {
    testkit::TempDir dir;
    touch(dir / "v.001", std::string(1000, 'a'));
    touch(dir / "v.002", std::string(1000, 'b'));
    touch(dir / "v.003", std::string(1000, 'c'));
    auto set = find_members(dir / "v.001");
    ASSERT_TRUE(set);
    auto source = ArchiveSource::from_volume_set(dir / "v.001", set);
    auto reader = source.open_reader();
    ASSERT_TRUE(reader);

    // A member cut short after opening ends the stream with an error, not silently.
    fs::resize_file(dir / "v.002", 400);
    // Offset 1500 is byte 500 of v.002, which now has only 400. Returning 0 would look like the
    // normal end, and going on to v.003 would shift the data after it.
    ASSERT_TRUE((*reader)->seek(1500, codecs::io::Whence::Start));
    std::vector<uint8_t> buf(10);
    auto short_read = (*reader)->read(buf);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().kind(), codecs::io::IoKind::UnexpectedEof);

    // The packed size of a set with a vanished member counts the rest.
    fs::remove(dir / "v.003");
    // The size is taken from the disk anew: 1000 for v.001, 400 for the shortened v.002 and
    // nothing for the removed v.003.
    EXPECT_EQ(source.size(), 1400u);
    // Opening fails on the missing member.
    auto reopened = source.open_reader();
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().kind(), codecs::io::IoKind::NotFound);
}

TEST(StorageReader, PartsThenSavedTail) {
    testkit::TempDir dir;
    touch(dir / "p0", "0123456789");
    touch(dir / "p1", "abcdefghij");
    auto handle = std::make_shared<StorageHandle>();
    // Each part is paired with its start in the joined stream, so p1 begins at 10, right after the
    // 10 bytes of p0.
    handle->parts = {{dir / "p0", 0}, {dir / "p1", 10}};
    handle->tail_start = 16;  // p1 beyond 6 bytes has been replaced by the saved tail
    handle->tail = {'T', 'A', 'I', 'L'};
    auto source = ArchiveSource::storage(handle);
    // The tail starts at 16 and has 4 bytes, so the stream ends at 20; the last 4 bytes of p1 are
    // not counted.
    EXPECT_EQ(source.size(), 20u);
    EXPECT_EQ(source.path(), dir / "p0");

    auto reader = source.open_reader();
    ASSERT_TRUE(reader);
    auto& r = **reader;
    std::vector<uint8_t> all(64);
    auto n = codecs::io::read_full(r, all);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(all.begin(), all.begin() + ptrdiff_t(*n)), "0123456789abcdefTAIL");

    // Reads stop at part boundaries.
    ASSERT_TRUE(r.seek(8, codecs::io::Whence::Start));
    std::vector<uint8_t> buf(100);
    // From offset 8 the reads give the last 2 bytes of p0, the 6 bytes of p1 before the tail, the
    // 4 of the tail, and then the end.
    EXPECT_EQ(*r.read(buf), 2u);
    EXPECT_EQ(*r.read(buf), 6u);
    EXPECT_EQ(*r.read(buf), 4u);
    EXPECT_EQ(*r.read(buf), 0u);

    EXPECT_EQ(*r.seek(-4, codecs::io::Whence::End), 16u);
    // 17 back from 16 would be -1, so the seek fails and the position stays at 16.
    auto neg = r.seek(-17, codecs::io::Whence::Current);
    ASSERT_FALSE(neg);
    EXPECT_EQ(neg.error().kind(), codecs::io::IoKind::InvalidInput);
    EXPECT_EQ(*r.position(), 16u);

    // A part cut away before it was opened reads as zeros up to its end; the next reader starts afresh.
    fs::remove(dir / "p0");
    // Opening succeeds although p0 is gone, whereas the volume reader refuses a missing member.
    auto fresh = source.open_reader();
    ASSERT_TRUE(fresh);
    // The zeros fill the 10 bytes up to the start of p1, so later offsets keep their place: the
    // read at 10 still finds the 6 bytes of p1.
    EXPECT_EQ(*(*fresh)->read(buf), 10u);
    EXPECT_EQ(buf[0], 0);
    ASSERT_TRUE((*fresh)->seek(10, codecs::io::Whence::Start));
    EXPECT_EQ(*(*fresh)->read(buf), 6u);
}
