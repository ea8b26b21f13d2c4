/*
 * Checks how private temporary folders and files are made when something already occupies their
 * names. Each test first plants a folder, file or link in a fresh base folder, then calls the
 * function and compares the path, the permissions and what was left untouched. The folder function
 * falls back to a second name with the user id, the numbered one moves on to the next number, and
 * the file one fails.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osbridge/paths.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;

namespace {
using testkit::mode_of;
// The effective user id, as used in the fallback folder name.
const std::string UID = std::to_string(::geteuid());
}  // namespace

TEST(PrivateTempFolder, RefusesWhatItDidNotMakeItself) {
    struct Case {
        const char* what;
        void (*plant)(const fs::path& base, const fs::path& elsewhere);
        const char* expected;
    };
    // The chmod in the case open to others is needed because the umask can trim the mode given to
    // mkdir, but not the one given to chmod.
    const Case cases[] = {
        {"made fresh", [](const fs::path&, const fs::path&) {}, "zarnik"},
        {"ours already", [](const fs::path& base, const fs::path&) { ::mkdir((base / "zarnik").c_str(), 0700); },
         "zarnik"},
        {"a planted link",
         [](const fs::path& base, const fs::path& elsewhere) {
             // The link leads to a real folder, so a check that followed it would find nothing
             // wrong.
             fs::create_directory_symlink(elsewhere, base / "zarnik");
         },
         "zarnik-"},
        {"open to others",
         [](const fs::path& base, const fs::path&) {
             ::mkdir((base / "zarnik").c_str(), 0700);
             ::chmod((base / "zarnik").c_str(), 0777);
         },
         "zarnik-"},
        {"a file", [](const fs::path& base, const fs::path&) { testkit::write_file(base / "zarnik", "x"); }, "zarnik-"},
    };
    for (const Case& c : cases) {
        testkit::TempDir base, elsewhere;
        c.plant(base.path(), elsewhere.path());
        auto folder = osbridge::paths::private_temp_folder(base.path());
        ASSERT_TRUE(folder) << c.what;
        // The table holds only the start of the fallback name, since the user id is known at run
        // time.
        const std::string expected = std::string(c.expected) == "zarnik-" ? "zarnik-" + UID : "zarnik";
        EXPECT_EQ(*folder, base / expected) << c.what;
        EXPECT_EQ(mode_of(*folder), fs::perms::owner_all) << c.what;
        EXPECT_TRUE(fs::is_empty(elsewhere.path())) << c.what;
    }
    // Both names taken by someone else: no folder.
    testkit::TempDir base;
    testkit::write_file(base / "zarnik", "x");
    testkit::write_file(base / ("zarnik-" + UID), "x");
    EXPECT_FALSE(osbridge::paths::private_temp_folder(base.path()));
}

TEST(PrivateTempFolder, FoldersAndFilesAreCreatedExclusively) {
    testkit::TempDir base;
    const std::string stem = "view-" + std::to_string(::getpid()) + "-";
    // Number 5 is taken, so 6 is used and the counter ends at 7, the next one to try.
    fs::create_directory(base / (stem + "5"));
    uint64_t counter = 5;
    auto folder = osbridge::paths::make_private_folder(base.path(), "view", counter);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, base / (stem + "6")) << "a taken name moves on to the next number";
    EXPECT_EQ(counter, 7u);
    EXPECT_EQ(mode_of(*folder), fs::perms::owner_all);

    auto fd = osbridge::paths::create_private_file(*folder / "f");
    ASSERT_TRUE(fd);
    ::close(*fd);
    EXPECT_EQ(mode_of(*folder / "f"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(osbridge::paths::create_private_file(*folder / "f")) << "an existing file is not reused";
    // A dangling link: creating through it would make target appear.
    fs::create_symlink(base / "target", *folder / "link");
    EXPECT_FALSE(osbridge::paths::create_private_file(*folder / "link"));
    EXPECT_FALSE(fs::exists(base / "target"));
}
