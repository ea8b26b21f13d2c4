// The sink driven by a fake reader: selection, folders and their times, permissions, links, decoding
// failures, test runs, and the copy loop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "arkiv/backend/common/password.hpp"
#include "harness.hpp"
#include "testkit.hpp"

using namespace arkiv;
using namespace arkiv::backend::common;
using namespace sinktest;
namespace fs = std::filesystem;

namespace {

// Runs the sink on entries from a fake reader and checks the files, times, modes, links and
// summaries it leaves, then tests the selection, copy and password helpers on their own. A typical
// sink test builds numbered entries, lets drive pass them to an Extraction, calls finish, and
// compares the summary with the disk. A fake entry can carry a failure text, which stands for a
// decoding error and reaches the sink when that entry is completed. File state is read with lstat,
// so a symbolic link is examined itself and not through its target.
struct stat lstat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Keeps the nanoseconds, so that a restored time can be compared for exact equality with the
// entry's Timestamp.
Timestamp mtime_of(const fs::path& p) {
    auto st = lstat_of(p);
    return {int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
}

// Stores the values passed to set_done in the order they arrive, which lets a test check both the
// step size and the running total. The vector has no lock, so it suits a copy on a single thread.
class RecordingProgress final : public Progress {
public:
    void set_total(uint64_t) override {}
    void set_done(uint64_t bytes) override { done.push_back(bytes); }
    void set_entry(std::string_view) override {}
    std::vector<uint64_t> done;
};

}  // namespace

TEST(ExpandSelection, FoldersTakeWhatIsStoredUnderThem) {
    std::vector<Entry> list;
    for (auto [name, kind] : std::vector<std::pair<std::string, EntryKind>>{
             {"docs//", EntryKind::Folder}, {"docs/a", EntryKind::File}, {"docs/sub/b", EntryKind::File},
             {"docsX", EntryKind::File}, {"other", EntryKind::File}, {"docs", EntryKind::File}}) {
        Entry e;
        e.name = name;
        e.kind = kind;
        list.push_back(e);
    }
    struct Case {
        std::optional<std::vector<uint32_t>> selection;
        std::vector<bool> wanted;
    };
    // The numbers are positions in the list, in any order; 99 lies outside it and is ignored, and
    // a repeated 5 does no harm. Choosing folder 0 brings in docs/a and docs/sub/b although its
    // stored name ends in two slashes, but not docsX, nor the file called docs. No selection at
    // all means everything, while an empty one means nothing.
    const Case cases[] = {
        {std::nullopt, {true, true, true, true, true, true}},
        {std::vector<uint32_t>{4, 0, 99, 1}, {true, true, true, false, true, false}},
        {std::vector<uint32_t>{5, 5}, {false, false, false, false, false, true}},  // a file named like the folder
        {std::vector<uint32_t>{}, {false, false, false, false, false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_selection(c.selection, list), c.wanted);
}

TEST(Sink, FolderTimesAreRestoredLastDeepestFirst) {
    for (bool restore : {true, false}) {
        testkit::TempDir tmp;
        auto req = request_into(tmp.path());
        req.restore_times = restore;
        auto ctx = OpContext::create();
        auto run = Extraction::create(req, ctx, 0);
        // Both folders come before their contents, so creating f and g changes the modification
        // times of a/b and a. A time set as soon as the folder was made would be lost again.
        auto top = folder("a/"), mid = folder("a/b"), f = file("a/b/f", "data"), g = file("a/g", "g");
        top.entry.modified = Timestamp{1'000'000'000, 1};
        mid.entry.modified = Timestamp{1'100'000'000, 2};
        f.entry.modified = Timestamp{1'200'000'000, 3};
        ASSERT_TRUE(drive(run, numbered({top, mid, f, g})));
        auto s = run.finish();
        EXPECT_EQ(s.folders, 2u);
        EXPECT_EQ(s.files, 2u);
        // The four bytes of "data" plus the one of "g"; folders add none.
        EXPECT_EQ(s.bytes, 5u);
        if (restore) {
            EXPECT_EQ(mtime_of(tmp / "a"), *top.entry.modified);
            EXPECT_EQ(mtime_of(tmp / "a" / "b"), *mid.entry.modified);
            EXPECT_EQ(mtime_of(tmp / "a" / "b" / "f"), *f.entry.modified);
        } else {
            // The threshold lies above the archived times, which reach 1'200'000'000 at most, and
            // below the current clock, so passing it shows that the archived time was not applied.
            EXPECT_GT(mtime_of(tmp / "a").seconds, 1'500'000'000);
            EXPECT_GT(mtime_of(tmp / "a" / "b" / "f").seconds, 1'500'000'000);
        }
    }
}

TEST(Sink, PermissionsComeFromTheUnixModeOnly) {
    struct Case {
        std::optional<uint32_t> unix_mode;
        uint8_t flags;
        bool restore;
        mode_t expected;  // permission bits afterwards; 0 means as created
    };
    // Only the low nine bits count: 0104755 masked with 0777 gives 0755. An expected value of 0 is
    // a marker, not a mode, and stands for the cases where the sink must leave the permissions it
    // created the file with.
    const Case cases[] = {
        {0100640, 0, true, 0640},
        {0104755, 0, true, 0755},         // setuid is never applied
        {0107777, 0, true, 0777},         // nor setgid or sticky
        {0100640, ENTRY_ENCRYPTED, true, 0640},  // the encrypted flag has nothing to do with it
        {0100000, 0, true, 0},            // no permission bits: left as created
        {std::nullopt, ENTRY_ENCRYPTED, true, 0},
        {0100600, 0, false, 0},
        {0100444, 0, true, 0444},  // read-only from its creation, and still written
        {0100644, 0, true, 0644},
    };
    // The bits are exact whatever the umask takes away from a new file.
    const mode_t saved_mask = ::umask(022);
    // Creation alone cannot give exact bits: under umask 077 a file asked for as 0777 starts as
    // 0700. The umask belongs to the whole process, so the earlier one is saved before the loops
    // and put back after them.
    for (mode_t mask : {022, 077, 0})
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        ::umask(mask);
        testkit::TempDir tmp;
        auto req = request_into(tmp.path());
        req.restore_attributes = c.restore;
        auto ctx = OpContext::create();
        auto run = Extraction::create(req, ctx, 0);
        auto f = file("f", "x");
        f.entry.unix_mode = c.unix_mode;
        f.entry.flags = c.flags;
        // The file plain is written in the same run under the same umask, and its mode is the
        // reference for the cases that expect permissions as created.
        ASSERT_TRUE(drive(run, numbered({f, file("plain", "y")})));
        mode_t created = lstat_of(tmp / "plain").st_mode & 07777;
        EXPECT_EQ(lstat_of(tmp / "f").st_mode & 07777, c.expected ? c.expected : created)
            << std::oct << c.unix_mode.value_or(0);
        EXPECT_EQ(slurp(tmp / "f"), "x");
    }
    ::umask(saved_mask);
}

TEST(Sink, LinksWithAndWithoutTargets) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    // This link has no declared target, so its target would come from the entry's data. The data
    // does arrive, but decoding fails, and a target that may be damaged must not become a link.
    auto failed = soft_link("broken", std::nullopt, "target-b");
    failed.failure = "CRC mismatch in broken";
    // The file t has to come first, because h2 is a hard link and needs an existing file to point
    // at. No entry creates the folder dir, so the sink has to make it before placing dir/s.
    ASSERT_TRUE(drive(run, numbered({file("t", "t"), hard_link("h", std::nullopt), soft_link("fromdata", std::nullopt, "t"),
                                     failed, hard_link("h2", "t"), soft_link("dir/s", "../t")})));
    auto s = run.finish();
    // symlink_status looks at the link itself. A plain exists would also be false for a dangling
    // link, and would hide one that had been created by mistake.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "h")));
    EXPECT_EQ(fs::read_symlink(tmp / "fromdata"), "t");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "broken")));
    EXPECT_EQ(fs::read_symlink(tmp / "dir" / "s"), "../t");
    // Equal inode numbers prove a real hard link; a copy of t would have its own.
    EXPECT_EQ(lstat_of(tmp / "h2").st_ino, lstat_of(tmp / "t").st_ino);
    EXPECT_EQ(s.files, 4u);  // t, fromdata, h2, dir/s
    ASSERT_EQ(s.failures.size(), 2u);
    EXPECT_EQ(s.failures[0].entry, "h");
    EXPECT_EQ(s.failures[0].message, "link without a target");
    EXPECT_EQ(s.failures[1].message, "CRC mismatch in broken");
}

TEST(Sink, HardLinkToATargetNotExtractedThereRecordsTheSystemError) {
    testkit::TempDir tmp;
    auto req = request_into(tmp.path());
    req.path_mode = ExtractPathMode::flatten();
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    // Flattening writes d/t as t, but the link still refers to d/t, which does not exist under the
    // destination. The system error becomes a failure of that entry, and drive still succeeds.
    ASSERT_TRUE(drive(run, numbered({file("d/t", "t"), hard_link("d/h", "d/t")})));
    auto s = run.finish();
    ASSERT_EQ(s.failures.size(), 1u);
    EXPECT_EQ(s.failures[0].message, codecs::io::IoError::from_errno(ENOENT).display());
}

TEST(Sink, SymlinkTargetFromDataIsCapped) {
    // The bytes are gathered in memory as a link target, so the path given here does not have to
    // exist.
    auto out = EntryOutput::link_target_output("/nowhere", ProgressHandles::from(OpContext::create()));
    std::string chunk(40000, 'a');
    // After one chunk 40000 bytes are held, still under 65536, so the second is taken whole and
    // makes 80000. The third is dropped, yet its write reports success, so the reader can carry on
    // through the entry's data.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(out.write({reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}));
    EXPECT_EQ(out.link_target_bytes().size(), 80000u);  // the chunk that crossed 64 KiB is kept, no more
}

TEST(Sink, FailedFilesAreRemovedUnlessKeptBroken) {
    for (bool keep : {false, true}) {
        testkit::TempDir tmp;
        auto req = request_into(tmp.path());
        req.keep_broken = keep;
        auto ctx = OpContext::create();
        auto run = Extraction::create(req, ctx, 0);
        auto bad = file("bad", "partial");
        bad.failure = "archive is corrupt: bad block";
        // keep_broken decides only whether the damaged file stays on disk. Either way it is
        // recorded as a failure, is left out of the file count, and does not stop good from being
        // extracted.
        ASSERT_TRUE(drive(run, numbered({bad, file("good", "ok")})));
        auto s = run.finish();
        EXPECT_EQ(fs::exists(tmp / "bad"), keep);
        EXPECT_EQ(s.files, 1u);
        ASSERT_EQ(s.failures.size(), 1u);
        EXPECT_EQ(s.failures[0].entry, "bad");
        EXPECT_EQ(s.failures[0].message, "archive is corrupt: bad block");
    }
}

TEST(Sink, TestRunCountsWithoutWriting) {
    testkit::TempDir tmp;
    auto ctx = OpContext::create();
    auto run = Extraction::create_test(ctx);
    auto bad = file("bad", "xyz");
    bad.failure = "CRC mismatch in bad";
    // Selecting 0, 2 and 3 leaves out index 1, but d/a still runs because its folder is selected.
    // The folder itself is not counted, and the three bytes of the failed entry are missing from
    // the total, which leaves 2 entries and 5 bytes.
    ASSERT_TRUE(drive(run, numbered({folder("d"), file("d/a", "12345"), bad, soft_link("l", "d/a")}), std::vector<uint32_t>{0, 2, 3}));
    // A failure can also be recorded directly, without an entry passing through the sink; it joins
    // the same list, after the one from drive.
    run.record_failure("refused", "wrong password");
    auto t = run.test_summary();
    EXPECT_EQ(t.entries, 2u);  // d/a (under the selected folder) and the link
    EXPECT_EQ(t.bytes, 5u);
    ASSERT_EQ(t.failures.size(), 2u);
    EXPECT_EQ(t.failures[0].message, "CRC mismatch in bad");
    EXPECT_EQ(t.failures[1].entry, "refused");
    // A test run reports through test_summary; the extraction summary stays empty even though two
    // failures were recorded.
    auto s = run.finish();
    EXPECT_TRUE(s.failures.empty());
    EXPECT_EQ(s.files, 0u);
}

TEST(Copy, StepsReportProgressAndRetryInterruptedReads) {
    class Scripted final : public codecs::io::Reader {
    public:
        codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
            // The first call fails as interrupted without giving any data, so copy must read again
            // instead of returning the error or taking it for the end.
            if (step++ == 0) return codecs::io::io_fail(codecs::io::IoKind::Interrupted, "interrupted");
            size_t n = std::min(out.size(), left);
            std::fill_n(out.begin(), n, uint8_t(7));
            left -= n;
            return n;
        }
        // One and a half MiB, enough to need one full step of 1048576 bytes and a shorter second
        // one.
        size_t left = 3 * 1048576 / 2;
        int step = 0;
    };
    auto progress = std::make_shared<RecordingProgress>();
    auto ctx = OpContext::create();
    ctx.progress = progress;
    Scripted reader;
    codecs::io::CountingWriter sink;
    // Starting at 100 shows that copy adds to the caller's total and reports that total, not the
    // bytes of this call alone: progress sees 100 + 1048576 and then 100 + 1572864.
    uint64_t running = 100;
    auto n = copy(reader, sink, ctx, running);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, 3u * 1048576 / 2);
    EXPECT_EQ(running, 100 + *n);
    EXPECT_EQ(progress->done, (std::vector<uint64_t>{100 + 1048576, 100 + *n}));

    codecs::io::MemoryReader empty({});
    progress->done.clear();
    // An empty source returns 0 and reports no progress at all.
    EXPECT_EQ(copy(empty, sink, ctx, running), 0u);
    EXPECT_TRUE(progress->done.empty());

    // A fresh reader with data left, so the error below comes from the cancellation and not from
    // an exhausted source.
    Scripted more;
    ctx.control->cancel();
    auto cancelled = copy(more, sink, ctx, running);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().tag(), Error::Tag::Cancelled);
}

