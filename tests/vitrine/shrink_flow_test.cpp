// Queued shrink-extracts: one check at a time, stale answers, the folder rule, resumes, and the job a
// confirmation submits.
#include <gtest/gtest.h>

#include <functional>

#include "arkiv/shrink/journal.hpp"
#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/dialogs/confirm.hpp"
#include "vitrine/shrink/flow.hpp"
#include "vitrine/shrink/space_check.hpp"
#include "vitrine/window/archive_window.hpp"

using namespace vitrine;
using shell_test::Shell;
namespace fs = std::filesystem;

namespace {

// Follows a shrink-extract from the window's queue to the job queue. start_next_check takes the
// front request, shows it as a confirmation in the Checking state and hands the check to a
// starter; apply_check_answer fills in the result by request id; apply_confirm_answer submits the
// job or drops the dialog. The Flow tests never run the checks and answer them by hand, which
// makes order and lateness exact. The ShrinkCheck tests call the folder rule and the space check
// directly, on made-up entries and on real archives.
arkiv::Entry entry(std::string name) {
    arkiv::Entry e;
    e.name = std::move(name);
    return e;
}

// A window whose space checks are kept instead of run: the test answers them.
struct Flow : ::testing::Test {
    Shell shell;
    // Refers into the application owned by shell, so shell has to be declared first.
    window::ArchiveWindow& window = shell.main();
    std::vector<std::function<void()>> checks;
    // Stores the body without running it, so the size of checks tells how many checks were
    // started.
    shrink::CheckStarter keep = [this](std::function<void()> body) { checks.push_back(std::move(body)); };

    void queue(const fs::path& archive) {
        shrink::PendingShrink pending;
        pending.archive = archive;
        pending.request.destination = "/out";
        window.shrink_queue.push_back(std::move(pending));
    }
    void next_frame() { shrink::start_next_check(window, shell.shared(), keep); }
    // Null both when no dialog is open and when the open one is of another kind.
    const shrink::ShrinkConfirm* shown() const {
        return window.confirm ? std::get_if<shrink::ShrinkConfirm>(&*window.confirm) : nullptr;
    }
    // The peak of 10 and the 5 to keep free fit easily into 100, so a confirmation with this
    // answer can go ahead.
    shrink::ShrinkCheck fitting(const fs::path& output) const {
        return shrink::ShrinkCheck{.output = output, .total = 10, .peak = 10, .free = 100, .keep_free = 5};
    }
};

}  // namespace

TEST(ShrinkCheck, SmartRuleLooksAtTheFirstRealComponent) {
    using conveyor::FolderMode;
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        FolderMode rule;
        fs::path output;
    };
    // Smart adds a folder named after the archive only when the entries do not share one first
    // component. Empty components and a leading dot are passed over, so /a/x and ./a/x both begin
    // with a. The added folder loses both endings of photos.tar.gz and becomes photos.
    const Case cases[] = {
        {"one top folder", {"a/x", "a/y"}, FolderMode::Smart, "/out"},
        {"two top items", {"a/x", "b"}, FolderMode::Smart, "/out/photos"},
        {"a leading ./ is no component", {"./a/x", "a/y"}, FolderMode::Smart, "/out"},
        {"empty components", {"/a/x", "a//y"}, FolderMode::Smart, "/out"},
        {"backslashes separate", {"a\\x", "a/y"}, FolderMode::Smart, "/out"},
        {"backslashes, two tops", {"a\\x", "b\\y"}, FolderMode::Smart, "/out/photos"},
        {"always", {"a/x"}, FolderMode::Always, "/out/photos"},
        {"never", {"a/x", "b"}, FolderMode::Never, "/out"},
    };
    for (const Case& c : cases) {
        std::vector<arkiv::Entry> entries;
        for (const std::string& name : c.entries) entries.push_back(entry(name));
        EXPECT_EQ(shrink::output_folder(entries, "/out", "/d/photos.tar.gz", c.rule), c.output) << c.name;
    }
}

