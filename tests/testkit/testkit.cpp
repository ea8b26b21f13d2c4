/*
 * Gives the test suites temporary folders, shell commands, file access and repeatable input data.
 * The shell probes and the tests' own commands go through run, which sends both outputs to files
 * in a TempDir of its own and reads them back once the shell has ended. The answers of as_nobody
 * and private_mounts are kept for the life of the process, as their probes start other programs.
 * The data generators depend on nothing but their size and seed, so a failing input can be made
 * again.
 */
#include "testkit.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testkit {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent) {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer, and path_
    // can be set only after the call.
    std::string tmpl = (parent / "zarnik-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Errors go into ec instead of being thrown, because an exception leaving a destructor would
    // end the test program.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_directory follows links and so does permissions; without the symlink test a link to a
        // folder outside would have that folder's mode changed.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

namespace {

// The whole file in large reads: tools' outputs and extracted trees run to hundreds of megabytes, which
// a character at a time takes seconds under the sanitizers.
template <class Bytes>
Bytes read_whole(const std::string& path) {
    Bytes data;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!in) return data;
    std::error_code ec;
    constexpr size_t CHUNK = 1 << 20;
    // The extra chunk is room for the last round, which grows the buffer before it finds the end:
    // a 3 MiB file reaches 4 MiB for a moment without a reallocation.
    if (auto size = fs::file_size(path, ec); !ec) data.reserve(size + CHUNK);
    for (;;) {
        size_t had = data.size();
        data.resize(had + CHUNK);
        in.read(reinterpret_cast<char*>(data.data() + had), std::streamsize(CHUNK));
        data.resize(had + static_cast<size_t>(in.gcount()));
        // A short read sets the stream's fail bit, which ends the loop. A file of exactly 3 MiB
        // takes a fourth round that reads nothing.
        if (!in) return data;
    }
}

}  // namespace

RunResult run(const std::string& command) {
    TempDir tmp;
    std::string out = (tmp / "out").string(), err = (tmp / "err").string();
    // The parentheses make the redirections cover the whole command line, lists and pipes
    // included. With /dev/null as input, a tool that asks a question meets end of file instead of
    // waiting.
    std::string full = "( " + command + " ) >" + sh_quote(out) + " 2>" + sh_quote(err) + " </dev/null";
    int status = std::system(full.c_str());
    RunResult r;
    // A shell killed by a signal is reported as shells do it: signal 9 gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_whole<std::string>(out);
    r.err = read_whole<std::string>(err);
    return r;
}

// Nothing is special inside single quotes except the quote itself, which is closed, escaped and
// opened again: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

bool have_tool(const std::string& name) { return run("command -v " + sh_quote(name)).exit_code == 0; }

std::string as_nobody() {
    static const std::string prefix = [] {
        const std::string setpriv = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        if (!have_tool("setpriv")) return std::string();
        // The process number is put in here because /proc/self, read by the started command, would
        // name that command's program. Listing the tests proves that the binary starts, without
        // running one.
        const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
        return run(setpriv + " " + self + " --gtest_list_tests").exit_code == 0 ? setpriv : std::string();
    }();
    return prefix;
}

bool private_mounts() {
    static const bool possible = ::getuid() == 0 && have_tool("unshare") &&
                                 run("unshare -m sh -c 'mount --make-rprivate /' 2>&1").exit_code == 0;
    return possible;
}

static fs::path env_path(const char* var, const fs::path& fallback) {
    const char* v = std::getenv(var);
    // A variable set to an empty text counts as unset.
    return v && *v ? fs::path(v) : fallback;
}

fs::path repo_fixture(const std::string& rel) {
    return env_path("ZARNIK_REPO", ZARNIK_SOURCE_DIR) / "tests/fixtures" / rel;
}

fs::path built(const std::string& name) { return env_path("ZARNIK_BIN", ZARNIK_BINARY_DIR) / "bin" / name; }

std::vector<uint8_t> read_file(const fs::path& p) { return read_whole<std::vector<uint8_t>>(p.string()); }

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_file(const fs::path& p, const std::string& text) {
    write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
}

// Both fill through a pointer: under the sanitizers a call per byte (the vector's accessors are not
// inlined there) made the generation of a suite's large inputs cost more than what it tests.
std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
    std::vector<uint8_t> v(n);
    uint8_t* out = v.data();
    // Xorshift never leaves a zero state; the added one makes seed 0 start from 1.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = uint8_t(x >> 24);
    }
    return v;
}

std::vector<uint8_t> text_bytes(size_t n, uint64_t seed) {
    static const char* words[] = {"archive ", "entry ", "folder ",  "zarnik ", "the ", "of ",  "data ",
                                  "stream ",  "block ", "header\n", "volume ", "a ",   "and ", "to "};
    std::vector<uint8_t> v(n);
    uint8_t* out = v.data();
    const auto r = random_bytes(n, seed);
    const uint8_t* choice = r.data();
    size_t filled = 0;
    // A choice byte of 30 picks word 2, "folder ", and the last word is cut at n. For n = 0 the
    // loop is not entered, so i % n does not divide by zero.
    for (size_t i = 0; filled < n; ++i) {
        const char* w = words[choice[i % n] % 14];
        while (*w && filled < n) out[filled++] = uint8_t(*w++);
    }
    return v;
}

}  // namespace testkit
