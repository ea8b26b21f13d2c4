// The remembered path lists, their pruning, and the default profile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "as_nobody.hpp"
#include "testkit.hpp"
#include "vitrine/settings/model.hpp"

namespace {

using namespace vitrine::settings;
namespace fs = std::filesystem;

TEST(SettingsModel, RecentKeepsTwelveNewestFirstWithoutDuplicates) {
    Settings s;
    // One path more than the list holds: the thirteenth pushes out "/a/1", leaving 13 down to 2.
    for (int i = 1; i <= 13; ++i) s.remember_recent("/a/" + std::to_string(i));
    ASSERT_EQ(s.recent.size(), 12u);
    EXPECT_EQ(s.recent.front(), "/a/13");
    EXPECT_EQ(s.recent.back(), "/a/2");
    // The old entry leaves before the new one counts, so no other path is lost and the length
    // stays 12. The new spelling is the one kept.
    s.remember_recent("/a//5");  // the same archive as /a/5, moved to the front
    ASSERT_EQ(s.recent.size(), 12u);
    EXPECT_EQ(s.recent.front(), "/a//5");
    EXPECT_EQ(std::ranges::count_if(s.recent, [](const fs::path& p) { return same_path(p, "/a/5"); }), 1);

    // A loaded list longer than 12 is cut only by the next remembered path.
    Settings loaded;
    // The new path goes in front of 20 entries, making 21, and the cut keeps the first 12: "/new"
    // and then "/d/0" to "/d/10".
    for (int i = 0; i < 20; ++i) loaded.destinations.push_back("/d/" + std::to_string(i));
    loaded.remember_destination("/new");
    ASSERT_EQ(loaded.destinations.size(), 12u);
    EXPECT_EQ(loaded.destinations[0], "/new");
    EXPECT_EQ(loaded.destinations[11], "/d/10");
}

TEST(SettingsModel, PathsAreEqualComponentByComponent) {
    struct Pair {
        const char* a;
        const char* b;
        bool same;
    };
    // Repeated and trailing slashes do not count, nor does a "." after the start, but a leading
    // "." does: "./a" is not "a". A ".." is never resolved, because with a symbolic link before it
    // the result could be another folder. Upper and lower case differ, and the disk plays no part.
    const Pair pairs[] = {
        {"a//b", "a/b", true},      {"/a/b/", "/a/b", true},  {"/a/./b", "/a/b", true}, {"/./a", "/a", true},
        {"./a", "a", false},        {"/a", "a", false},       {"/A/b", "/a/b", false},  {"/a/../b", "/b", false},
        {"/a/b", "/a/bc", false},   {"//a", "/a", true},      {".", "./", true},        {"", ".", false},
    };
    for (const auto& p : pairs) EXPECT_EQ(same_path(p.a, p.b), p.same) << p.a << " vs " << p.b;
}

// The returned flag says whether the list changed, and so whether there is something to save.
// Index 2 is one past the end of a list of two and is refused without touching it.
TEST(SettingsModel, FavouritesAddOnceAndRemoveByIndex) {
    Settings s;
    EXPECT_TRUE(s.add_favorite("/f/one"));
    EXPECT_TRUE(s.add_favorite("/f/two"));
    EXPECT_FALSE(s.add_favorite("/f/one/"));  // already there: nothing changes, nothing to save
    EXPECT_EQ(s.favorites, (std::vector<fs::path>{"/f/one", "/f/two"}));
    EXPECT_FALSE(s.remove_favorite(2));
    EXPECT_TRUE(s.remove_favorite(0));
    EXPECT_EQ(s.favorites, (std::vector<fs::path>{"/f/two"}));
}

TEST(SettingsModel, PruningKeepsOnlyUsableEntriesOfTheRightKind) {
    testkit::TempDir dir;
    fs::create_directory(dir / "folder");
    testkit::write_file(dir / "file.zip", std::string("x"));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::path folder = dir / "folder", file = dir / "file.zip", fifo = dir / "fifo", gone = dir / "gone";

    Settings s;
    // Each list mixes kinds on purpose: recent keeps only regular files, destinations only
    // folders, favourites both. The file appears twice because pruning does not remove duplicates.
    s.recent = {file, folder, gone, fifo, file};
    s.favorites = {folder, gone, file, fifo};
    s.destinations = {file, folder, gone};
    EXPECT_TRUE(prune_remembered_paths(s));
    EXPECT_EQ(s.recent, (std::vector<fs::path>{file, file}));
    EXPECT_EQ(s.favorites, (std::vector<fs::path>{folder, file}));
    EXPECT_EQ(s.destinations, (std::vector<fs::path>{folder}));
    // A second pass finds nothing to drop and says so, which tells the caller that no save is
    // needed.
    EXPECT_FALSE(prune_remembered_paths(s));
}

TEST(SettingsModel, UsablePathsCanBeListedOrOpened) {
    testkit::TempDir dir;
    fs::create_directory(dir / "locked");
    testkit::write_file(dir / "secret", std::string("x"));
    testkit::write_file(dir / "open", std::string("x"));
    fs::create_symlink(dir / "open", dir / "link");
    EXPECT_TRUE(path_is_usable(dir / "open"));
    EXPECT_TRUE(path_is_usable(dir / "link"));
    EXPECT_TRUE(path_is_usable(dir.path()));
    EXPECT_FALSE(path_is_usable(dir / "missing"));
    // The device opens without trouble, but it is neither a regular file nor a folder.
    EXPECT_FALSE(path_is_usable("/dev/null"));

    // Permissions are checked as an ordinary user; root reads everything.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "locked").c_str(), 0300);
    ::chmod((dir / "secret").c_str(), 0200);
    ::chmod((dir / "open").c_str(), 0644);
    // One bit per path lets a single exit code carry three answers. Mode 0300 allows entering the
    // folder but not listing it, and 0200 allows writing the file but not reading it, so only
    // "open" counts: 0 | 0 | 4 = 4. The codes 255 and -1 for a failed child cannot equal 4.
    int verdicts = settings_test::as_nobody([&] {
        return (path_is_usable(dir / "locked") ? 1 : 0) | (path_is_usable(dir / "secret") ? 2 : 0) |
               (path_is_usable(dir / "open") ? 4 : 0);
    });
    EXPECT_EQ(verdicts, 4);
}

TEST(SettingsModel, DefaultProfileIsTheFirstOfItsName) {
    Settings s;
    EXPECT_EQ(s.default_profile(), nullptr);
    s.add_profiles.resize(3);
    s.add_profiles[0].name = "a";
    s.add_profiles[1].name = "b";
    s.add_profiles[2].name = "b";
    s.default_add_profile = "b";
    // Two profiles share the name and the earlier one wins. The result points into add_profiles
    // itself, so it must not be kept across changes to that list.
    EXPECT_EQ(s.default_profile(), &s.add_profiles[1]);
    // Names match by exact case, and a name without a profile gives null, not the first profile.
    s.default_add_profile = "B";
    EXPECT_EQ(s.default_profile(), nullptr);

    const Profile p;
    // The length stands in for the whole default mask list, so a change to that default has to be
    // matched here.
    EXPECT_EQ(p.store_masks.size(), 161u);
    EXPECT_EQ(p.recovery_percent, 3);
    EXPECT_EQ(p.volume_unit, VolumeUnit::Mb);
    EXPECT_TRUE(p.solid);
}

}  // namespace
