// Helpers the test suites share: private temporary folders, running reference tools, fixture paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// A private folder (0700) removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    // The same inside another folder (e.g. /dev/shm, where reading a sparse file's holes is cheap).
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& leaf) const { return path_ / leaf; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs a shell command line (sh -c), capturing both outputs.
RunResult run(const std::string& command);
// Runs a command line that must succeed; otherwise the test fails with the command and its error
// output.
inline void run_ok(const std::string& command) {
    auto r = run(command);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.err;
}

// Quotes a text for the shell.
std::string sh_quote(const std::string& text);
// A path quoted for sh.
inline std::string quoted(const std::filesystem::path& path) { return sh_quote(path.string()); }
// True when the named program is on PATH.
bool have_tool(const std::string& name);
// The command prefix that runs a program as user nobody, or empty when this test program cannot run
// so: setpriv missing, or its shared libraries in a folder nobody may read (a clone in root's home).
std::string as_nobody();
// Whether a shell command run under `unshare -m` gets a mount namespace of its own with its mounts
// made private: root, with unshare, and allowed to (a container may withhold it from root).
bool private_mounts();

// tests/fixtures/<rel> in the repository (third-party archives under libarchive/ and rarfile/).
std::filesystem::path repo_fixture(const std::string& rel);
// A built program of this project by name ("arkiv-tool", "zarnik", "zarnik-sfx").
std::filesystem::path built(const std::string& name);

std::vector<uint8_t> read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
void write_file(const std::filesystem::path& p, const std::string& text);
// The permission bits of the path itself, not of what a link there points to.
inline std::filesystem::perms mode_of(const std::filesystem::path& path) {
    return std::filesystem::symlink_status(path).permissions();
}
// Deterministic pseudo-random bytes (xorshift), and text with many repeats.
std::vector<uint8_t> random_bytes(size_t n, uint64_t seed);
std::vector<uint8_t> text_bytes(size_t n, uint64_t seed);
// The text's bytes, as they stand.
inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
// The parts one after another.
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace testkit

// Skips the current test when a reference tool is missing.
#define TESTKIT_REQUIRE_TOOL(name)                                           \
    do {                                                                     \
        if (!::testkit::have_tool(name)) GTEST_SKIP() << name << " missing"; \
    } while (0)
