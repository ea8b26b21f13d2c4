/*
 * Checks how an archive under creation is staged, committed or thrown away, both as one file and
 * as numbered volumes. Bytes go through the staged writer, the writer is dropped, and commit()
 * then consumes the output and returns the final paths and the total size. Some tests drive these
 * steps by hand; others run them through write_staged. After a failure the tests list the folder
 * to see that nothing of the job stayed and that files present before kept their contents.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <numeric>

#include "arkiv/backend/common/volume_writer.hpp"
#include "arkiv/create/staged.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

using namespace arkiv;
using create_test::names_in;
using create_test::write_staged;
namespace fs = std::filesystem;

namespace {

// Counts up from 1, so positions can be read off the values: byte i holds i + 1. It would wrap to
// 0 after 255, but the tests stay at 50 bytes or fewer, which keeps each value distinct.
std::vector<uint8_t> ascending_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(1));
    return v;
}

// Needs from + n <= v.size(), as nothing is checked here. slice(bytes, 20, 5) gives the values 21
// to 25 of an ascending vector.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return {v.begin() + ptrdiff_t(from), v.begin() + ptrdiff_t(from + n)};
}

// Restores the working folder when a test changed it.
struct InFolder {
    // The old folder is read in the initializer, before the body changes it; the destructor relies
    // on that order.
    explicit InFolder(const fs::path& p) : saved(fs::current_path()) { fs::current_path(p); }
    ~InFolder() { fs::current_path(saved); }
    fs::path saved;
};

}  // namespace

TEST(StagedOutput, SingleFileIsStagedBesideAndRenamed) {
    testkit::TempDir dir;
    // Declared after dir, so it is destroyed first and the process has left the folder by the time
    // dir goes.
    InFolder here(dir.path());
    auto staged = create::StagedOutput::create("out.zip", std::nullopt);
    ASSERT_TRUE(staged) << staged.error().display();
    auto* temporary = staged->output.temporary();
    ASSERT_NE(temporary, nullptr);
    const std::string name = temporary->path().filename().string();
    // A bare file name has no parent path, so the staging file has to land in "." for the rename
    // to stay within one folder.
    EXPECT_EQ(temporary->path().parent_path(), fs::path("."));
    // Four characters of ".tmp" and six letters or digits.
    EXPECT_EQ(name.size(), 10u);
    EXPECT_TRUE(name.starts_with(".tmp"));
    EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isalnum(uint8_t(c)); }));
    ASSERT_TRUE(staged->writer->write(ascending_bytes(5)));
    // The writer is dropped before commit() takes the output as an rvalue; the other hand-driven
    // test keeps the same order.
    staged->writer.reset();
    auto committed = std::move(staged->output).commit();
    ASSERT_TRUE(committed) << committed.error().display();
    EXPECT_EQ(committed->size, 5u);
    EXPECT_EQ(committed->paths, std::vector<fs::path>{"out.zip"});
    EXPECT_EQ(names_in("."), std::vector<std::string>{"out.zip"});
    struct stat st {};
    ASSERT_EQ(::stat("out.zip", &st), 0);
    // The mask removes the file type bits, leaving permissions for the owner alone on the
    // committed file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StagedOutput, ReplacesAnExistingDestinationOnlyAtCommit) {
    testkit::TempDir dir;
    const auto dest = dir / "a.zip";
    testkit::write_file(dest, std::string("old archive"));
    const auto bytes = ascending_bytes(40);

    auto failed = write_staged(dest, std::nullopt, bytes, 7, 20);
    EXPECT_EQ(failed.error().tag(), Error::Tag::Cancelled);
    // One name in the listing shows two things: the destination is still there and the staging
    // file is gone.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.zip"});
    const std::string old = "old archive";
    EXPECT_EQ(testkit::read_file(dest), std::vector<uint8_t>(old.begin(), old.end()));

    auto done = write_staged(dest, uint64_t(0), bytes);  // a volume size of 0 is one file
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(testkit::read_file(dest), bytes);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.zip"});
}

TEST(StagedOutput, RenameFailureDeletesTheStagingFile) {
    testkit::TempDir dir;
    fs::create_directories(dir / "a.zip" / "inside");  // a folder that is not empty cannot be replaced
    auto result = write_staged(dir / "a.zip", std::nullopt, ascending_bytes(3));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().tag(), Error::Tag::Io);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.zip"});

    auto staged = create::StagedOutput::create(dir / "b.zip", std::nullopt);
    ASSERT_TRUE(staged);
    // Copied out first, because the next statement moves the temporary away and its path is still
    // needed for the last check.
    const fs::path temporary = staged->output.temporary()->path();
    // The explicit length 3 keeps the NUL inside the name; a plain literal would end at "b". Such
    // a name must be refused with InvalidInput, and the staging file is still deleted on that way
    // out.
    auto with_nul = create::persist_staging_file(std::move(*staged->output.temporary()), dir / std::string("b\0c", 3));
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error().io_error().kind(), codecs::io::IoKind::InvalidInput);
    EXPECT_FALSE(fs::exists(temporary));
}

TEST(Volumes, TenByteVolumesOfTwentyFiveBytes) {
    testkit::TempDir dir;
    const auto bytes = ascending_bytes(25);
    // 25 bytes at 10 per volume split into 10, 10 and 5, so the last volume is short and is not
    // padded.
    auto committed = write_staged(dir / "a.zip", uint64_t(10), bytes, 7);
    ASSERT_TRUE(committed) << committed.error().display();
    EXPECT_EQ(committed->size, 25u);
    EXPECT_EQ(committed->paths, (std::vector<fs::path>{dir / "a.zip.001", dir / "a.zip.002", dir / "a.zip.003"}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.zip.001", "a.zip.002", "a.zip.003"}));
    EXPECT_EQ(testkit::read_file(dir / "a.zip.001"), slice(bytes, 0, 10));
    EXPECT_EQ(testkit::read_file(dir / "a.zip.002"), slice(bytes, 10, 10));
    EXPECT_EQ(testkit::read_file(dir / "a.zip.003"), slice(bytes, 20, 5));
}

TEST(Volumes, NamesHaveAtLeastThreeDigits) {
    using backend::common::volume_name;
    EXPECT_EQ(volume_name("d/a.zip", 1), fs::path("d/a.zip.001"));
    EXPECT_EQ(volume_name("d/a.zip", 999), fs::path("d/a.zip.999"));
    // The number is padded to three digits but not cut to them, so volume 1000 simply gets a
    // longer suffix.
    EXPECT_EQ(volume_name("d/a.zip", 1000), fs::path("d/a.zip.1000"));
}

TEST(Volumes, SeekingBackPatchesAnEarlierVolumeInPlace) {
    testkit::TempDir dir;
    auto staged = create::StagedOutput::create(dir / "p.7z", uint64_t(4));
    ASSERT_TRUE(staged);
    auto& w = *staged->writer;
    // Ten bytes in volumes of 4 make three files of 4, 4 and 2 bytes.
    ASSERT_TRUE(w.write(ascending_bytes(10)));
    EXPECT_EQ(staged->output.created()->size(), 3u);
    ASSERT_EQ(w.seek(2, codecs::io::Whence::Start).value(), 2u);
    const std::vector<uint8_t> patch = {0xAA, 0xBB, 0xCC, 0xDD};
    // The patch covers offsets 2 to 5: AA BB end volume 1 and CC DD begin volume 2. Overwriting
    // must add no volume and leave the length at 10.
    ASSERT_TRUE(w.write(patch));  // crosses from volume 1 into volume 2
    EXPECT_EQ(staged->output.created()->size(), 3u);
    EXPECT_EQ(w.length().value(), 10u);
    EXPECT_EQ(w.position().value(), 6u);
    // 6 - 7 is -1, so the seek is refused, and the position has to stay at 6 afterwards.
    auto before = w.seek(-7, codecs::io::Whence::Current);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().display(), "seek before start");
    EXPECT_EQ(w.position().value(), 6u);
    // Counted from the end of the whole set, not of one volume: 10 - 1 = 9.
    EXPECT_EQ(w.seek(-1, codecs::io::Whence::End).value(), 9u);
    staged->writer.reset();
    auto committed = std::move(staged->output).commit();
    ASSERT_TRUE(committed);
    EXPECT_EQ(testkit::read_file(dir / "p.7z.001"), (std::vector<uint8_t>{1, 2, 0xAA, 0xBB}));
    EXPECT_EQ(testkit::read_file(dir / "p.7z.002"), (std::vector<uint8_t>{0xCC, 0xDD, 7, 8}));
    EXPECT_EQ(testkit::read_file(dir / "p.7z.003"), (std::vector<uint8_t>{9, 10}));
}

// Files of the volumes' names that were there before are never written, truncated or deleted.
TEST(Volumes, ExistingFilesOfVolumeNamesSurvive) {
    struct Case {
        const char* existing;  // the name taken before the creation
        const char* failure;
    };
    const Case cases[] = {
        {"x.zip.001", "x.zip.001 already exists"},  // refused before anything is written
        {"x.zip.002", "x.zip.002 already exists"},  // refused before volume 2 is written
        {"x.zip.004", "x.zip.004 already exists"},  // it would join the set when read
    };
    // Three volumes of 10, 10 and 5 bytes, which makes .004 the first name after the set.
    const auto bytes = ascending_bytes(25);
    const auto theirs = testkit::random_bytes(33, 5);
    for (const auto& c : cases) {
        testkit::TempDir dir;
        testkit::write_file(dir / c.existing, theirs);
        auto result = write_staged(dir / "x.zip", uint64_t(10), bytes);
        ASSERT_FALSE(result) << c.existing;
        EXPECT_EQ(result.error().display(), (dir / c.failure).string());
        // In the later cases volumes were already written when the clash was found; they must be
        // gone, with the other file left alone.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.existing});
        EXPECT_EQ(testkit::read_file(dir / c.existing), theirs);
    }
    testkit::TempDir dir;
    testkit::write_file(dir / "x.zip.005", theirs);
    // With .004 free, a reader counting upwards stops before .005, so the leftover does not block
    // the job.
    ASSERT_TRUE(write_staged(dir / "x.zip", uint64_t(10), bytes));  // not next to the last volume
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"x.zip.001", "x.zip.002", "x.zip.003", "x.zip.005"}));
    EXPECT_EQ(testkit::read_file(dir / "x.zip.005"), theirs);
}

TEST(Volumes, FailedJobLeavesNoVolume) {
    testkit::TempDir dir;
    // The full 50 bytes would take five volumes; those created before the failure must be removed,
    // not just the last one.
    auto result = write_staged(dir / "x.zip", uint64_t(10), ascending_bytes(50), 7, 35);
    ASSERT_FALSE(result);
    EXPECT_TRUE(names_in(dir.path()).empty());
}
