// What the General and Performance pages show and store, apart from drawing them.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

#include "vitrine/dialogs/folder_probe.hpp"
#include "vitrine/dialogs/settings_pages.hpp"

using namespace vitrine;
using namespace vitrine::dialogs;

// Checks the plain functions behind the settings pages with tables of inputs and expected results,
// so no window or toolkit frame is needed. Most tests turn a stored setting into what a page
// shows, or a tick back into a stored setting, and compare the two. The last test runs a
// FolderProbe whose query blocks on a promise; the time is passed in as a number, so the test
// picks the age of an answer while the query itself runs on a real thread.
TEST(SettingsPages, ReserveIsStoredInWholeBytesWithinItsBounds) {
    struct Case {
        double gb;
        uint64_t bytes;
    };
    // A GB is 2^30 bytes here: 1.5 × 1073741824 = 1610612736, and the upper bound of 1024 GB is
    // 2^40 bytes. NaN needs its own row because it fails every ordered comparison, so a plain
    // clamp would pass it on to the integer conversion.
    const Case cases[] = {
        {1.5, 1610612736},
        {0.0, 0},
        {-3.0, 0},
        {1024.0, 1099511627776},
        {5000.0, 1099511627776},
        {0.1, 107374182},  // 107374182.4: the fraction of a byte goes
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(reserve_bytes(c.gb), c.bytes) << c.gb;
    EXPECT_DOUBLE_EQ(reserve_gb(1610612736), 1.5);
}

TEST(SettingsPages, LevelFaceNamesTheStoredLevelByItsRange) {
    // An even level from 2 up shares the face of the odd level below it, 0 stands alone, and 200
    // shows that a level past 9 still gets a face.
    const std::pair<uint8_t, std::string_view> cases[] = {
        {0, "Store"},  {1, "Fastest"}, {2, "Fastest"}, {3, "Fast"}, {4, "Fast"},   {5, "Normal"},
        {6, "Normal"}, {7, "Good"},    {8, "Good"},    {9, "Best"}, {200, "Best"},
    };
    for (auto [level, face] : cases) EXPECT_EQ(level_face(level), face) << int(level);
    EXPECT_EQ(overwrite_label(settings::OverwriteMode::Newer), "Newer only");
}

TEST(SettingsPages, DefaultFormatListsTheEighteenWritableFormats) {
    std::vector<std::string_view> names;
    for (arkiv::Format format : writable_formats()) names.push_back(arkiv::name(format));
    const std::vector<std::string_view> expected{"7z",    "ZIP", "RAR",  "CAB",  "TAR",       "GZip",
                                                 "BZip2", "XZ",  "LZMA", "Lzip", "Zstandard", "Brotli",
                                                 "LRZIP", "UUE", "ISO",  "WIM",  "DMG",       "Apple Archive"};
    // Vectors compare element by element, so the order of the list is fixed here as well as its
    // contents.
    EXPECT_EQ(names, expected);
}

TEST(SettingsPages, ThreadsSliderShowsHalfTheProcessorsAboveThree) {
    struct Case {
        std::optional<uint32_t> setting;
        long processors;
        uint32_t shown;
        int slider_max;
    };
    // With no stored count the slider shows half the processors, rounded down but at least 1: 10
    // gives 5, 3 gives 1, and 1 gives 1 rather than 0. A stored 7 is shown as it is. The top of
    // the slider is the processor count in either case.
    const Case cases[] = {
        {std::nullopt, 10, 5, 10}, {std::nullopt, 3, 1, 3}, {std::nullopt, 2, 1, 2},
        {std::nullopt, 1, 1, 1},   {std::nullopt, 4, 2, 4}, {7, 10, 7, 10},
    };
    for (const Case& c : cases) {
        settings::Config jobs;
        jobs.threads_per_job = c.setting;
        EXPECT_EQ(shown_threads(jobs, c.processors), c.shown) << c.processors;
        EXPECT_EQ(threads_slider_max(c.processors), c.slider_max) << c.processors;
    }
    // An unknown count plans for 8.
    EXPECT_EQ(page_processor_count(0), 8);
    EXPECT_EQ(page_processor_count(-1), 8);
    EXPECT_EQ(page_processor_count(12), 12);

    // Unticking "Automatic" keeps what the slider showed; ticking it clears the count.
    settings::Config jobs;
    set_automatic_threads(jobs, false, 10);
    EXPECT_EQ(jobs.threads_per_job, 5u);
    set_automatic_threads(jobs, true, 10);
    EXPECT_FALSE(jobs.threads_per_job);
}

TEST(SettingsPages, MemorySliderShowsTheLimitWithinItsRange) {
    // 40 MiB is raised to the lower end, 64; 32 GiB is 32768 MiB and is cut to 16384; the 5 odd
    // bytes over 300 MiB are dropped; no limit at all shows 512.
    const std::pair<std::optional<uint64_t>, uint32_t> cases[] = {
        {40ull << 20, 64},
        {32ull << 30, 16384},
        {(300ull << 20) + 5, 300},
        {std::nullopt, 512},
    };
    for (auto [limit, shown] : cases) {
        settings::Config jobs;
        jobs.memory_limit = limit;
        EXPECT_EQ(shown_memory_mib(jobs), shown);
    }
    settings::Config jobs;
    set_memory_limited(jobs, true);
    // No limit was stored, so ticking stores the shown 512 MiB: 512 × 1048576 = 536870912 bytes.
    EXPECT_EQ(jobs.memory_limit, 536870912u);
    jobs.memory_limit = 40ull << 20;
    set_memory_limited(jobs, true);  // ticked again: the shown value, not the stored one
    EXPECT_EQ(jobs.memory_limit, 64ull << 20);
    set_memory_limited(jobs, false);
    EXPECT_FALSE(jobs.memory_limit);
}

TEST(SettingsPages, LineAndSliderWidths) {
    EXPECT_EQ(folder_line_width(400, false), 314);
    EXPECT_EQ(folder_line_width(400, true), 252);  // 62 narrower, for Reset
    // Without Reset the line is 400 - 314 = 86 narrower than the space given. The same 86 off 100
    // would leave 14, and with Reset less than nothing, so both answers stop at a minimum of 60.
    EXPECT_EQ(folder_line_width(100, true), 60);
    EXPECT_EQ(folder_line_width(100, false), 60);
    EXPECT_EQ(slider_width(300), 90);
    EXPECT_EQ(slider_width(200), 80);
    EXPECT_EQ(slider_width(500), 160);
}

TEST(SettingsPages, FolderLineTellsTheFolderState) {
    struct Case {
        std::optional<std::filesystem::path> folder;
        FolderState state;
        std::string text;
        bool weak, struck;
        std::string_view hover;
    };
    // The path stays readable in each state that has a folder. Only Available draws it at full
    // strength, and only Unavailable strikes it out, so a folder still being checked does not look
    // like a lost one.
    const Case cases[] = {
        {std::nullopt, FolderState::Unset, "System default", true, false,
         "Using the operating system temporary folder"},
        {"/srv/tmp", FolderState::Available, "/srv/tmp", false, false,
         "Temporary files go into a zarnik subfolder here"},
        {"/srv/tmp", FolderState::Unavailable, "/srv/tmp", true, true,
         "Folder unavailable; the system temporary folder is used"},
        {"/srv/tmp", FolderState::Checking, "/srv/tmp", true, false, "Checking whether the folder is available"},
    };
    for (const Case& c : cases) {
        FolderLine line = folder_line(c.folder, c.state);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.weak, c.weak) << c.text;
        EXPECT_EQ(line.struck, c.struck) << c.text;
        EXPECT_EQ(line.hover, c.hover);
    }
}

