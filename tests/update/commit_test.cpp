// How an update ends: on success the new archive replaces the old one with its permissions; on a
// failure, a cancel, a kill just before the rename or a lock held by another program, the archive
// is left byte for byte and no temporary file stays behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cancel_after.hpp"
#include "arkiv/create/create.hpp"
#include "arkiv/create/inputs.hpp"
#include "conveyor/execute.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::Error;
using testkit::run;
using testkit::run_ok;
using update_test::adds;
using update_test::deletes;
using update_test::q;
using update_test::run_update;
using update_test::temporaries;

namespace {

// One archive of the given kind, built from src, beside a new folder whose file it does not hold.
// The bytes kept in before are what the archive is compared with after a failed update.
struct Fixture {
    testkit::TempDir dir;
    fs::path archive;
    std::vector<uint8_t> before;

    explicit Fixture(const std::string& kind) {
        // The sizes matter to the cancel test: with 7 MiB of input in the archive, a cancel after
        // 1 MiB comes while kept entries are still being copied.
        testkit::write_file(dir / "src" / "a.txt", testkit::text_bytes(4 << 20, 1));
        testkit::write_file(dir / "src" / "b.bin", testkit::random_bytes(3 << 20, 2));
        testkit::write_file(dir / "new" / "c.bin", testkit::random_bytes(3 << 20, 3));
        archive = dir / ("t." + kind);
        if (kind == "zip") run_ok("cd " + q(dir / "src") + " && zip -q0r " + q(archive) + " .");
        else if (kind == "rar") make_rar();
        else if (kind == "7z") run_ok("cd " + q(dir / "src") + " && 7zz a -bd -mx1 -ms=off " + q(archive) + " . >/dev/null");
        else run_ok("tar -cf " + q(archive) + " -C " + q(dir / "src") + " .");
        ::chmod(archive.c_str(), 0640);
        before = testkit::read_file(archive);
    }
    // A function of its own because the fatal assertions return from the function they stand in,
    // which a constructor does not allow. A failure here is recorded but does not stop the
    // constructor.
    void make_rar() {
        auto g = arkiv::create::gather_inputs(std::vector<fs::path>{dir / "src" / "a.txt", dir / "src" / "b.bin"});
        ASSERT_TRUE(g);
        arkiv::CreateOptions o;
        o.format = uint8_t(arkiv::Format::Rar);
        o.level = 0;  // what is measured here is the commit, not the compressor
        ASSERT_TRUE(arkiv::create::create_archive(archive, g->items, o, arkiv::OpContext::create()));
    }
    // Temporary files are looked for in the archive's own folder, not in its subfolders.
    void expect_untouched() const {
        EXPECT_EQ(testkit::read_file(archive), before);
        EXPECT_TRUE(temporaries(dir.path()).empty());
    }
};

}  // namespace

// The parameter is the archive kind. It picks the tool that builds the archive, its file extension
// and the suffix of the test's name.
class UpdateEnds : public ::testing::TestWithParam<const char*> {};

TEST_P(UpdateEnds, SuccessKeepsThePermissions) {
    Fixture f(GetParam());
    ASSERT_TRUE(run_update(f.archive, deletes(f.archive, {"a.txt"}, arkiv::OpContext::create())).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(f.archive.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    // A mode of 0640 is neither the usual 0644 of a new file nor the 0600 of a private temporary
    // one, so it must have been carried over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(temporaries(f.dir.path()).empty());
}

TEST_P(UpdateEnds, CancelAndFailureLeaveTheArchive) {
    Fixture f(GetParam());
    // Cancelled in the middle of copying what is kept.
    auto ctx = arkiv::OpContext::create();
    // The progress sink shares the context's control, so it can cancel the very operation that
    // reports to it.
    ctx.progress = std::make_shared<testkit::CancelAfter>(1 << 20, ctx.control);
    auto cancelled = run_update(f.archive, adds({f.dir / "new"}), {}, ctx);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().tag(), Error::Tag::Cancelled);
    f.expect_untouched();
    // A new file that cannot be read fails after the kept entries were written.
    testkit::write_file(f.dir / "unreadable", std::string("x"));
    // The order matters: the file must exist while the inputs are gathered and be gone when the
    // update opens it. Removing it also works when the tests run as root, where permission bits
    // would not prevent the read.
    auto changes = adds({f.dir / "unreadable"});
    fs::remove(f.dir / "unreadable");
    auto failed = run_update(f.archive, std::move(changes));
    ASSERT_FALSE(failed.has_value());
    f.expect_untouched();
}

TEST_P(UpdateEnds, AKillBeforeTheRenameLeavesNothingBehind) {
    Fixture f(GetParam());
    // The update runs in a child process because the fault ends the process it strikes. The exit
    // code tells that end from an update that simply finished.
    auto r = run("ZARNIK_UPDATE_FAULT=before-rename " + q(testkit::built("arkiv-tool")) + " delete " + q(f.archive) +
                 " a.txt");
    EXPECT_EQ(r.exit_code, 77) << r.out << r.err;
    f.expect_untouched();
}

TEST_P(UpdateEnds, AnExclusiveHolderRefusesTheUpdate) {
    Fixture f(GetParam());
    const int fd = ::open(f.archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock locks belong to the open file description: another one conflicts even in this process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The list of changes is empty, so the refusal can only come from the lock. The descriptor is
    // closed before the checks, so a failed assertion does not leave it open.
    auto r = run_update(f.archive, {});
    ::close(fd);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tag(), Error::Tag::Io);
    EXPECT_EQ(r.error().display(), f.archive.string() + " is in use by another program");
    f.expect_untouched();
}

// Each kind runs every test above and gives its name to it, so a failure shows which format broke.
INSTANTIATE_TEST_SUITE_P(Update, UpdateEnds, ::testing::Values("zip", "7z", "tar", "rar"),
                         [](const auto& info) { return std::string(info.param); });

TEST(UpdateJob, RunsTheUpdateAndRefusesFormatsThatCannotBeChanged) {
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "a", std::string("a"));
    testkit::write_file(dir / "src" / "b", std::string("b"));
    run_ok("cd " + q(dir / "src") + " && zip -qr ../t.zip . && tar -czf ../t.tar.gz .");
    conveyor::UpdateJob job;
    job.archive = dir / "t.zip";
    job.options.format = uint8_t(arkiv::Format::Zip);
    // The index is looked up in the archive just made. Deleting a from a and b leaves one entry,
    // which is the count the summary must give.
    job.changes = deletes(job.archive, {"a"}, arkiv::OpContext::create());
    auto done = conveyor::job::execute(job, arkiv::OpContext::create());
    ASSERT_TRUE(std::holds_alternative<conveyor::outcome::Updated>(done));
    EXPECT_EQ(std::get<conveyor::outcome::Updated>(done).summary.entries, 1u);

    const auto before = testkit::read_file(dir / "t.tar.gz");
    conveyor::UpdateJob gz;
    gz.archive = dir / "t.tar.gz";
    gz.options.format = uint8_t(arkiv::Format::Gzip);
    // The refusal arrives as an outcome that holds a message, not as an exception, and the file
    // must still match the bytes read beforehand.
    auto refused = conveyor::job::execute(gz, arkiv::OpContext::create());
    ASSERT_TRUE(std::holds_alternative<conveyor::outcome::Failed>(refused));
    EXPECT_NE(std::get<conveyor::outcome::Failed>(refused).message.find("updating archives"), std::string::npos);
    EXPECT_EQ(testkit::read_file(dir / "t.tar.gz"), before);
}
