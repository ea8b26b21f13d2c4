// The status bar's texts and colours, and its sums kept across frames until the listing changes.
#include <gtest/gtest.h>

#include "vitrine/viewer/status_bar_model.hpp"

namespace {

using namespace vitrine::viewer;
using conveyor::JobSnapshot;
using conveyor::JobStatus;

TEST(StatusBar, DriveButtonText) {
    osbridge::volumes::Volume root, data, odd;
    root.mount_path = "/";
    data.mount_path = "/media/u/Data/";
    data.kind = osbridge::volumes::VolumeKind::Removable;
    odd.mount_path = "/net";
    // The cast makes a kind by number, to show that such a volume still gets a symbol and its
    // name.
    odd.kind = static_cast<osbridge::volumes::VolumeKind>(9);
    // The root has no last path component, so "/" itself is shown. For the next volume the
    // trailing slash must not leave the name empty.
    EXPECT_EQ(drive_button_text(&root), "\xEE\x8A\x9E /");
    EXPECT_EQ(drive_button_text(&data), "\xEE\xA5\x96 Data");
    EXPECT_EQ(drive_button_text(&odd), "\xEE\xB7\x9E net");
    // Without a volume the button keeps the root's symbol and shows no name.
    EXPECT_EQ(drive_button_text(nullptr), "\xEE\x8A\x9E ");
}

TEST(StatusBar, KeyColours) {
    // Colour 15 appears in one case: the archive is encrypted, its password is not known and no
    // default is set. A default password, or a known one for an encrypted archive, gives 14. A
    // known password without encryption changes nothing and leaves 8.
    struct Case {
        bool encrypted, known, default_set;
        size_t colour;
    } cases[] = {{false, false, false, 8}, {false, false, true, 14}, {true, false, false, 15},
                 {true, true, false, 14},  {true, false, true, 14},  {false, true, false, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(key_look(c.encrypted, c.known, c.default_set).colour, c.colour)
            << c.encrypted << c.known << c.default_set;
    EXPECT_STREQ(key_look(false, false, true).tooltip, "Default password is set (Ctrl+P)");
    EXPECT_STREQ(key_look(true, false, false).tooltip, "Set default password (Ctrl+P)");
}

TEST(StatusBar, ArchiveSummary) {
    arkiv::ArchiveInfo tgz;
    tgz.format = arkiv::Format::Gzip;
    tgz.inner = arkiv::Format::Tar;
    // Chosen to show the thousands separator; the single folder below shows that the tooltip's
    // nouns do not change with the count.
    tgz.files = 1234;
    tgz.folders = 1;
    tgz.unpacked_size = 2048;
    tgz.packed_size = 512;
    EXPECT_EQ(format_label(tgz), "GZip+TAR");
    EXPECT_EQ(format_tooltip(tgz), "1,234 files, 1 folders");
    // 512 / 2048 is 25%.
    EXPECT_EQ(archive_details(tgz, false, 1), "2.0 KB \u2192 512 B \u00b7 25%");

    arkiv::ArchiveInfo empty;
    // Nothing is unpacked, so a ratio would divide by zero and is left out.
    empty.packed_size = 22;
    EXPECT_EQ(archive_details(empty, false, 1), "0 B \u2192 22 B");

    arkiv::ArchiveInfo rich;
    rich.format = arkiv::Format::Rar;
    rich.unpacked_size = rich.packed_size = 1024;
    // Encrypted names alone are enough for the word "encrypted".
    rich.names_encrypted = true;
    rich.solid = rich.recovery_record = rich.locked = true;
    rich.volumes = 3;
    rich.comment = "hi";
    // Every optional part at once, which pins their order. The last argument, 2, adds "nested";
    // with 1 it is absent.
    EXPECT_EQ(archive_details(rich, false, 2),
              "1.0 KB \u2192 1.0 KB \u00b7 100% \u00b7 encrypted \u00b7 solid \u00b7 3 volumes \u00b7 recovery record "
              "\u00b7 locked \u00b7 comment \u00b7 nested");
    // With the flag true, the summary has the word "unlocked" in it.
    EXPECT_NE(archive_details(rich, true, 1).find("unlocked"), std::string::npos);
}

// A listing of folders and files with the given sizes, all shown.
Listing listing_of(const std::vector<std::pair<bool, std::optional<uint64_t>>>& items) {
    Listing listing;
    for (const auto& [folder, size] : items) {
        Row row;
        row.is_folder = folder;
        row.size = size;
        listing.all_rows.push_back(row);
    }
    // `rows` holds indexes into all_rows, and the selection counts positions in `rows`. As every
    // row is shown in order, the two numbers agree in these tests.
    for (uint32_t i = 0; i < listing.all_rows.size(); ++i) listing.rows.push_back(i);
    // The kept sums are tied to this stamp, so each listing made here needs a new one.
    listing.rows_stamp = next_stamp();
    listing.selection.reset(listing.rows.size());
    return listing;
}

TEST(StatusBar, SelectionAndTotals) {
    // A file of unknown size is counted but adds no bytes: 1024 + 512 = 1536, or 1.5 KB, in 3
    // files.
    Listing listing = listing_of({{true, std::nullopt}, {false, 1024}, {false, 512}, {false, std::nullopt}});
    ListingSums sums;
    EXPECT_EQ(totals_text(sums.totals(listing)), "Total 1 folders and 1.5 KB in 3 files");
    EXPECT_EQ(totals_text(ListingSums().totals(Listing{})), "Total 0 folders and 0 B in 0 files");

    struct Case {
        std::vector<size_t> selected;
        const char* text;
    } cases[] = {{{0, 1}, "Selected 1 folder and 1 file, 1.0 KB"},
                 {{1, 2}, "Selected 2 files, 1.5 KB"},
                 {{0}, "Selected 1 folder, 0 B"},
                 {{3}, "Selected 1 file, 0 B"}};
    for (const Case& c : cases) {
        listing.selection.clear();
        for (size_t i : c.selected) listing.selection.insert(i);
        EXPECT_EQ(selection_text(sums.selection(listing)), c.text);
    }
    // Sums are kept while nothing changes, and made again when the rows or the selection do.
    listing.all_rows[2].size = 4096;
    EXPECT_EQ(sums.selection(listing).bytes, 0u);
    EXPECT_EQ(sums.totals(listing).bytes, 1536u);
    listing.rows_stamp = next_stamp();
    EXPECT_EQ(sums.totals(listing).bytes, 5120u);
    listing.selection.insert(2);
    // Rows 2 and 3 are now selected: 4096 bytes and an unknown size that adds nothing.
    EXPECT_EQ(sums.selection(listing).bytes, 4096u);
}

// `done` and `total` default to 0, which stands for a job whose size is not known.
JobSnapshot job(uint64_t id, const char* title, JobStatus status, uint64_t done = 0, uint64_t total = 0) {
    JobSnapshot s;
    s.id = id;
    s.title = title;
    s.status = status;
    s.done = done;
    s.total = total;
    return s;
}

TEST(StatusBar, TasksButton) {
    // A single job under way shows the first word of its title and its percentage, 50 of 100 being
    // 50%; several show their number. Colour 10 marks running work, 15 a pause, 14 a finished job
    // and 16 a failure among the finished. 300 of 100 is held at 100%. With no job there is no
    // button, so that case's colour is not compared.
    struct Case {
        const char* name;
        std::vector<JobSnapshot> jobs;
        std::optional<std::string> text;
        size_t colour = 0;
    } cases[] = {
        {"one running", {job(1, "Extracting photos.zip", JobStatus::Running, 50, 100)}, "Extracting  50%", 10},
        {"paused", {job(1, "Extracting photos.zip", JobStatus::Paused, 50, 100)}, "Extracting  50%", 15},
        {"unknown total",
         {job(1, "Testing a.7z", JobStatus::Queued), job(2, "Adding x", JobStatus::Running)},
         "2 tasks",
         10},
        {"finished, one failed",
         {job(1, "Testing a.7z", JobStatus::Finished), job(2, "Adding x", JobStatus::Failed)},
         "2 tasks finished",
         16},
        {"one finished", {job(2, "Adding x", JobStatus::Finished)}, "1 task finished", 14},
        {"no job", {}, std::nullopt},
        {"over 100%", {job(1, "Adding x", JobStatus::Running, 300, 100)}, "Adding  100%", 10},
    };
    for (const Case& c : cases) {
        auto look = tasks_look(c.jobs);
        // Both sides must agree on having a text before either is dereferenced below.
        ASSERT_EQ(look.has_value(), c.text.has_value()) << c.name;
        if (!look) continue;
        EXPECT_EQ(look->text, *c.text) << c.name;
        EXPECT_EQ(look->colour, c.colour) << c.name;
    }
}

}  // namespace
