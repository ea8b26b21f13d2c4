// When a drive scan starts, what it sends, and which volume holds a location.
#include <gtest/gtest.h>

#include "vitrine/drives/drive_list.hpp"
#include "vitrine/drives/drives_popup.hpp"
#include "vitrine/viewer/drive_scan.hpp"

namespace {

using namespace std::chrono_literals;
using osbridge::volumes::Volume;
using vitrine::drives::Clock;
using vitrine::drives::DriveListState;
using vitrine::drives::ScanSystem;
using vitrine::drives::VolumeList;
using vitrine::viewer::start_drive_scan;

// The mount path doubles as the label. Sizes default to 100 and 50 bytes; tests pass another total
// to tell apart two volumes with the same mount.
Volume volume(const char* mount, uint64_t total = 100, uint64_t available = 50) {
    Volume v;
    v.mount_path = mount;
    v.label = mount;
    v.total_bytes = total;
    v.available_bytes = available;
    return v;
}

// A clock the test moves and threads the test runs when it chooses.
struct FakeSystem {
    Clock::time_point now = Clock::time_point(100s);
    std::vector<std::function<void()>> threads;
    bool threads_fail = false;
    // Read again at every scan, so a test may replace the list between scans and the next worker
    // reports the new one.
    VolumeList mounts{volume("/"), volume("/media/u/Data")};
    int repaints = 0;

