// Job slots and thread counts from the settings, display names, and independent spec copies.
#include <gtest/gtest.h>

#include "conveyor/settings.hpp"
#include "conveyor/spec.hpp"

namespace conveyor {
namespace {

// Checks plain functions that turn settings, paths and job specs into values, mostly with tables
// of input and expected result. The slot count is worked out first, and the threads per job follow
// from it. The last test covers ownership: a copied spec has to live on after its original is
// destroyed.
TEST(Settings, PermitsAndThreadCounts) {
    struct Case {
        uint64_t max_parallel;
        bool sequential;
        std::optional<uint32_t> threads_per_job;
        long processors;
        uint64_t permits;
        uint32_t threads;
    };
    for (const Case& c : {
             // Zero slots count as 1, more than 32 as 32, and sequential forces 1. Threads are
             // processors divided by slots, rounded down but at least 1: 8 over 3 gives 2, 8 over
             // 16 gives 1. An explicit threads_per_job is taken as it is.
             Case{0, false, {}, 8, 1, 8},
             Case{1, false, {}, 8, 1, 8},
             Case{2, false, {}, 8, 2, 4},
             Case{3, false, {}, 8, 3, 2},
             Case{16, false, {}, 8, 16, 1},
             Case{32, false, {}, 8, 32, 1},
             Case{33, false, {}, 8, 32, 1},
             Case{1000, false, {}, 8, 32, 1},
             Case{1000, true, {}, 8, 1, 8},
             Case{2, false, 6u, 8, 2, 6},
             Case{2, false, {}, 0, 2, 2},   // an unreadable processor count counts as 4
             Case{2, false, {}, -1, 2, 2},
         }) {
        JobSettings s;
        s.max_parallel = c.max_parallel;
        s.sequential = c.sequential;
        s.threads_per_job = c.threads_per_job;
        SCOPED_TRACE(::testing::Message() << c.max_parallel << " sequential " << c.sequential << " cpus " << c.processors);
        EXPECT_EQ(permits(s), c.permits);
        EXPECT_EQ(job_threads(s, c.processors), c.threads);
    }
}

TEST(DisplayName, LastOrdinaryComponentElseTheWholePath) {
    struct Case {
        std::string path, shown;
    };
    for (const Case& c : {
             // A trailing slash and "." are skipped. A path that ends in ".." or is only "/" has
             // no ordinary last name and is shown whole. A byte that is not UTF-8 becomes the
             // replacement character.
             Case{"/Users/a/archive.zip", "archive.zip"},
             Case{"/Users/a/folder/", "folder"},
             Case{"relative/./name.7z", "name.7z"},
             Case{"/", "/"},
             Case{"/Users/a/..", "/Users/a/.."},
             Case{"", ""},
             Case{"/tmp/bad\xff" "name.rar", "bad\xEF\xBF\xBDname.rar"},
         }) {
        EXPECT_EQ(display_name(c.path), c.shown) << c.path;
    }
}

TEST(JobSpec, ACopyKeepsItsPasswordWhenTheOriginalGoes) {
    auto original = std::make_unique<JobSpec>(
        ExtractJob{arkiv::ExtractRequest{.destination = "/out", .selection = std::vector<uint32_t>{1, 2}},
                   "/a.zip", arkiv::Password("secret"), FolderMode::Always});
    JobSpec copy = *original;
    // The original is destroyed before the copy is read, so shared or borrowed contents would show
    // up here.
    original.reset();
    const auto& job = std::get<ExtractJob>(copy);
    ASSERT_TRUE(job.password);
    EXPECT_EQ(job.password->view(), "secret");
    EXPECT_EQ(job.request.selection, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(spec_password(copy)->view(), "secret");
    EXPECT_EQ(spec_password(JobSpec(CreateJob{.options = {.password = arkiv::Password("w")}}))->view(), "w");
    // A test job built without a password yields none.
    EXPECT_FALSE(spec_password(JobSpec(TestJob{})));
}

}  // namespace
}  // namespace conveyor
