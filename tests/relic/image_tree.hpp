// Comparing a file-system image's listing with a reference tool's extraction of it, symbolic links
// included (their targets, not the files they point at).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "archive_reading.hpp"

namespace image_tree {

inline const relic::Entry* find(relic::Archive& archive, const std::string& name, size_t* index = nullptr) {
    auto entries = archive.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) {
            if (index) *index = i;
            return &entries[i];
        }
    return nullptr;
}

// Every file, folder and link under dir is listed with the same bytes or target, and the listing
// holds nothing else (beyond names the caller excuses, such as boot images).
inline void expect_same_tree(relic::Archive& archive, const std::filesystem::path& dir,
                             const std::set<std::string>& extra_allowed = {}) {
    namespace fs = std::filesystem;
    std::set<std::string> tool_names;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = it->path().lexically_relative(dir).generic_string();
        tool_names.insert(rel);
        size_t index = 0;
        const relic::Entry* e = find(archive, rel, &index);
        if (!e) {
            ADD_FAILURE() << "not listed: " << rel;
            continue;
        }
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            EXPECT_EQ(e->link_target.value_or("<none>"), fs::read_symlink(it->path()).string()) << rel;
        } else if (fs::is_directory(status)) {
            EXPECT_TRUE(e->is_dir) << rel;
        } else {
            auto bytes = reading::extract(archive, index);
            ASSERT_TRUE(bytes) << rel << ": " << bytes.error().display();
            EXPECT_EQ(*bytes, testkit::read_file(it->path())) << rel;
            EXPECT_EQ(e->size, bytes->size()) << rel;
        }
    }
    for (const auto& e : archive.entries())
        EXPECT_TRUE(tool_names.contains(e.name) || extra_allowed.contains(e.name)) << "extra entry: " << e.name;
}

inline relic::Result<std::unique_ptr<relic::Archive>> open_file(relic::Kind kind, const std::filesystem::path& p) {
    return reading::open_bytes(kind, testkit::read_file(p));
}

}  // namespace image_tree
