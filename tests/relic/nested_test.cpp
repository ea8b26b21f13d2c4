#include <gtest/gtest.h>

#include "relic/util/nested.hpp"
#include "relic_fakes.hpp"
#include "text_support.hpp"

namespace {

using testkit::FakeArchive;
using testkit::FakeMember;
using testkit::RecordingSink;

std::unique_ptr<FakeArchive> part(std::vector<std::string> names, bool names_encrypted = false,
                                  std::optional<relic::Error> failure = std::nullopt) {
    std::vector<FakeMember> members;
    for (auto& n : names) {
        FakeMember m;
        m.entry.name = n;
        m.data.assign(n.begin(), n.end());
        m.failure = failure;
        members.push_back(std::move(m));
    }
    relic::ArchiveInfo info;
    info.names_encrypted = names_encrypted;
    return std::make_unique<FakeArchive>(std::move(members), info);
}

using relic_test::entry_names;

TEST(Nested, PartsAppearUnderTheirFolders) {
    relic::util::NestedArchive disk(relic::ArchiveInfo{});
    disk.add_part("0.fat", part({"a", "b/c"}));
    disk.add_part("0.fat", part({"d"}));
    disk.add_part("", part({"raw.img"}, true));
    EXPECT_EQ(entry_names(disk), (std::vector<std::string>{"0.fat", "0.fat/a", "0.fat/b/c", "0.fat/d", "raw.img"}));
    EXPECT_TRUE(disk.entries()[0].is_dir);
    auto loc = disk.locators();
    const std::vector<std::pair<int64_t, uint64_t>> expected = {{-1, 0}, {0, 0}, {0, 1}, {1, 0}, {2, 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(loc[i].part, expected[i].first) << i;
        EXPECT_EQ(loc[i].index, expected[i].second) << i;
    }
    EXPECT_TRUE(disk.info().names_encrypted);
}

TEST(Nested, ExtractGoesToTheOwningPart) {
    relic::util::NestedArchive disk(relic::ArchiveInfo{});
    disk.add_part("p", part({"x", "yy"}));
    codecs::io::VectorWriter out;
    relic::GoOn go;
    EXPECT_EQ(*disk.extract(0, std::nullopt, out, go), 0u);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(*disk.extract(2, std::nullopt, out, go), 2u);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "yy");
    EXPECT_EQ(disk.extract(3, std::nullopt, out, go).error().tag(), relic::Error::Tag::Unsupported);
}

TEST(Nested, BatchReportsFoldersFirstThenRunsPartsInPartOrder) {
    relic::util::NestedArchive disk(relic::ArchiveInfo{});
    disk.add_part("p0", part({"a"}, false, relic::Error::crc()));
    disk.add_part("p1", part({"b"}));
    RecordingSink sink;
    // p1/b, p0/a, folder p0
    auto r = disk.extract_batch(std::vector<size_t>{3, 1, 0}, std::nullopt, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Crc);  // part 0's failure did not stop part 1
    ASSERT_EQ(sink.finished.size(), 3u);
    EXPECT_EQ(sink.finished[0].index, 0u);
    EXPECT_EQ(sink.finished[0].bytes, 0u);
    EXPECT_EQ(sink.finished[1].index, 1u);
    EXPECT_EQ(sink.finished[2].index, 3u);
    EXPECT_EQ(std::string(sink.data[3].begin(), sink.data[3].end()), "b");
}

TEST(Nested, BatchRefusesOutOfRangeBeforeAnythingAndStopsOnSinkErrors) {
    relic::util::NestedArchive disk(relic::ArchiveInfo{});
    disk.add_part("p0", part({"a"}));
    disk.add_part("p1", part({"b"}));
    RecordingSink sink;
    auto r = disk.extract_batch(std::vector<size_t>{1, 9}, std::nullopt, sink);
    EXPECT_EQ(r.error().display(), "unsupported: item index 9 out of range");
    EXPECT_TRUE(sink.opened.empty());

    RecordingSink refusing;
    refusing.writer_error_at = 1;
    r = disk.extract_batch(std::vector<size_t>{1, 3}, std::nullopt, refusing);
    EXPECT_EQ(r.error().display(), "sink refused");
    EXPECT_EQ(refusing.opened, (std::vector<size_t>{1}));  // part 1 never ran
}

}  // namespace
