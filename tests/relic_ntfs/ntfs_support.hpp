// Making NTFS volumes for the tests: mkntfs for the empty volume, wimapply for a whole tree, and
// the libntfs-3g writer helper for what no tool writes into an unmounted image.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../relic/archive_reading.hpp"
#include "../relic/image_tree.hpp"
#include "testkit.hpp"

namespace ntfs_support {

namespace fs = std::filesystem;

// A fresh volume of size_mib MiB; extra options go to mkntfs (a label, a cluster size).
inline void make_volume(const fs::path& image, unsigned size_mib, const std::string& options = "") {
    testkit::run_ok("truncate -s " + std::to_string(size_mib) + "M " + testkit::sh_quote(image) +
                    " && mkntfs -F -Q -q " + options + " " + testkit::sh_quote(image) + " >/dev/null 2>&1");
}

// Runs the writer helper's commands against the image.
inline void write(const fs::path& image, const std::vector<std::string>& commands) {
    std::string line = "ASAN_OPTIONS=detect_leaks=0 " + testkit::sh_quote(testkit::built("ntfs_writer").string()) +
                       " " + testkit::sh_quote(image);
    for (const auto& c : commands) line += " " + testkit::sh_quote(c);
    testkit::run_ok(line);
}

// What ntfscat prints for a path, or for one of its named streams.
inline std::vector<uint8_t> ntfscat(const fs::path& image, const std::string& path, const std::string& stream = "") {
    std::string line = "ntfscat ";
    if (!stream.empty()) line += "-a 0x80 -n " + testkit::sh_quote(stream) + " ";
    auto r = testkit::run(line + testkit::sh_quote(image) + " " + testkit::sh_quote(path));
    EXPECT_EQ(r.exit_code, 0) << path << ":" << stream << "\n" << r.err;
    return {r.out.begin(), r.out.end()};
}

inline relic::Result<std::unique_ptr<relic::Archive>> open(const fs::path& image) {
    return image_tree::open_file(relic::Kind::Ntfs, image);
}

}  // namespace ntfs_support

#define NTFS_REQUIRE_TOOLS()                                                              \
    do {                                                                                  \
        TESTKIT_REQUIRE_TOOL("mkntfs");                                                   \
        TESTKIT_REQUIRE_TOOL("ntfscat");                                                  \
        if (!std::filesystem::exists(testkit::built("ntfs_writer"))) GTEST_SKIP() << "ntfs_writer missing"; \
    } while (0)