    // The callbacks hold `this`, so the FakeSystem must outlive the ScanSystem and stay where it
    // is. In return, a later change to `now`, `threads_fail` or `mounts` is seen by the next call.
    ScanSystem system() {
        return ScanSystem{[this] { return now; },
                          [this](std::function<void()> body) {
                              // The refusal comes before the body is stored, so a failed start
                              // leaves nothing behind in `threads`.
                              if (threads_fail) return false;
                              threads.push_back(std::move(body));
                              return true;
                          },
                          [this] { return mounts; }, [this] { ++repaints; }};
    }
    void run_threads() {
        // The list is emptied before the first body runs. A body that starts another thread then
        // adds to the fresh list and not to the one being walked.
        for (auto& body : std::exchange(threads, {})) body();
    }
};

TEST(DriveScan, OneScanAtATimeThenFiveWholeSeconds) {
    FakeSystem fake;
    ScanSystem system = fake.system();
    DriveListState drives;
    start_drive_scan(drives, system);
    start_drive_scan(drives, system);  // the same frame: the first still runs
    ASSERT_EQ(fake.threads.size(), 1u);
    EXPECT_TRUE(drives.scan_running);
    fake.run_threads();
    EXPECT_EQ(fake.repaints, 1);
    // The worker hands its list over through the channel, so the poll must run before the volumes
    // and the cleared flag can be checked.
    vitrine::drives::poll_drive_list(drives, system);
    EXPECT_FALSE(drives.scan_running);
    EXPECT_EQ(drives.volumes, fake.mounts);
    ASSERT_TRUE(drives.last_scan);

    // Just under five seconds starts nothing, a clock set back by a second starts nothing, and
    // exactly five seconds starts one scan. That step has to stay last: the body it leaves in
    // `threads` would be counted by any step after it.
    struct Step {
        Clock::duration after;
        size_t starts;
    } steps[] = {{4900ms, 0}, {-1s, 0}, {5s, 1}};
    for (const Step& step : steps) {
        fake.now = *drives.last_scan + step.after;
        start_drive_scan(drives, system);
        EXPECT_EQ(fake.threads.size(), step.starts) << std::chrono::duration<double>(step.after).count();
    }
}

TEST(DriveScan, AThreadThatCannotStartLeavesTheNextScanFree) {
    FakeSystem fake;
    ScanSystem system = fake.system();
    DriveListState drives;
    // The refused start must not leave scan_running set, or the second call would take a scan to
    // be under way and store no body.
    fake.threads_fail = true;
    start_drive_scan(drives, system);
    EXPECT_FALSE(drives.scan_running);
    fake.threads_fail = false;
    start_drive_scan(drives, system);
    EXPECT_EQ(fake.threads.size(), 1u);
}

TEST(DriveScan, ListsArriveInOrderAndRepeatedMountsGo) {
    FakeSystem fake;
    ScanSystem system = fake.system();
    // The two Data mounts differ by a trailing slash and count as the same place, so four volumes
    // become three. Their totals, 1 and 2, show which one was kept.
    fake.mounts = {volume("/"), volume("/media/u/Data", 1), volume("/media/u/Data/", 2), volume("/srv")};
    DriveListState drives;
    // A list in the channel from an earlier scan is replaced by the newer one.
    drives.sender.send(VolumeList{volume("/old")});
    // The worker is called directly on the test's thread. Its list queues behind the one holding
    // "/old", and a single poll has to take both and end with the newer.
    vitrine::drives::drive_scan_worker(drives.sender, system);
    vitrine::drives::poll_drive_list(drives, system);
    ASSERT_EQ(drives.volumes.size(), 3u);
    EXPECT_EQ(drives.volumes[1].total_bytes, 1u);  // the first of the run stays
    EXPECT_EQ(drives.volumes[2].mount_path, "/srv");
    // A closed channel drops the list quietly.
    auto [sender, receiver] = codecs::unbounded_channel<VolumeList>();
    // Closing comes before the worker sends. Nothing is expected afterwards: the check is that the
    // call returns.
    receiver.close();
    vitrine::drives::drive_scan_worker(std::move(sender), system);
}

TEST(DriveScan, VolumeHoldingALocation) {
    // "/media/u/Dat" stands last and is a text prefix of "/media/u/Data/photos", so a match by
    // plain text that favours later entries would choose it.
    VolumeList volumes{volume("/"), volume("/media/u/Data", 1), volume("/media/u/Data", 2), volume("/media/u/Dat")};
    struct Case {
        const char* location;
        const char* mount;  // nullptr: none
        uint64_t total = 0;
    } cases[] = {{"/media/u/Data/photos", "/media/u/Data", 2},  // the later of equal paths
                 {"/media/u/Database", "/", 100},               // components, not text
                 {"/home/u", "/", 100},
                 {"/media/u/Dat", "/media/u/Dat", 100}};
    for (const Case& c : cases) {
        const Volume* found = vitrine::drives::volume_holding(volumes, c.location);
        ASSERT_TRUE(found) << c.location;
        EXPECT_EQ(found->mount_path, c.mount) << c.location;
        EXPECT_EQ(found->total_bytes, c.total) << c.location;
    }
    // Without "/" in the list a location can lie on no volume at all, and the answer is null.
    EXPECT_EQ(vitrine::drives::volume_holding({volume("/media/x")}, "/home"), nullptr);
}

TEST(DrivesPopup, SpaceAndUsage) {
    // The used part is one minus available over total: 5 MB free of 100 gives 0.95 and red, while
    // exactly 0.9 is not yet red. More space available than the total gives 0 and not a wrapped
    // unsigned difference, and a total of 0 gives "No media" without a division.
    struct Case {
        uint64_t total, available;
        const char* text;
        float used;
        bool red;
    } cases[] = {{100 << 20, 5 << 20, "5.0 MB free of 100 MB", 0.95f, true},
                 {100 << 20, 50 << 20, "50.0 MB free of 100 MB", 0.5f, false},
                 {100 << 20, 10 << 20, "10.0 MB free of 100 MB", 0.9f, false},
                 {100, 200, "200 B free of 100 B", 0, false},
                 {0, 0, "No media", 0, false}};
    for (const Case& c : cases) {
        Volume v = volume("/x", c.total, c.available);
        EXPECT_EQ(vitrine::drives::space_text(v), c.text);
        vitrine::drives::UsageBar bar = vitrine::drives::usage_bar(v);
        // Values such as 0.95 have no exact float form, hence the tolerance.
        EXPECT_NEAR(bar.used, c.used, 1e-6) << c.text;
        EXPECT_EQ(bar.red, c.red) << c.text;
    }
    EXPECT_EQ(vitrine::drives::drives_popup_id(3), "drive_popup3");
}

}  // namespace
