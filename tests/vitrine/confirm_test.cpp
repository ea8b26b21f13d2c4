// The window's confirmations: their texts, the space test, and what a confirmed answer starts.
#include <gtest/gtest.h>

#include <limits>

#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/dialogs/confirm.hpp"
#include "vitrine/window/archive_window.hpp"

using namespace vitrine;
using shell_test::Shell;
namespace fs = std::filesystem;

// The wording depends on the count alone: 1 takes "item", 3 takes "items". The literals are
// compared whole, so any change of text in the dialog has to be made here too.
TEST(Confirm, ArchiveDeletionNamesTheSelectedRows) {
    EXPECT_EQ(dialogs::archive_delete_text(1),
              "1 selected item will be removed from the archive. This rewrites the archive.");
    EXPECT_EQ(dialogs::archive_delete_text(3),
              "3 selected items will be removed from the archive. This rewrites the archive.");
}

// A request is given by position: the paths, how many of them are folders, the bytes of the files,
// and whether the deletion is permanent.
TEST(Confirm, DiskDeletionBoxAndSummary) {
    struct Case {
        const char* name;
        viewer::DeleteFromDisk request;
        std::vector<std::string> names;
        std::optional<std::string> more;
        std::string summary;
    };
    // Eight paths are two more than the box lists: it names f1 to f6 and counts the other 8 - 6 =
    // 2 in the "more" line.
    std::vector<fs::path> eight;
    for (int i = 1; i <= 8; ++i) eight.push_back("/d/f" + std::to_string(i) + ".txt");
    // The summary leaves out a part that is zero, so eight files of 0 bytes give just "8 items",
    // while 3 * 512 = 1536 bytes give "1.5 KB". "/" has an empty file name, so nothing is listed
    // and the one path is counted as "1 more". The lone byte E9 is not valid UTF-8 and becomes
    // U+FFFD, the bytes EF BF BD. The ellipsis is a literal of its own because a hex escape takes
    // every hex digit after it, and the "a" of "and" would be read as part of it.
    const Case cases[] = {
        {"eight files",
         {eight, 0, 0, false},
         {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "f6.txt"},
         "\xE2\x80\xA6"
         "and 2 more",
         "8 items"},
        {"a folder and three files of 512 bytes",
         {{"/d/dir", "/d/a", "/d/b", "/d/c"}, 1, 1536, true},
         {"dir", "a", "b", "c"},
         std::nullopt,
         "4 items, 1 folder with all contents, 1.5 KB"},
        {"two folders",
         {{"/d/x", "/d/y"}, 2, 0, false},
         {"x", "y"},
         std::nullopt,
         "2 items, 2 folders with all contents"},
        {"the root has no name",
         {{"/"}, 1, 0, true},
         {},
         "\xE2\x80\xA6"
         "and 1 more",
         "1 item, 1 folder with all contents"},
        {"a name that is not UTF-8", {{"/d/caf\xE9"}, 0, 10, false}, {"caf\xEF\xBF\xBD"}, std::nullopt, "1 item, 10 B"},
    };
    for (const Case& c : cases) {
        dialogs::DiskDeleteText text = dialogs::disk_delete_text(c.request);
        EXPECT_EQ(text.names, c.names) << c.name;
        EXPECT_EQ(text.more, c.more) << c.name;
        EXPECT_EQ(text.summary, c.summary) << c.name;
    }
}