TEST(ShrinkCheck, RealArchivesNewRunAndFinishedResume) {
    if (!testkit::have_tool("zip")) GTEST_SKIP() << "zip is not installed";
    testkit::TempDir dir;
    fs::create_directories(dir / "src/a");
    testkit::write_file(dir / "src/a/x", std::string(5000, 'x'));
    testkit::write_file(dir / "src/b", "b");
    // The first archive holds the single folder a; the second holds a and b side by side, which
    // gives the folder rule two top items.
    testkit::run_ok("cd " + testkit::sh_quote((dir / "src").string()) +
                    " && zip -qr ../one.zip a && zip -qr ../two.zip a b");
    fs::create_directories(dir / "out");
    shrink::PendingShrink one{.archive = dir / "one.zip"};
    one.request.destination = dir / "out";
    auto answer = shrink::space_check(one, std::nullopt, 7);
    ASSERT_TRUE(std::holds_alternative<shrink::ShrinkCheck>(answer)) << std::get<std::string>(answer);
    const auto& fresh = std::get<shrink::ShrinkCheck>(answer);
    EXPECT_EQ(fresh.output, dir / "out");
    EXPECT_FALSE(fresh.resume);
    // The total counts space in whole blocks of 4096: 5000 bytes round up to 2 × 4096 = 8192.
    EXPECT_EQ(fresh.total, 8192u) << "5000 bytes take two blocks";
    EXPECT_GT(fresh.free, 0u);
    EXPECT_EQ(fresh.keep_free, 7u);
    EXPECT_EQ(fresh.format, arkiv::Format::Zip);

    // The copy keeps the destination and the default folder rule, so the archive's contents alone
    // move the output from out to out/two.
    shrink::PendingShrink two = one;
    two.archive = dir / "two.zip";
    auto two_tops = shrink::space_check(two, std::nullopt, 0);
    ASSERT_TRUE(std::holds_alternative<shrink::ShrinkCheck>(two_tops));
    EXPECT_EQ(std::get<shrink::ShrinkCheck>(two_tops).output, dir / "out/two");

    // A run that finished its rounds but not its clean-up: resumed with nothing left to need, into
    // the journal's folder rather than the request's.
    arkiv::shrink::journal::Journal run;
    // Records the archive with its present size, so the journal describes the file as it is now.
    run.parts = {{dir / "one.zip", fs::file_size(dir / "one.zip")}};
    run.output = dir / "earlier";
    run.done = true;
    ASSERT_TRUE(arkiv::shrink::journal::serialize(run));
    // The same request as before, which gave a fresh check; the journal written in between is what
    // turns it into a resume.
    auto resumed = shrink::space_check(one, std::nullopt, 7);
    ASSERT_TRUE(std::holds_alternative<shrink::ShrinkCheck>(resumed)) << std::get<std::string>(resumed);
    const auto& done = std::get<shrink::ShrinkCheck>(resumed);
    EXPECT_TRUE(done.resume);
    EXPECT_EQ(done.output, dir / "earlier");
    EXPECT_EQ(done.total, 0u);
    EXPECT_EQ(done.peak, 0u);
    EXPECT_EQ(done.largest, 0u);

    shrink::PendingShrink missing = one;
    missing.archive = dir / "missing.zip";
    // An archive that cannot be opened is answered with a text, the alternative that the flow
    // shows as a failed check.
    EXPECT_TRUE(std::holds_alternative<std::string>(shrink::space_check(missing, std::nullopt, 0)));
}

TEST_F(Flow, QueuedRequestsAreCheckedOneAtATimeInOrder) {
    for (const char* name : {"/d/a.zip", "/d/b.zip", "/d/c.zip"}) queue(name);
    next_frame();
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->request.archive, "/d/a.zip");
    EXPECT_TRUE(std::holds_alternative<shrink::Checking>(shown()->check));
    EXPECT_EQ(checks.size(), 1u);
    next_frame();
    EXPECT_EQ(checks.size(), 1u) << "no second check while one shows";
    // The request being shown has already left the queue, so 3 - 1 = 2 are waiting.
    EXPECT_EQ(window.shrink_queue.size(), 2u);

    // Kept because the id is all that ties an answer to its dialog. Closing the dialog does not
    // call back a check that was already started, so its answer can still arrive.
    uint64_t first = shown()->request_id;
    dialogs::apply_confirm_answer(window, shell.shared(), dialogs::ConfirmAnswer::Closed);
    EXPECT_FALSE(window.confirm);
    next_frame();
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->request.archive, "/d/b.zip");
    EXPECT_NE(shown()->request_id, first);

    // The cancelled check's answer arrives late: nothing changes.
    shrink::apply_check_answer(window, viewer::ShrinkChecked{first, fitting("/stale")});
    EXPECT_TRUE(std::holds_alternative<shrink::Checking>(shown()->check));
    // This answer carries the current id and is taken. A text in place of a ShrinkCheck turns the
    // dialog into a failed check.
    shrink::apply_check_answer(window, viewer::ShrinkChecked{shown()->request_id, std::string("Disk on fire")});
    ASSERT_TRUE(std::holds_alternative<shrink::CheckFailed>(shown()->check));
    EXPECT_EQ(std::get<shrink::CheckFailed>(shown()->check).text, "Disk on fire");
    dialogs::apply_confirm_answer(window, shell.shared(), dialogs::ConfirmAnswer::Confirmed);
    EXPECT_TRUE(shown()) << "a failed check can only be dismissed";
    dialogs::apply_confirm_answer(window, shell.shared(), dialogs::ConfirmAnswer::Closed);
    next_frame();
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->request.archive, "/d/c.zip");
    EXPECT_TRUE(window.shrink_queue.empty());
}

