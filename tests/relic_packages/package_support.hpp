// What the package suites share: running a shell line in a folder, batch-extracting a whole archive,
// and a tree with a symbolic link and a hard link beside the usual files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "../relic/archive_reading.hpp"
#include "relic_fakes.hpp"
#include "testkit.hpp"

namespace packages {

inline testkit::RunResult sh(const testkit::TempDir& dir, const std::string& line) {
    auto r = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && " + line);
    EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.err;
    return r;
}

inline std::vector<size_t> all_indices(const relic::Archive& a) {
    std::vector<size_t> v(a.entries().size());
    std::iota(v.begin(), v.end(), size_t(0));
    return v;
}

// The tree of reading::make_tree plus a symbolic link and a second name of one file.
inline void make_linked_tree(const std::filesystem::path& root) {
    reading::make_tree(root);
    std::filesystem::create_symlink("sub/small.txt", root / "link");
    std::filesystem::create_hard_link(root / "text.txt", root / "sub" / "text-again.txt");
}

// Every regular file of root has an entry with its bytes (by single extract and by batch), every
// symbolic link an entry whose target is the link's.
inline void expect_same_as_tree(relic::Archive& archive, const std::filesystem::path& root) {
    testkit::RecordingSink sink;
    ASSERT_TRUE(archive.extract_batch(all_indices(archive), std::nullopt, sink));
    auto entries = archive.entries();
    size_t files = 0;
    for (auto& f : std::filesystem::recursive_directory_iterator(root)) {
        const auto rel = f.path().lexically_relative(root).generic_string();
        size_t i = 0;
        while (i < entries.size() && entries[i].name != rel) ++i;
        ASSERT_LT(i, entries.size()) << rel;
        if (f.is_symlink()) {
            EXPECT_EQ(entries[i].link_target, std::filesystem::read_symlink(f.path()).string()) << rel;
        } else if (f.is_regular_file()) {
            ++files;
            const auto want = testkit::read_file(f.path());
            auto one = reading::extract(archive, i);
            ASSERT_TRUE(one) << rel << ": " << one.error().display();
            EXPECT_TRUE(*one == want) << rel;
            EXPECT_TRUE(sink.data[i] == want) << rel << " (batch)";
            EXPECT_EQ(entries[i].size, want.size()) << rel;
        } else {
            EXPECT_TRUE(entries[i].is_dir) << rel;
        }
    }
    EXPECT_GT(files, 0u);
}

}  // namespace packages
