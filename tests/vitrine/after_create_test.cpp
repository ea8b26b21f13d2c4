// The work after a create job: which time the written files get, the newest-file walk and its
// budget, and revealing the first written file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit.hpp"
#include "vitrine/add_dialog/after_create.hpp"
#include "vitrine/settings/profile.hpp"

using namespace vitrine;
using namespace vitrine::add_dialog;
namespace fs = std::filesystem;

namespace {

// Reads the time with lstat, so for a symbolic link it returns the link's own time. Nanoseconds
// are kept, because the tests compare exact timestamps.
arkiv::Timestamp modified(const fs::path& path) {
    struct stat facts {};
    ::lstat(path.c_str(), &facts);
    return {int64_t(facts.st_mtim.tv_sec), uint32_t(facts.st_mtim.tv_nsec)};
}

// The modification time gets 500 ns on top of the seconds while the access time gets 0, so an
// expected value such as {1000, 500} shows that the nanoseconds were carried over and that the
// right one of the two times was read. With `link` set the link itself is stamped; otherwise the
// call follows it to its target.
void set_time(const fs::path& path, int64_t seconds, bool link = false) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 500}};
    ::utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0);
}

// A flat folder "/many" of `count` files named by their times, listed newest first.
class ManyFiles : public FileWalker {
public:
    explicit ManyFiles(uint64_t count) : count_(count) {}
    uint64_t examined = 0;
    // Counts each call, then answers from the path alone: "/many" is a folder without a time, and
    // "/many/42" is a file whose time is 42 seconds.
    std::optional<Examined> examine(const fs::path& path) override {
        ++examined;
        if (path == "/many") return Examined{true, {}};
        return Examined{false, {std::stoll(path.filename().string()), 0}};
    }
    std::optional<std::vector<fs::path>> list(const fs::path&) override {
        std::vector<fs::path> entries;
        // For a count of 3 this lists 3, 2, 1, so the last entry is the oldest file.
        for (uint64_t i = 0; i < count_; ++i) entries.push_back("/many/" + std::to_string(count_ - i));
        return entries;
    }

private:
    uint64_t count_;
};

}  // namespace

TEST(AfterCreate, ArchiveTimeAndReveal) {
    testkit::TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    testkit::write_file(dir / "src" / "old.txt", "o");
    testkit::write_file(dir / "src" / "sub" / "newer.txt", "n");
    testkit::write_file(dir / "target.txt", "t");
    set_time(dir / "src" / "old.txt", 1000);
    set_time(dir / "src" / "sub" / "newer.txt", 2000);
    // The target lies outside "src" and is newer than everything in it. If the walk followed the
    // link, the newest time would be 9000 and not the link's 3000.
    set_time(dir / "target.txt", 9000);
    // A link's own time counts, not its target's.
    fs::create_symlink(dir / "target.txt", dir / "src" / "link");
    set_time(dir / "src" / "link", 3000, true);
    testkit::write_file(dir / "out.zip", "z");
    testkit::write_file(dir / "vol.7z.001", "1");
    testkit::write_file(dir / "vol.7z.002", "2");
    // Taken before any worker runs, as the value for the cases where the archive must keep its
    // time.
    const auto written_at = modified(dir / "out.zip");

    std::vector<fs::path> revealed;
    AfterCreateHooks hooks{&system_walker(), [&](const fs::path& p) { revealed.push_back(p); }};
    struct Case {
        const char* name;
        settings::ArchiveTime time;
        std::optional<arkiv::Timestamp> previous;
        std::vector<fs::path> written;
        std::optional<arkiv::Timestamp> expected;  // none: the time it was written
    } cases[] = {
        {"current", settings::ArchiveTime::Current, arkiv::Timestamp{500, 0}, {}, std::nullopt},
        {"original without a previous file", settings::ArchiveTime::Original, std::nullopt, {}, std::nullopt},
        {"original", settings::ArchiveTime::Original, arkiv::Timestamp{700, 9}, {}, arkiv::Timestamp{700, 9}},
        {"newest file, a link counting",
         settings::ArchiveTime::LatestFile,
         std::nullopt,
         {},
         arkiv::Timestamp{3000, 500}},
    };
    for (const Case& c : cases) {
        // All cases share one out.zip, so its time is put back first; otherwise a case that should
        // change nothing would see the time left by the case before it. UTIME_OMIT leaves the
        // access time alone.
        struct timespec back[2] = {{0, UTIME_OMIT}, {written_at.seconds, long(written_at.nanoseconds)}};
        ::utimensat(AT_FDCWD, (dir / "out.zip").c_str(), back, 0);
        // `when_done` and `written` stay at their defaults here, which is why nothing may have
        // been revealed after the loop.
        jobs::AfterCreate record{.output = dir / "out.zip",
                                 .sources = {dir / "src"},
                                 .previous_time = c.previous,
                                 .archive_time = uint8_t(c.time)};
        after_create_worker(record, hooks);
        EXPECT_EQ(modified(dir / "out.zip"), c.expected.value_or(written_at)) << c.name;
    }
    EXPECT_TRUE(revealed.empty());

    // Every volume gets the time, the first one is revealed.
    jobs::AfterCreate volumes{.output = dir / "vol.7z",
                              .sources = {dir / "src" / "old.txt"},
                              .written = {dir / "vol.7z.001", dir / "vol.7z.002"},
                              .archive_time = uint8_t(settings::ArchiveTime::LatestFile),
                              .when_done = uint8_t(settings::WhenDone::OpenFolder)};
    after_create_worker(volumes, hooks);
    // The only source is old.txt, so its time of 1000 s and 500 ns is the newest one found,
    // although "src" holds newer files.
    EXPECT_EQ(modified(dir / "vol.7z.001"), (arkiv::Timestamp{1000, 500}));
    EXPECT_EQ(modified(dir / "vol.7z.002"), (arkiv::Timestamp{1000, 500}));
    EXPECT_EQ(revealed, (std::vector<fs::path>{dir / "vol.7z.001"}));
    EXPECT_FALSE(fs::exists(dir / "vol.7z"));  // nothing is created
}

TEST(AfterCreate, TheNewestFileWalkStopsAtItsBudget) {
    ManyFiles walker(250'000);
    // The folder is the first path taken; files 1 .. 199,998 follow it (the last listed first), and
    // the newer ones are never looked at.
    EXPECT_EQ(latest_time({"/many"}, walker), (arkiv::Timestamp{199'998, 0}));
    // One folder and 199,998 files make 199,999 examined paths, one less than the budget.
    EXPECT_EQ(walker.examined, LATEST_FILE_BUDGET - 1);
    ManyFiles none(0);
    // An empty folder yields no time at all: the folder itself does not count as a file.
    EXPECT_FALSE(latest_time({"/many"}, none));
}