// A folder that does not answer keeps the frame free: the query runs once on its own thread while
// the line says it is checking, and its answer is kept for a second.
TEST(SettingsPages, FolderProbeAsksOffTheFrameAndKeepsTheAnswerForASecond) {
    // Atomic because the probe's thread raises it while the test reads it.
    std::atomic<int> queries = 0;
    std::promise<void> release;
    // A shared future may be waited on from several threads and any number of times, so after the
    // single set_value the later queries return at once.
    std::shared_future<void> released = release.get_future().share();
    // Declared after the counter and the future that its query captures by reference, so it is
    // destroyed before them.
    FolderProbe probe([&](const std::filesystem::path& folder) {
        ++queries;
        released.wait();
        return folder == "/mnt/slow";
    });
    EXPECT_EQ(probe.state("/mnt/slow", 10.0), FolderState::Checking);
    EXPECT_EQ(probe.state("/mnt/slow", 10.5), FolderState::Checking);
    // Two seconds after the first call the query is still pending. Its age does not start a second
    // one, as the count of 1 further down shows.
    EXPECT_EQ(probe.state("/mnt/slow", 12.0), FolderState::Checking);
    release.set_value();
    FolderState state = FolderState::Checking;
    for (int i = 0; i < 500 && state == FolderState::Checking; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The time passed in stays at 13.0 while real time goes by, so the answer is dated 13.0
        // whenever it arrives: at 13.9 it is 0.9 s old and kept, at 14.1 it is 1.1 s old and
        // stale.
        state = probe.state("/mnt/slow", 13.0);
    }
    EXPECT_EQ(state, FolderState::Available);
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(probe.state("/mnt/slow", 13.9), FolderState::Available);
    EXPECT_EQ(queries, 1);
    // Stale: asked again, the old answer shown meanwhile.
    EXPECT_EQ(probe.state("/mnt/slow", 14.1), FolderState::Available);
    for (int i = 0; i < 500 && queries < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(queries, 2);

    // Another folder is not shown the first one's answer.
    EXPECT_EQ(probe.state("/mnt/gone", 14.2), FolderState::Checking);
    state = FolderState::Checking;
    for (int i = 0; i < 500 && state == FolderState::Checking; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state = probe.state("/mnt/gone", 14.3);
    }
    // The query answers true for /mnt/slow alone, so this folder comes back as unavailable.
    EXPECT_EQ(state, FolderState::Unavailable);
}
