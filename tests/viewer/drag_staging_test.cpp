// The private folder a drag out of an archive stages its placeholders in, and what it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include "testkit.hpp"
#include "vitrine/viewer/drag_out.hpp"

namespace fs = std::filesystem;
using vitrine::viewer::stage_drag;
using vitrine::viewer::StagedRow;

namespace {

using testkit::mode_of;
std::string staging_name(uint64_t n) { return "drag-" + std::to_string(::getpid()) + "-" + std::to_string(n); }

TEST(StageDrag, EmptyPrivatePlaceholdersInAFolderOfItsOwn) {
    testkit::TempDir base;
    uint64_t counter = 5;
    const StagedRow rows[] = {{"docs", true}, {"a b#.txt", false}};
    auto staged = stage_drag(base.path(), counter, rows);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->folder, base / staging_name(5));
    EXPECT_EQ(counter, 6u);
    EXPECT_EQ(mode_of(staged->folder), fs::perms::owner_all);
    ASSERT_EQ(staged->items.size(), 2u);
    EXPECT_EQ(staged->items[0].path, staged->folder / "docs");
    EXPECT_TRUE(staged->items[0].folder);
    EXPECT_TRUE(fs::is_directory(staged->items[0].path));
    EXPECT_TRUE(fs::is_empty(staged->items[0].path));
    EXPECT_EQ(mode_of(staged->items[0].path), fs::perms::owner_all);
    EXPECT_EQ(staged->items[1].path, staged->folder / "a b#.txt");
    EXPECT_EQ(fs::file_size(staged->items[1].path), 0u);
    EXPECT_EQ(mode_of(staged->items[1].path), fs::perms::owner_read | fs::perms::owner_write);
}

// A name that would leave the folder fails the whole drag, and what was made for it goes.
TEST(StageDrag, NamesLeavingTheFolderMakeNothing) {
    for (const char* bad : {"../x", "..", ""}) {
        SCOPED_TRACE(bad);
        testkit::TempDir base;
        uint64_t counter = 1;
        const StagedRow rows[] = {{"fine.txt", false}, {bad, false}};
        auto staged = stage_drag(base.path(), counter, rows);
        ASSERT_FALSE(staged);
        EXPECT_FALSE(staged.error().empty());
        EXPECT_TRUE(fs::is_empty(base.path()));
    }
}

// Someone who planted a link under the next staging name gets nothing written through it: the
// drag moves on to the next free name.
TEST(StageDrag, PlantedLinkAtTheNextNameIsNotFollowed) {
    testkit::TempDir base, elsewhere;
    fs::create_directory_symlink(elsewhere.path(), base / staging_name(1));
    uint64_t counter = 1;
    const StagedRow rows[] = {{"a.txt", false}, {"docs", true}};
    auto staged = stage_drag(base.path(), counter, rows);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->folder, base / staging_name(2));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(fs::is_symlink(base / staging_name(1)));
}

}  // namespace
