// What the reader suites share: opening bytes as one legacy kind, extracting one entry into memory,
// and comparing a whole archive with a reference tool's extraction of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "relic/open.hpp"
#include "testkit.hpp"

namespace reading {

inline relic::Result<std::unique_ptr<relic::Archive>> open_bytes(relic::Kind kind, std::vector<uint8_t> bytes) {
    return relic::open(kind, std::make_unique<codecs::io::OwnedMemoryReader>(std::move(bytes)));
}

inline relic::Result<std::vector<uint8_t>> extract(relic::Archive& archive, size_t index,
                                                    relic::PasswordBytes password = std::nullopt) {
    codecs::io::VectorWriter sink;
    relic::GoOn go_on;
    auto n = archive.extract(index, password, sink, go_on);
    if (!n) return std::unexpected(n.error());
    EXPECT_EQ(*n, sink.bytes.size());
    return sink.bytes;
}

inline relic::PasswordBytes password(const std::string& text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Every file the tool extracted into dir is an entry with the same bytes, every folder is listed,
// and no file entry is missing from the tool's tree.
inline void expect_matches_tree(relic::Archive& archive, const std::filesystem::path& dir,
                                relic::PasswordBytes pw = std::nullopt) {
    std::set<std::string> tool_files, tool_dirs, our_files, our_dirs;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        auto rel = std::filesystem::relative(e.path(), dir).generic_string();
        (e.is_directory() ? tool_dirs : tool_files).insert(rel);
    }
    auto entries = archive.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        (e.is_dir ? our_dirs : our_files).insert(e.name);
        if (e.is_dir) continue;
        auto bytes = extract(archive, i, pw);
        ASSERT_TRUE(bytes) << e.name << ": " << bytes.error().display();
        EXPECT_EQ(*bytes, testkit::read_file(dir / e.name)) << e.name;
        EXPECT_EQ(e.size, bytes->size()) << e.name;
    }
    EXPECT_EQ(our_files, tool_files);
    for (const auto& d : tool_dirs) EXPECT_TRUE(our_dirs.contains(d)) << d;
}

// A small tree with text above 64 KiB, compressible binary, an empty file and a nested folder.
inline void make_tree(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "sub" / "deeper");
    testkit::write_file(root / "text.txt", testkit::text_bytes(150000, 1));
    auto binary = testkit::random_bytes(90000, 2);
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = uint8_t(binary[i] % 7 * (i % 5));
    testkit::write_file(root / "sub" / "binary.bin", binary);
    testkit::write_file(root / "sub" / "deeper" / "empty", std::vector<uint8_t>{});
    testkit::write_file(root / "sub" / "small.txt", std::string("hello\n"));
}

}  // namespace reading
