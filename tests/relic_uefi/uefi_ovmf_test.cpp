// Debian's OVMF firmware images read by us and by 7zz: every PE image 7zz finds is one of our
// entries, byte for byte, under the same path.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "../relic/archive_reading.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

// The parameter is a bare file name, joined to /usr/share/OVMF in the test body.
class UefiOvmf : public ::testing::TestWithParam<const char*> {};

TEST_P(UefiOvmf, PeImagesMatch7zz) {
    TESTKIT_REQUIRE_TOOL("7zz");
    const fs::path image = fs::path("/usr/share/OVMF") / GetParam();
    if (!fs::exists(image)) GTEST_SKIP() << image << " missing";
    testkit::TempDir tmp;
    auto r = testkit::run("7zz x -y -tUEFIf -o" + testkit::sh_quote(tmp.path().string()) + " " +
                          testkit::sh_quote(image.string()) + " >/dev/null");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    auto archive = reading::open_bytes(relic::Kind::Uefi, testkit::read_file(image));
    ASSERT_TRUE(archive) << archive.error().display();
    std::map<std::string, size_t> ours;
    // Contents are kept apart from names, so an image that we list under another path fails only
    // the path count and not the byte check as well.
    std::set<std::vector<uint8_t>> our_bytes;
    for (size_t i = 0; i < (*archive)->entries().size(); ++i) {
        const auto& e = (*archive)->entries()[i];
        if (e.is_dir) continue;
        // A repeated name keeps its last index only, but the bytes of both entries still reach
        // our_bytes.
        ours[e.name] = i;
        auto bytes = reading::extract(**archive, i);
        ASSERT_TRUE(bytes) << e.name;
        our_bytes.insert(*bytes);
    }
    size_t images = 0, same_path = 0;
    std::string missing_paths;
    for (auto& f : fs::recursive_directory_iterator(tmp.path())) {
        if (!f.is_regular_file()) continue;
        auto bytes = testkit::read_file(f.path());
        // Raw sections and other files that 7zz writes are passed over: only files of at least 64
        // bytes starting with "MZ" count. The comparison runs one way, so entries of ours that 7zz
        // lacks are not reported.
        if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') continue;
        ++images;
        const auto rel = f.path().lexically_relative(tmp.path()).generic_string();
        EXPECT_TRUE(our_bytes.contains(bytes)) << rel;
        if (ours.contains(rel)) ++same_path;
        else missing_paths += rel + "\n";
    }
    // Without this floor, a run that extracted no images would pass with 0 == 0.
    EXPECT_GT(images, 50u);
    EXPECT_EQ(same_path, images) << missing_paths;
}

// Test names may not hold the dots of the file names, hence the short labels.
INSTANTIATE_TEST_SUITE_P(Debian, UefiOvmf, ::testing::Values("OVMF_CODE_4M.fd", "OVMF_CODE.fd"),
                         [](const auto& info) { return std::string(info.param).find("4M") != std::string::npos ? std::string("code_4m") : std::string("code"); });

}  // namespace