TEST(Confirm, ShrinkOffersOnlyWhenThePeakAndTheKeptBytesFit) {
    // The largest value makes peak + keep_free overflow: an addition that wrapped would turn most
    // + 1 into 0, which fits any disk.
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        uint64_t total, peak, free, keep_free;
        bool fits;
        std::string space;
    };
    // The first two cases sit on the boundary: 2048 + 1024 = 3072 fits exactly 3072 free bytes,
    // while 3071 does not, although it is still shown as "3.0 KB" after rounding. In the last case
    // the sum stays at the maximum and exceeds free by one, so the answer is no; both figures
    // print as 16384 PB, which is 2^64 / 2^50.
    const Case cases[] = {
        {"free = peak + keep free", 8192, 2048, 3072, 1024, true, "Needs 2.0 KB, 3.0 KB free"},
        {"one byte less", 8192, 2048, 3071, 1024, false,
         "Not enough free space: 2.0 KB needed plus 1.0 KB to keep free, but only 3.0 KB is free."},
        // The total is what the files take in the end; a run that cuts the archive behind it only
        // needs its peak, so a disk smaller than the total still fits.
        {"total above free", 1 << 20, 4096, 8192, 0, true, "Needs 4.0 KB, 8.0 KB free"},
        {"the sum saturates", 10, most, most - 1, 1, false,
         "Not enough free space: 16384 PB needed plus 1 B to keep free, but only 16384 PB is free."},
    };
    for (const Case& c : cases) {
        shrink::ShrinkCheck check{
            .output = "/out", .total = c.total, .peak = c.peak, .free = c.free, .keep_free = c.keep_free};
        EXPECT_EQ(dialogs::shrink_fits(check), c.fits) << c.name;
        // The text carries its own fits flag, which must agree with shrink_fits, and its wording
        // follows that flag.
        dialogs::ShrinkReadyText text = dialogs::shrink_ready_text(check);
        EXPECT_EQ(text.fits, c.fits) << c.name;
        EXPECT_EQ(text.space, c.space) << c.name;
        EXPECT_EQ(text.destination, "Files go to /out") << c.name;
    }
    shrink::ShrinkCheck check{.total = 8192, .peak = 2048};
    EXPECT_EQ(dialogs::shrink_ready_text(check).total, "The files take 8.0 KB in all.");
    // While the check is still running there is no resume flag to read, so the title is the same
    // as for a fresh run.
    EXPECT_STREQ(dialogs::shrink_title(shrink::Checking{}), "Shrink-extract?");
    EXPECT_STREQ(dialogs::shrink_title(shrink::ShrinkCheck{.resume = false}), "Shrink-extract?");
    EXPECT_STREQ(dialogs::shrink_title(shrink::ShrinkCheck{.resume = true}), "Resume Shrink-extract?");
}

TEST(Confirm, ClosedDropsAndConfirmedDeletionBecomesOneUpdateJob) {
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    // The job takes its archive from this level's path, not from its name, as the check of
    // job.archive shows.
    window.path_stack.push_back(viewer::ArchiveLevel{.name = "a.zip", .path = "/x/a.zip"});
    std::vector<uint32_t> indices;
    // The 41 indices run down from 40 to 0, so a job that sorted them would fail the comparison at
    // the end.
    for (uint32_t i = 0; i < 41; ++i) indices.push_back(40 - i);
    window.confirm = viewer::DeleteFromArchive{indices, 1};
    // None stands for a frame without an answer: the confirmation has to survive it, or it would
    // vanish before the user chose.
    dialogs::apply_confirm_answer(window, shell.shared(), dialogs::ConfirmAnswer::None);
    EXPECT_TRUE(window.confirm);
    dialogs::apply_confirm_answer(window, shell.shared(), dialogs::ConfirmAnswer::Closed);
    EXPECT_FALSE(window.confirm);
    EXPECT_TRUE(shell.shared().jobs->snapshots().empty());

    // The closed answer dropped the request, so it is set again before it is confirmed.
    window.confirm = viewer::DeleteFromArchive{indices, 1};
    dialogs::apply_confirm_answer(window, shell.shared(), dialogs::ConfirmAnswer::Confirmed);
    EXPECT_FALSE(window.confirm);
    auto specs = shell.jobs.started(1);
    ASSERT_EQ(specs.size(), 1u);
    const auto& job = std::get<conveyor::UpdateJob>(specs[0]);
    EXPECT_EQ(job.archive, "/x/a.zip");
    ASSERT_EQ(job.changes.size(), 41u);
    // Each index becomes one DeleteEntry at the same position, so changes[0] holds 40 and
    // changes[40] holds 0. std::get throws if a change is of another kind.
    for (size_t i = 0; i < job.changes.size(); ++i)
        EXPECT_EQ(std::get<arkiv::update::DeleteEntry>(job.changes[i]).index, indices[i]);
}

TEST(Confirm, ConfirmedDiskDeletionReportsThroughTheWindow) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a", "x");
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    window.confirm = viewer::DeleteFromDisk{{dir / "a"}, 0, 1, true};
    dialogs::apply_confirm_answer(window, shell.shared(), dialogs::ConfirmAnswer::Confirmed);
    EXPECT_FALSE(window.confirm);
    std::optional<viewer::WindowEvent> event;
    // The outcome arrives as a window event and not as a return value, so the channel is polled
    // until something is there. An empty try_recv only means that nothing has come yet.
    ASSERT_TRUE(shell_test::eventually([&] {
        if (auto got = window.events.try_recv()) event.emplace(std::move(*got));
        return event.has_value();
    }));
    const auto& report = std::get<viewer::DiskDeleted>(*event);
    EXPECT_TRUE(report.permanent);
    // The result holds either the number of deleted paths or an error text; one path was asked
    // for, so the count is 1.
    EXPECT_EQ(std::get<uint64_t>(report.result), 1u);
    EXPECT_FALSE(fs::exists(dir / "a"));
}
