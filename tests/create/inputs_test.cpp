/*
 * Checks how paths given by a user become archive items, how an input file is opened and how an
 * item's attribute word and link target are made. The tests build small trees in a temporary
 * folder, with links, FIFOs and a name that is not UTF-8, and compare the results with names,
 * modes and times set or read through the system. Calls that could wait on a FIFO run under a time
 * limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "arkiv/create/inputs.hpp"
#include "testkit.hpp"

using namespace arkiv;
using create::InputItem;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_of(const std::vector<InputItem>& items) {
    std::vector<std::string> names;
    for (const auto& i : items) names.push_back(i.name);
    return names;
}

// Runs f on its own thread and fails the test instead of hanging when it does not finish.
template <class F>
auto within_seconds(int seconds, F f) {
    // The async policy is needed: a deferred task would not start until get(), and the wait below
    // would never see it ready.
    auto future = std::async(std::launch::async, std::move(f));
    if (future.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked";
        // Leaving normally would wait in the future's destructor until the task ends, so the
        // process exits at once and the remaining tests do not run.
        std::_Exit(1);  // the blocked thread cannot be joined
    }
    return future.get();
}

}  // namespace

TEST(GatherInputs, FoldersFirstChildrenInByteOrder) {
    testkit::TempDir dir;
    const auto a = dir / "a";
    fs::create_directories(a / "empty");
    testkit::write_file(a / "b", std::string("bb"));
    testkit::write_file(a / "A", std::string("A"));
    // The byte 0xff is never valid in UTF-8; the item's name carries the replacement character
    // U+FFFD (ef bf bd) in its place.
    testkit::write_file(a / std::string("bad\xff", 4), std::string("x"));
    fs::create_directories(dir / "target" / "inner");
    fs::create_symlink(dir / "target", a / "link");
    testkit::write_file(dir / "top.txt", std::string("top"));

    // The trailing slash must not cost the folder its name: the items still start with "a".
    const std::vector<fs::path> paths = {a.string() + "/", dir / "top.txt"};
    auto gathered = create::gather_inputs(paths);
    ASSERT_TRUE(gathered) << gathered.error().display();
    // 'A' (0x41) sorts before 'b' (0x62), and "b" before the longer "bad". Nothing from
    // target/inner appears, since the link is listed but not entered.
    EXPECT_EQ(names_of(gathered->items),
              (std::vector<std::string>{"a", "a/A", "a/b", "a/bad\xef\xbf\xbd", "a/empty", "a/link", "top.txt"}));
    const auto& items = gathered->items;
    EXPECT_EQ(items[0].kind, 1);
    EXPECT_EQ(items[0].size, 0u);
    EXPECT_EQ(items[2].kind, 0);
    EXPECT_EQ(items[2].size, 2u);
    EXPECT_EQ(items[2].source, a / "b");
    EXPECT_EQ(items[4].kind, 1);
    EXPECT_EQ(items[5].kind, 2);  // a link to a folder, not followed
    EXPECT_EQ(items[5].size, 0u);
    ASSERT_TRUE(items[6].modified);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "top.txt").c_str(), &st), 0);
    // Only whole seconds are compared, not the fraction.
    EXPECT_EQ(items[6].modified->seconds, st.st_mtim.tv_sec);
    EXPECT_EQ(gathered->skipped, 0u);
}

TEST(GatherInputs, SpecialFilesAreSkippedUnopened) {
    testkit::TempDir dir;
    fs::create_directories(dir / "d");
    // Opening a FIFO for reading normally waits until a writer opens it, so an attempt to open one
    // here would hang.
    ASSERT_EQ(::mkfifo((dir / "d" / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "top-fifo").c_str(), 0600), 0);
    testkit::write_file(dir / "d" / "file", std::string("x"));
    const std::vector<fs::path> paths = {dir / "d", dir / "top-fifo"};
    auto gathered = within_seconds(10, [&] { return create::gather_inputs(paths); });
    ASSERT_TRUE(gathered);
    EXPECT_EQ(names_of(gathered->items), (std::vector<std::string>{"d", "d/file"}));
    // One FIFO was found inside the folder and one was named directly; both count.
    EXPECT_EQ(gathered->skipped, 2u);

    // A file that became a FIFO after gathering is refused, not waited on.
    auto opened = within_seconds(10, [&] { return create::open_input_file(dir / "top-fifo"); });
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), codecs::io::IoKind::InvalidInput);
}

TEST(GatherInputs, PathsWithoutAFinalNameAreUnsafe) {
    // The form of the path decides, not whether it exists: "/" and "." are there and are still
    // refused. The error's text gives the path back as it was written.
    for (const char* path : {"/", ".", "..", "a/..", "./"}) {
        auto gathered = create::gather_inputs(std::vector<fs::path>{path});
        ASSERT_FALSE(gathered) << path;
        EXPECT_EQ(gathered.error().tag(), Error::Tag::UnsafePath) << path;
        EXPECT_EQ(gathered.error().text(), path);
    }
    testkit::TempDir dir;
    auto missing = create::gather_inputs(std::vector<fs::path>{dir / "missing"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().tag(), Error::Tag::Io);
}

TEST(EntryAttributes, ModeWordsAndLinkTargets) {
    testkit::TempDir dir;
    testkit::write_file(dir / "f", std::string("x"));
    // Modes are set explicitly because the umask affects those given at creation.
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0640), 0);
    fs::create_directories(dir / "d");
    ASSERT_EQ(::chmod((dir / "d").c_str(), 0750), 0);
    ASSERT_EQ(::symlink("..\\up/there", (dir / "l").c_str()), 0);
    ASSERT_EQ(::symlink("d", (dir / "ld").c_str()), 0);

    auto file = create::entry_attributes({dir / "f", "f", std::nullopt, 1, 0});
    ASSERT_TRUE(file);
    // The file type and permissions from stat fill the upper 16 bits: 0100640 is 0x81a0, so the
    // word is 0x81a08020. The unsigned suffix keeps the shift from overflowing a signed int.
    EXPECT_EQ(file->word, (0100640u << 16) | 0x8000 | 0x20);
    EXPECT_FALSE(file->link_target);
    EXPECT_TRUE(file->has_attributes);

    auto folder = create::entry_attributes({dir / "d", "d", std::nullopt, 0, 1});
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->word, (040750u << 16) | 0x8000 | 0x10);

    auto link = create::entry_attributes({dir / "l", "l", std::nullopt, 0, 2});
    ASSERT_TRUE(link);
    // The link's target does not exist, so these values can come only from the link itself. Its
    // mode 0120777 is 0xa1ff, which gives 0xa1ff8020.
    EXPECT_EQ(link->word, (0120777u << 16) | 0x8000 | 0x20);
    // The backslash in the stored target comes back as a slash.
    EXPECT_EQ(link->link_target, "../up/there");

    auto gone = create::entry_attributes({dir / "gone", "gone", std::nullopt, 0, 0});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().tag(), Error::Tag::Io);
}
