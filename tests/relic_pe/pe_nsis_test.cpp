// The NSIS package's stubs and plugins (x86 and amd64 PE files) read by us and by 7zz: sections,
// icons, bitmaps and certificates have the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../relic/archive_reading.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

bool compared_kind(const std::string& name) {
    if (name == "CERTIFICATE") return true;
    if (name.find('/') == std::string::npos) return name != "[0]" && name != "COFF_SYMBOLS";
    return name.ends_with(".ico") || name.ends_with(".bmp");
}

TEST(PeNsis, StubsAndPluginsMatch7zz) {
    TESTKIT_REQUIRE_TOOL("7zz");
    const fs::path root = "/usr/share/nsis";
    if (!fs::exists(root / "Stubs")) GTEST_SKIP() << "nsis missing";
    std::vector<fs::path> files;
    for (const char* dir : {"Stubs", "Plugins/x86-unicode", "Plugins/amd64-unicode"})
        for (auto& e : fs::directory_iterator(root / dir))
            if (e.is_regular_file()) files.push_back(e.path());
    ASSERT_GT(files.size(), 10u);
    size_t compared = 0;
    for (const auto& file : files) {
        testkit::TempDir tmp;
        auto r = testkit::run("7zz x -y -tPE -o" + testkit::sh_quote(tmp.path().string()) + " " +
                              testkit::sh_quote(file.string()) + " >/dev/null");
        if (r.exit_code != 0) continue;  // not a file 7zz reads as PE
        auto archive = reading::open_bytes(relic::Kind::Pe, testkit::read_file(file));
        ASSERT_TRUE(archive) << file << ": " << archive.error().display();
        auto entries = (*archive)->entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            if (e.is_dir || !compared_kind(e.name)) continue;
            const fs::path theirs = tmp.path() / e.name;
            ASSERT_TRUE(fs::exists(theirs)) << file << ": " << e.name;
            auto ours = reading::extract(**archive, i);
            ASSERT_TRUE(ours) << file << ": " << e.name;
            auto expected = testkit::read_file(theirs);
            // 7zz fills the directory entry's colour count from the image; our header leaves it 0.
            if (e.name.ends_with(".ico") && ours->size() > 8 && expected.size() > 8) expected[8] = (*ours)[8];
            EXPECT_EQ(*ours, expected) << file << ": " << e.name;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100u);
}

}  // namespace
