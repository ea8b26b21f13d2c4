// Planning figures, size texts and the RAR cut rule on fake facts.
#include <gtest/gtest.h>

#include "arkiv/shrink/engine.hpp"

namespace {
using namespace arkiv::shrink;
using namespace arkiv::shrink::engine;

arkiv::Entry file(uint64_t size) {
    arkiv::Entry e;
    e.size = size;
    return e;
}

TEST(ShrinkPlan, NeedsRoundUpFilesOnly) {
    arkiv::Entry folder, link;
    folder.kind = arkiv::EntryKind::Folder;
    link.kind = arkiv::EntryKind::Symlink;
    // A size that would need a block if this were a file, so the zero below comes from the kind.
    link.size = 10;
    // Sizes round up to whole blocks of 4096: 1 needs one block, 4096 still one, 4097 two.
    EXPECT_EQ(entry_need(file(1)), 4096u);
    EXPECT_EQ(entry_need(file(4096)), 4096u);
    EXPECT_EQ(entry_need(file(4097)), 8192u);
    EXPECT_EQ(entry_need(file(0)), 0u);
    EXPECT_EQ(entry_need(folder), 0u);
    EXPECT_EQ(entry_need(link), 0u);
}

TEST(ShrinkPlan, SortIsDescendingAndStable) {
    // Two batches share start 30. The one with cut 50 comes out ahead of the one with cut 30,
    // although it is listed second.
    std::vector<Batch> b = {{{0}, 10, 10, 0}, {{1}, 30, 30, 0}, {{2}, 30, 50, 0}, {{3}, 20, 20, 0}};
    sort_batches(b);
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const auto& x : b) got.push_back({x.start, x.cut});
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{30, 50}, {30, 30}, {20, 20}, {10, 10}}));
}

TEST(ShrinkPlan, SpacePlanOnOneAndTwoFileSystems) {
    std::vector<arkiv::Entry> entries = {file(4096), file(8192)};
    // Highest batch first: entry 1 at 10000, then entry 0 at 0.
    std::vector<Batch> sorted = {{{1}, 10000, 10000, 0}, {{0}, 0, 0, 0}};
    // On separate file systems cutting the archive frees nothing for the output, so the peak is
    // the whole total plus the extra 100: 4096 + 8192 + 100 = 12388.
    SpacePlan apart = space_plan(entries, sorted, 20000, 100, false);
    EXPECT_EQ(apart.total, 12288u);
    EXPECT_EQ(apart.largest, 8192u);
    EXPECT_EQ(apart.peak, 12388u);
    // On one file system the cuts count. Entry 1 needs 100 + 8192 = 8292, cutting from 20000 to
    // 10000 gives back 10000, and entry 0 then brings the figure to 2388, so the first step is the
    // peak.
    SpacePlan same = space_plan(entries, sorted, 20000, 100, true);
    EXPECT_EQ(same.peak, 8292u);  // 8292, then 10000 freed, then 2388
}

TEST(ShrinkPlan, SizeTexts) {
    // Units step by 1000. The unit is picked before rounding, so 999950 stays in KB and shows as
    // 1000.0, and TB is the last unit however large the number.
    std::pair<uint64_t, const char*> cases[] = {{1, "1 bytes"},           {999, "999 bytes"},     {1000, "1.0 KB"},
                                                {1536000, "1.5 MB"},      {999950, "1000.0 KB"},  {3000000000, "3.0 GB"},
                                                {5000000000000000, "5000.0 TB"}};
    for (auto [n, text] : cases) EXPECT_EQ(size_text(n), text) << n;
}

TEST(ShrinkPlan, RarVolumeStaysUntilFilesRunningIntoItAreOut) {
    // Volumes [0,100) [100,200) [200,300); A in 0-1, B in 1, C in 1-2.
    auto b = rar_batches({100, 100, 100}, {{0, 1}, {1, 1}, {1, 2}});
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].indices, std::vector<uint32_t>{0});
    EXPECT_EQ(b[0].start, 0u);
    EXPECT_EQ(b[0].cut, 0u);
    EXPECT_EQ(b[1].indices, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(b[1].start, 100u);
    EXPECT_EQ(b[1].cut, 300u);
    EXPECT_EQ(b[1].end, 300u);
    // No file starts in volume 2, yet it still gets a batch.
    EXPECT_TRUE(b[2].indices.empty());
    EXPECT_EQ(b[2].cut, 300u);

    // Files each inside one volume: every cut point is the start point.
    for (const auto& x : rar_batches({100, 50, 70}, {{0, 0}, {1, 1}, {2, 2}})) EXPECT_EQ(x.cut, x.start);
}

}  // namespace