TEST_F(Flow, AReadyCheckSendsTheJobToTheFoundFolderAndHoldsTheNextCheck) {
    testkit::TempDir dir;
    queue(dir / "a.zip");
    queue(dir / "b.zip");
    // A folder unrelated to the archive, so that the later move to the archive's own folder can be
    // seen.
    window.current_folder = "/elsewhere";
    window.path_stack.push_back(viewer::ArchiveLevel{.name = "a.zip", .path = dir / "a.zip"});
    next_frame();
    ASSERT_TRUE(shown());
    shrink::apply_check_answer(window, viewer::ShrinkChecked{shown()->request_id, fitting("/out/a")});
    ASSERT_TRUE(std::holds_alternative<shrink::ShrinkCheck>(shown()->check));
    EXPECT_EQ(shown()->request.request.destination, "/out/a");
    // The found output already includes any folder the rule added. Never keeps the job from
    // applying the rule a second time below /out/a.
    EXPECT_EQ(shown()->request.folder, conveyor::FolderMode::Never);

    dialogs::apply_confirm_answer(window, shell.shared(), dialogs::ConfirmAnswer::Confirmed);
    EXPECT_FALSE(window.confirm);
    EXPECT_TRUE(window.path_stack.empty()) << "the window leaves the archive being cut";
    EXPECT_EQ(window.current_folder, dir.path());
    // Jobs start on the queue's own threads, so this waits for the job instead of reading the list
    // at once.
    auto specs = shell.jobs.started(1);
    ASSERT_EQ(specs.size(), 1u);
    const auto& job = std::get<conveyor::ShrinkExtractJob>(specs[0]);
    EXPECT_EQ(job.archive, dir / "a.zip");
    EXPECT_EQ(job.request.destination, "/out/a");
    EXPECT_EQ(job.folder, conveyor::FolderMode::Never);
    EXPECT_EQ(job.keep_free, 5u);

    // Two runs never count on the same free bytes: b waits while a's job has not ended.
    next_frame();
    EXPECT_FALSE(window.confirm);
    // The scripted job runs until it is cancelled, so a's job is still active here; the single
    // check is the one made for a.
    EXPECT_EQ(checks.size(), 1u);
    for (const auto& snapshot : shell.shared().jobs->snapshots()) shell.shared().jobs->cancel(snapshot.id);
    // Cancelling only asks the job to stop and it ends on another thread, so the test polls until
    // it no longer counts as active.
    ASSERT_TRUE(shell_test::eventually([&] { return !shrink::shrink_job_active(shell.shared()); }));
    next_frame();
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->request.archive, dir / "b.zip");
}

TEST_F(Flow, AnArchiveAnotherJobUsesIsRefused) {
    queue("/d/a.zip");
    next_frame();
    shrink::apply_check_answer(window, viewer::ShrinkChecked{shown()->request_id, fitting("/out")});
    // Submitted after the check succeeded, so only a look at the jobs at the moment of confirming
    // can notice the conflict.
    shell.shared().jobs->submit(conveyor::ExtractJob{.archive = "/d/a.zip"}, "Extracting a.zip");
    dialogs::apply_confirm_answer(window, shell.shared(), dialogs::ConfirmAnswer::Confirmed);
    ASSERT_TRUE(shown());
    ASSERT_TRUE(std::holds_alternative<shrink::CheckFailed>(shown()->check));
    EXPECT_EQ(std::get<shrink::CheckFailed>(shown()->check).text, dialogs::ARCHIVE_IN_USE_TEXT);
    // The one job is the extraction submitted above; the refused confirmation added none.
    EXPECT_EQ(shell.shared().jobs->snapshots().size(), 1u);
    // The default job body waits until it is cancelled, so the job has to be told to end before
    // the test does.
    for (const auto& snapshot : shell.shared().jobs->snapshots()) shell.shared().jobs->cancel(snapshot.id);
}

TEST_F(Flow, OtherWindowsLeaveAnArchiveBeingCut) {
    testkit::TempDir dir;
    window.path_stack.push_back(viewer::ArchiveLevel{.name = "a.zip", .path = dir / "a.zip"});
    shrink::leave_cut_archives(window, shell.shared());
    // No shrink job exists yet, so the window stays in its archive.
    EXPECT_EQ(window.path_stack.size(), 1u);
    // Goes to the queue directly, without this window's dialog, as a job started from another
    // window would. The window leaves on the very next call, with no wait for the job to start.
    shell.shared().jobs->submit(conveyor::ShrinkExtractJob{.archive = dir / "a.zip"}, "Shrink-extracting a.zip");
    shrink::leave_cut_archives(window, shell.shared());
    EXPECT_TRUE(window.path_stack.empty());
    EXPECT_EQ(window.current_folder, dir.path());
    for (const auto& snapshot : shell.shared().jobs->snapshots()) shell.shared().jobs->cancel(snapshot.id);
}
