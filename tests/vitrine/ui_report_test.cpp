/*
 * Checks the report of items drawn on screen, from a single label up to the finished file. Items
 * go to the innermost open window, and its title, origin and scale arrive only when that window
 * ends. Finishing the frame turns the ended windows into one text, which replaces the file when it
 * differs from the text before. The file tests depend on this order of begin, add, end and finish,
 * and each works in its own temporary folder.
 */
#include "vitrine/host/ui_report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testkit.hpp"

namespace vitrine::host {
namespace {

TEST(UiReport, LabelsAreReadWithoutIdsIconsAndOuterSpaces) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"OK", "OK"},
        {"Extract##toolbar", "Extract"},
        {"##hidden", ""},
        {"\xEE\x88\xA0  Quick view", "Quick view"},   // U+E220, an icon glyph
        {"Caf\xC3\xA9 \xEE\x80\x80", "Caf\xC3\xA9"},  // accents kept, U+E000 dropped
        {"  two  words  ", "two  words"},
    };
    for (auto [label, readable] : cases) EXPECT_EQ(readable_label(label), readable) << label;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives 0 when stat fails, so two missing files would compare as equal; the test reads the file
// first and so knows it exists.
ino_t inode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(UiReport, WritesEachWindowsItemsOnTheScreenAndOnlyWhenTheyChange) {
    testkit::TempDir dir;
    auto file = dir.path() / "report.jsonl";
    UiReport report(file);

    auto frame = [&](std::string_view button) {
        report.begin_window();
        report.add("##window", ItemKind::Button, button, 10, 20, 90, 44);
        report.begin_window();  // an extra window drawn inside the main window's frame
        report.add("notice", ItemKind::Text, "Say \"hi\"\n", 0.5f, 1, 100, 20);
        // Ends the inner window, so its line comes first in the file. Item corners are relative to
        // the origin given here: x is 300 + 0.5 = 300.5, written as 301, and the width 100 - 0.5 =
        // 99.5 is written as 100.
        report.end_window("b.zip - Zarnik", 300, 200, 1.0f);
        report.end_window("a.zip - Zarnik", 100, 50, 1.0f);
        report.finish_frame();
    };
    frame("OK");
    EXPECT_EQ(read_all(file),
              "{\"window\": \"b.zip - Zarnik\", \"scope\": \"notice\", \"kind\": \"text\", \"text\": "
              "\"Say \\\"hi\\\"\\u000a\", \"x\": 301, \"y\": 201, \"w\": 100, \"h\": 19}\n"
              "{\"window\": \"a.zip - Zarnik\", \"scope\": \"\", \"kind\": \"button\", \"text\": \"OK\", "
              "\"x\": 110, \"y\": 70, \"w\": 80, \"h\": 24}\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "report.jsonl.tmp"));

    // The same items again: the file is not replaced.
    ino_t first = inode_of(file);
    frame("OK");
    EXPECT_EQ(inode_of(file), first);
    // Changed items replace it whole.
    frame("Cancel");
    EXPECT_NE(inode_of(file), first);
    EXPECT_NE(read_all(file).find("\"text\": \"Cancel\""), std::string::npos);
}

TEST(UiReport, AFrameWithoutItemsStillWritesAnEmptyReport) {
    testkit::TempDir dir;
    UiReport report(dir.path() / "report.jsonl");
    report.begin_window();
    report.end_window("Zarnik", 0, 0, 1.0f);
    report.finish_frame();
    // Existence is checked apart from the text, which alone would not show that a file was made.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "report.jsonl"));
    EXPECT_EQ(report.last_written(), "");
}

}  // namespace
}  // namespace vitrine::host
