// The storage that locks and cuts an archive's parts, and the reader over what is left.
#include <gtest/gtest.h>

#include <filesystem>

#include "arkiv/shrink/storage.hpp"
#include "testkit.hpp"

namespace {
namespace fs = std::filesystem;
using arkiv::shrink::storage::Storage;
using arkiv::shrink::storage::StorageReader;

void make(const fs::path& p, size_t n, char fill) { testkit::write_file(p, std::string(n, fill)); }

TEST(ShrinkStorage, CutsFromTheEndAcrossParts) {
    testkit::TempDir d;
    make(d / "p0", 100, 'a');
    make(d / "p1", 100, 'b');  // p2 (recorded 100 bytes) was removed by an earlier run
    // The parts form one range of offsets: p0 is 0 to 100, p1 100 to 200, p2 200 to 300. The
    // recorded lengths set these bounds, so a missing p2 does not shift anything.
    auto s = Storage::open({d / "p0", d / "p1", d / "p2"}, {100, 100, 100});
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_TRUE(s->part_open(1));
    EXPECT_FALSE(s->part_open(2));

    ASSERT_TRUE(s->truncate(150));  // inside p1; p2's absence is no error
    EXPECT_EQ(fs::file_size(d / "p1"), 50u);
    // Offset 180 would leave p1 with 80 bytes, but it has only 50. Passing 80 on to the system
    // would pad the file with zeros.
    ASSERT_TRUE(s->truncate(180));  // never lengthened
    EXPECT_EQ(fs::file_size(d / "p1"), 50u);
    // Bytes 0 to 149 are still there, 100 in p0 and 50 in p1. Byte 150 is gone, so asking for one
    // more fails.
    EXPECT_TRUE(s->holds_below(150));
    EXPECT_FALSE(s->holds_below(151));

    ASSERT_TRUE(s->truncate(100));  // exactly at p1's start: p1 goes, p0 keeps every byte
    EXPECT_FALSE(fs::exists(d / "p1"));
    EXPECT_EQ(fs::file_size(d / "p0"), 100u);

    ASSERT_TRUE(s->truncate(0));
    EXPECT_FALSE(fs::exists(d / "p0"));
}

TEST(ShrinkStorage, LockedWhileOpen) {
    testkit::TempDir d;
    make(d / "x.zip", 10, 'z');
    auto first = Storage::open({d / "x.zip"}, {10});
    ASSERT_TRUE(first);
    // With -n the flock tool gives up at once instead of waiting, so a non-zero exit means that
    // another process sees the lock.
    EXPECT_NE(testkit::run("flock -n " + testkit::sh_quote((d / "x.zip").string()) + " true").exit_code, 0);
    // A second open in the same process is refused as well, with an error that names the file.
    auto second = Storage::open({d / "x.zip"}, {10});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), (d / "x.zip").string() + " is in use by another program");
    // Closing must release the lock at once, while the object itself is still in scope.
    first->close();
    EXPECT_EQ(testkit::run("flock -n " + testkit::sh_quote((d / "x.zip").string()) + " true").exit_code, 0);
}

TEST(ShrinkStorage, ReplacedFileIsNeverCutOrRemoved) {
    testkit::TempDir d;
    make(d / "p0", 100, 'a');
    make(d / "p1", 100, 'b');
    auto s = Storage::open({d / "p0", d / "p1"}, {100, 100});
    ASSERT_TRUE(s);
    // Another program puts a different file under the second part's name.
    fs::remove(d / "p1");
    make(d / "p1", 100, 'c');
    // A cut at 50 would remove p1 and shorten p0. The replaced p1 has the right name and length,
    // so neither is enough to recognise it, and the refusal has to come before p0 is touched.
    auto r = s->truncate(50);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "archive file was replaced");
    EXPECT_EQ(fs::file_size(d / "p1"), 100u);
    EXPECT_EQ(fs::file_size(d / "p0"), 100u);
}

// Does a single read and returns just what it delivered. Callers ask for more than there is, so
// the length of the result shows where one read stops.
std::string read_at(StorageReader& r, uint64_t at, size_t n) {
    std::vector<uint8_t> buf(n);
    EXPECT_TRUE(r.seek(int64_t(at), codecs::io::Whence::Start));
    auto got = r.read(buf);
    EXPECT_TRUE(got);
    return std::string(buf.begin(), buf.begin() + ptrdiff_t(got ? *got : 0));
}

TEST(ShrinkStorage, ReaderServesPartsThenSavedIndexAndZerosForCutBytes) {
    testkit::TempDir d;
    make(d / "p0", 100, 'a');
    make(d / "p1", 50, 'b');
    auto h = std::make_shared<arkiv::StorageHandle>();
    // Each part is listed with the offset at which it begins. p1 covers 100 to 150, but the saved
    // tail takes over from 120, so its last 30 bytes must not be served.
    h->parts = {{d / "p0", 0}, {d / "p1", 100}};
    h->tail_start = 120;
    h->tail.assign(30, 'T');
    StorageReader r(h);
    // The size is the tail's start plus its length, 120 + 30, not the sum of the files on disk.
    EXPECT_EQ(*r.size(), 150u);
    EXPECT_EQ(read_at(r, 90, 200), std::string(10, 'a'));   // up to the part boundary
    EXPECT_EQ(read_at(r, 100, 200), std::string(20, 'b'));  // up to the saved index
    EXPECT_EQ(read_at(r, 120, 200), std::string(30, 'T'));
    EXPECT_EQ(read_at(r, 150, 200), "");

    // Exactly 40 bytes from 90 take three reads: 10 + 20 + 10.
    ASSERT_TRUE(r.seek(90, codecs::io::Whence::Start));
    std::vector<uint8_t> forty(40);
    ASSERT_TRUE(codecs::io::read_exact(r, forty));
    EXPECT_EQ(std::string(forty.begin(), forty.end()), std::string(10, 'a') + std::string(20, 'b') + std::string(10, 'T'));

    // One byte before the start of the 150 bytes. Seeking past the end, as below, is allowed and
    // the next read simply returns nothing.
    auto bad = r.seek(-151, codecs::io::Whence::End);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), codecs::io::IoKind::InvalidInput);
    EXPECT_EQ(*r.seek(1000, codecs::io::Whence::Start), 1000u);
    EXPECT_EQ(read_at(r, 1000, 10), "");

    fs::remove(d / "p1");
    fs::resize_file(d / "p0", 40);
    // A new reader, so that nothing the first one may have opened before the files changed can
    // affect the result.
    StorageReader fresh(h);
    // p1 is missing, so offsets 110 to 120 read as zeros up to where the saved tail begins.
    EXPECT_EQ(read_at(fresh, 110, 200), std::string(10, '\0'));
    // p0 now ends at 40 but still counts as 100 bytes long, so the read gives zeros from 50 to its
    // old end and not an early end of file.
    EXPECT_EQ(read_at(fresh, 50, 200), std::string(50, '\0'));
}

}  // namespace
