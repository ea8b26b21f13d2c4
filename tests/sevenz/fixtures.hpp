// Archives made at test time with 7zz, and what 7zz itself reports about them.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "testkit.hpp"

namespace sevenz_test {

// A small tree with text, incompressible data, an empty file, an empty folder, a nested folder and a
// symbolic link.
void make_tree(const std::filesystem::path& root);

// Runs 7zz with the arguments (already quoted) in folder cwd; fails the test when it fails.
testkit::RunResult sevenzip(const std::string& args, const std::filesystem::path& cwd = {});

// arkiv-tool with the arguments (already quoted).
testkit::RunResult arkiv_tool(const std::string& args);

// `7zz l -slt`: one map of field name to value per entry, in archive order.
std::vector<std::map<std::string, std::string>> slt(const std::filesystem::path& archive, const std::string& extra = "");

// The fields `arkiv-tool list` prints for each entry, and its archive line's key=value fields.
struct Listing {
    std::vector<std::vector<std::string>> entries;
    std::map<std::string, std::string> archive;
    int exit_code = -1;
    std::string err;
};
Listing list(const std::filesystem::path& archive, const std::string& password = "");

// True when `diff -r` finds the trees equal (symbolic links compared as links).
bool same_tree(const std::filesystem::path& a, const std::filesystem::path& b, std::string* diff = nullptr);

// Extracts the archive with arkiv-tool (password "pw") at each thread count, into "oursN" beside
// `theirs`, and expects every tree to equal `theirs`.
void expect_extracts_like(const std::filesystem::path& archive, const std::filesystem::path& theirs,
                          std::initializer_list<int> thread_counts);

}  // namespace sevenz_test
