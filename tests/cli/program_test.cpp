// Runs the built program as a user would.
#include <gtest/gtest.h>

#include "testkit.hpp"

using testkit::run;
using testkit::sh_quote;

namespace {

// Quoted because each caller pastes the result into a shell command line; a build path with a
// space in it must stay one word.
std::string zarnik_command() { return sh_quote(testkit::built("zarnik").string()); }

}  // namespace

TEST(Program, ExitCodes) {
    struct Case {
        const char* args;
        int code;
        // This one flag fixes both streams: the text must be on exactly one of them. `--help`
        // needs exit code 0, output and an empty standard error; a bare `list` needs exit code 1,
        // an empty output and a message on standard error.
        bool on_stdout;  // the parser's text goes to standard output (help, version)
    };
    const Case cases[] = {
        {"--help", 0, true},           {"-h", 0, true},
        {"help", 0, true},             {"help list", 0, true},
        {"--version", 0, true},        {"-V", 0, true},
        {"--frobnicate", 1, false},    {"list", 1, false},
        {"open", 1, false},            {"add", 1, false},
        {"extract --here --to-folder a", 1, false},
        {"extract --shrink a", 1, false},
        {"add --format zstd a", 1, false},
    };
    for (const auto& c : cases) {
        auto r = run(zarnik_command() + " " + c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.args << "\n" << r.out << r.err;
        EXPECT_EQ(!r.out.empty(), c.on_stdout) << c.args;
        EXPECT_EQ(!r.err.empty(), !c.on_stdout) << c.args;
    }
    auto v = run(zarnik_command() + " --version");
    EXPECT_EQ(v.out, "zarnik 0.1.2\n");
    auto f = run(zarnik_command() + " add --format zstd a");
    EXPECT_NE(f.err.find("unsupported output format `zstd`"), std::string::npos) << f.err;
}

TEST(Program, ListRefusesNonArchive) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "notes.txt", std::string("just some text, not an archive\n"));
    // The command gets only the relative name, while the expected message below holds the full
    // path, so the program has to resolve the name against its working directory.
    auto r = run("cd " + sh_quote(tmp.path().string()) + " && " + zarnik_command() + " list notes.txt");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, (tmp / "notes.txt").string() + ": not an archive or unknown format\n");
}

// `list` is headless: it reads no settings file (an invalid one stays as it is) and opens no socket.
TEST(Program, ListTouchesNoSettingsAndNoSocket) {
    TESTKIT_REQUIRE_TOOL("strace");
    testkit::TempDir home;
    const std::string invalid = "this is = not [valid toml\n";
    // Both places hold a file, whichever of the two layouts the program would look in under HOME.
    const std::filesystem::path candidates[] = {home / "Library/Application Support/com.velmora.zarnik/settings.toml",
                                                home / ".config/com.velmora.zarnik/settings.toml"};
    for (const auto& p : candidates) testkit::write_file(p, invalid);
    auto trace = home / "trace.log";
    // HOME is set for strace and inherited by the program. `-f` follows threads and child
    // processes too, and `-o` keeps the trace apart from the program's own messages.
    auto r = run("HOME=" + sh_quote(home.path().string()) + " strace -f -qq -e trace=socket,connect,bind,open,openat -o " +
                 sh_quote(trace.string()) + " " + zarnik_command() + " list " +
                 sh_quote(testkit::repo_fixture("sample.zip").string()));
    auto trace_bytes = testkit::read_file(trace);
    std::string log(trace_bytes.begin(), trace_bytes.end());
    // An empty trace would let the two searches below pass without proving anything.
    EXPECT_FALSE(log.empty()) << r.err;
    EXPECT_EQ(log.find("socket("), std::string::npos) << log;
    EXPECT_EQ(log.find("settings.toml"), std::string::npos);
    for (const auto& p : candidates) {
        auto bytes = testkit::read_file(p);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), invalid);
    }
}