TEST(PasswordSupply, CountsAttemptsAndStopsAfterTwenty) {
    class Counting final : public Prompter {
    public:
        std::optional<Password> password(const PasswordRequest& r) override {
            seen.push_back(r.attempt);
            // The attempt number is part of the answer, so the tests can tell which password is
            // current. This prompter never declines, so the loops below end only because ask
            // itself stops.
            return Password("pw" + std::to_string(r.attempt));
        }
        OverwriteChoice overwrite(const OverwriteRequest&) override { return OverwriteChoice::Skip; }
        std::vector<uint32_t> seen;
    };
    auto prompter = std::make_shared<Counting>();
    auto ctx = OpContext::create();
    ctx.prompter = prompter;
    PasswordSupply fresh(ctx, "a.zip", std::nullopt);
    int answered = 0;
    while (fresh.ask("e")) ++answered;
    // With no password to begin with, the attempts run from 0 to 20, which makes 21 questions. The
    // refused ask after them keeps pw20 as the current password, and since passwords were tried,
    // giving up reports a wrong password, not a missing one.
    EXPECT_EQ(answered, 21);
    EXPECT_EQ(prompter->seen.back(), 20u);
    EXPECT_EQ(fresh.current()->view(), "pw20");
    EXPECT_EQ(fresh.give_up().tag(), Error::Tag::WrongPassword);

    // A remembered password is the first one tried, so the questions start at 1.
    prompter->seen.clear();
    PasswordSupply remembered(ctx, "a.zip", Password("kept"));
    EXPECT_EQ(remembered.current()->view(), "kept");
    while (remembered.ask()) {}
    EXPECT_EQ(prompter->seen.size(), 20u);
    EXPECT_EQ(prompter->seen.front(), 1u);
}

TEST(PasswordSupply, UnansweredOrUnaskableQuestionsLeaveTheStateAlone) {
    auto ctx = OpContext::create();  // a prompter that never answers
    PasswordSupply declined(ctx, "a.zip", std::nullopt);
    EXPECT_FALSE(declined.ask());
    EXPECT_EQ(declined.attempt(), 0u);
    // No password was ever supplied, so giving up says that one is required.
    EXPECT_EQ(declined.give_up().tag(), Error::Tag::PasswordRequired);

    // With no prompter at all, ask must return false instead of calling through the null pointer,
    // and the remembered password must survive the attempt.
    ctx.prompter = nullptr;
    PasswordSupply unaskable(ctx, "a.zip", Password("kept"));
    EXPECT_FALSE(unaskable.ask());
    EXPECT_EQ(unaskable.take()->view(), "kept");
    // take hands the password over and leaves none behind, so current is empty afterwards.
    EXPECT_FALSE(unaskable.current());
}
