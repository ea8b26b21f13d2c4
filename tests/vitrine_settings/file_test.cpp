// The settings file on disk: start-up's loading rules and the save procedure with its failures.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "as_nobody.hpp"
#include "osbridge/linux/paths.hpp"
#include "osbridge/paths.hpp"
#include "sample.hpp"
#include "testkit.hpp"
#include "vitrine/settings/file.hpp"

namespace {

using namespace vitrine::settings;
namespace fs = std::filesystem;
using settings_test::DEFAULT_DOCUMENT;
using settings_test::FULL_DOCUMENT;

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned. A null value removes the variable, which is not the same as setting it to
    // an empty string.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Puts back exactly what was there: a variable that did not exist before is removed again, not
    // left behind empty.
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Borrowed, not copied, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    // Empty optional means the variable was not set at all; a variable set to "" is kept as an
    // empty string.
    std::optional<std::string> old_;
};

std::string slurp(const fs::path& p) {
    auto bytes = testkit::read_file(p);
    return {bytes.begin(), bytes.end()};
}

// The first save has to create two levels of folders, the second has to replace an existing file.
// As that file loads correctly, it must not be set aside as .invalid, and neither save may leave
// its temporary file behind.
TEST(SettingsFile, SaveMakesTheFolderAndWritesTheSameTextTwice) {
    testkit::TempDir dir;
    fs::path file = dir / "deep/er/settings.toml";
    ASSERT_TRUE(write_file(settings_test::full_settings(), file));
    EXPECT_EQ(slurp(file), FULL_DOCUMENT);
    ASSERT_TRUE(write_file(settings_test::full_settings(), file));
    EXPECT_EQ(slurp(file), FULL_DOCUMENT);
    EXPECT_FALSE(fs::exists(dir / "deep/er/settings.toml.tmp"));
    EXPECT_FALSE(fs::exists(dir / "deep/er/settings.toml.invalid"));
    EXPECT_EQ(load_or_defaults(file), settings_test::full_settings());
}

TEST(SettingsFile, StartUpFallsBackToDefaultsSilently) {
    testkit::TempDir dir;
    // 0xE4 is "ä" in Latin-1, but in UTF-8 it opens a three-byte sequence that the following "r"
    // cannot continue, so the file is not valid text.
    testkit::write_file(dir / "latin1.toml", std::string("theme = \"D\xe4rk\"\n"));
    testkit::write_file(dir / "dark.toml", std::string("theme = \"Dark\"\n"));
    // Opening a FIFO for reading normally waits until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0600), 0);  // must not block start-up
    fs::create_directory(dir / "folder.toml");

    EXPECT_EQ(load_or_defaults(std::nullopt), Settings{});
    for (const char* name : {"missing.toml", "latin1.toml", "fifo.toml", "folder.toml"})
        EXPECT_EQ(load_or_defaults(dir / name), Settings{}) << name;
    // read_file still names the reason; load_or_defaults is the layer that drops it.
    EXPECT_NE(read_file(dir / "latin1.toml").error().find("UTF-8"), std::string::npos);
    // A good file from the same folder does load, so the defaults above come from the bad inputs
    // and not from a loader that never reads.
    EXPECT_EQ(load_or_defaults(dir / "dark.toml").theme, Theme::Dark);
}

TEST(SettingsFile, NoConfigFolderIsTheSavesError) {
    EXPECT_EQ(write_file(Settings{}, std::nullopt).error(), "no config directory");
    // Starts with a message already waiting, to show that a newer failure overwrites it instead of
    // being dropped or appended.
    std::optional<std::string> pending = "an older message";
    save_to(Settings{}, std::nullopt, pending);
    EXPECT_EQ(pending, "Could not save settings: no config directory");
}

// An absolute configuration folder wins, even with no home known. A missing or relative one falls
// back to .config in the home folder, and with neither there is no path at all, which a save
// reports as "no config directory".
TEST(SettingsFile, FoldersFollowTheEnvironment) {
    using osbridge::paths::linux_rules::settings_file_for;
    EXPECT_EQ(settings_file_for("/x", fs::path("/h")), fs::path("/x/com.velmora.zarnik/settings.toml"));
    EXPECT_EQ(settings_file_for("/x", std::nullopt), fs::path("/x/com.velmora.zarnik/settings.toml"));
    EXPECT_EQ(settings_file_for(nullptr, fs::path("/h")), fs::path("/h/.config/com.velmora.zarnik/settings.toml"));
    EXPECT_EQ(settings_file_for("relative", fs::path("/h")), fs::path("/h/.config/com.velmora.zarnik/settings.toml"));
    EXPECT_EQ(settings_file_for(nullptr, std::nullopt), std::nullopt);

    {
        // Each block ends the override before the next begins, so the cases cannot affect one
        // another.
        ScopedEnv home("HOME", "/h");
        EXPECT_EQ(osbridge::paths::home_dir(), fs::path("/h"));
    }
    {
        ScopedEnv home("HOME", "");  // an empty HOME counts as unset: the user database answers
        const passwd* user = ::getpwuid(::getuid());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(osbridge::paths::home_dir(), fs::path(user->pw_dir));
    }
    {
        ScopedEnv tmp("TMPDIR", "/scratch");
        EXPECT_EQ(osbridge::paths::temp_folder(), fs::path("/scratch/zarnik"));
    }
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(osbridge::paths::temp_folder(), fs::path("/tmp/zarnik"));
}

TEST(SettingsFile, SaveGoesToTheUsersConfigurationFolder) {
    testkit::TempDir dir;
    std::optional<std::string> pending;
    {
        // save takes no path and finds the folder from the environment, so this override also
        // keeps the test away from the real settings of whoever runs it.
        ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
        Settings{}.save(pending);
    }
    EXPECT_EQ(pending, std::nullopt);
    EXPECT_EQ(slurp(dir / "com.velmora.zarnik/settings.toml"), DEFAULT_DOCUMENT);
}

TEST(SettingsFile, AReadOnlyFolderFailsTheSaveAndKeepsTheOldFile) {
    testkit::TempDir dir;
    fs::path folder = dir / "cfg";
    fs::create_directory(folder);
    // The old file goes in before the folder becomes read-only. The mode 0755 on the outer folder
    // lets the unprivileged user reach the inner one, so that the refusal comes from the folder
    // under test.
    testkit::write_file(folder / "settings.toml", std::string("theme = \"Light\"\n"));
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    fs::path file = folder / "settings.toml";
    // The child has its own copy of memory, so the message must be compared there and only a
    // number comes back: 0 for the expected text, 1 for a save that succeeded, 2 for another
    // message. A failed switch of user gives 255 and a failed fork -1, so neither can pass as
    // success.
    int outcome = settings_test::as_nobody([&] {
        std::optional<std::string> pending;
        save_to(Settings{}, file, pending);
        if (!pending) return 1;
        return *pending == "Could not save settings: Permission denied (os error 13)" ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(slurp(file), "theme = \"Light\"\n");
}

TEST(SettingsFile, ADamagedFileIsKeptBesideTheFirstSaveOverIt) {
    testkit::TempDir dir;
    fs::path file = dir / "settings.toml", kept = dir / "settings.toml.invalid";
    // The lowercase "dark" is not a known theme, and one bad value rejects the whole file,
    // including the password entry that is well formed.
    testkit::write_file(file, std::string("theme = \"dark\"\n[[saved_passwords]]\nid = \"pw-9\"\nlabel = \"Bank\"\n"));
    testkit::write_file(kept, std::string("an older damaged file"));
    Settings loaded = load_or_defaults(file);
    EXPECT_EQ(loaded, Settings{});
    // The save receives only the defaults and a path, so it must find out by itself that the file
    // there does not load. Its text moves to .invalid, replacing the older copy; otherwise the
    // "Bank" entry would be lost.
    ASSERT_TRUE(write_file(loaded, file));
    EXPECT_EQ(slurp(file), DEFAULT_DOCUMENT);
    EXPECT_EQ(slurp(kept), "theme = \"dark\"\n[[saved_passwords]]\nid = \"pw-9\"\nlabel = \"Bank\"\n");

    // Once the file loads, saves replace it and leave the kept copy alone.
    ASSERT_TRUE(write_file(settings_test::full_settings(), file));
    EXPECT_EQ(slurp(file), FULL_DOCUMENT);
    EXPECT_EQ(slurp(kept), "theme = \"dark\"\n[[saved_passwords]]\nid = \"pw-9\"\nlabel = \"Bank\"\n");
}

TEST(SettingsFile, ALeftoverTemporaryFileOrLinkIsReplacedNotFollowed) {
    testkit::TempDir dir;
    testkit::write_file(dir / "victim", std::string("keep"));
    // Writing through this link would overwrite the victim, so its unchanged content shows that
    // the link itself was replaced.
    fs::create_symlink(dir / "victim", dir / "settings.toml.tmp");
    ASSERT_TRUE(write_file(Settings{}, dir / "settings.toml"));
    EXPECT_EQ(slurp(dir / "victim"), "keep");
    EXPECT_EQ(slurp(dir / "settings.toml"), DEFAULT_DOCUMENT);
}

// The driver normalises a file by the start-up rules and the save procedure.
TEST(SettingsFile, DriverNormalisesAndFlushesBeforeRenaming) {
    TESTKIT_REQUIRE_TOOL("strace");
    testkit::TempDir dir;
    std::string tool = testkit::sh_quote(testkit::built("arkiv-tool").string());
    std::string out = (dir / "out/settings.toml").string();
    // The leak checker cannot run under ptrace.
    auto r = testkit::run("ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=fsync,rename,renameat,renameat2 " + tool + " settings normalize " +
                          testkit::sh_quote((dir / "missing.toml").string()) + " " + testkit::sh_quote(out));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(out), DEFAULT_DOCUMENT);
    // strace prints its trace on standard error. The closing quote and comma after the name pick
    // out the rename's source argument, which marks the moment the new file takes its place.
    size_t rename = r.err.find("settings.toml.tmp\", ");
    ASSERT_NE(rename, std::string::npos) << r.err;
    // If no fsync was traced, find returns npos, the largest size_t, and the check below fails as
    // it should.
    size_t first_sync = r.err.find("fsync(");
    EXPECT_LT(first_sync, rename) << r.err;                                    // the file's data
    EXPECT_NE(r.err.find("fsync(", rename), std::string::npos) << r.err;  // then the folder

    // A negative count cannot be read as an unsigned number. The driver names the reason on
    // standard error, yet still exits with 0 and writes the defaults.
    testkit::write_file(dir / "bad.toml", std::string("[jobs]\nmax_parallel = -1\n"));
    r = testkit::run(tool + " settings normalize " + testkit::sh_quote((dir / "bad.toml").string()) + " " +
                     testkit::sh_quote((dir / "bad-out.toml").string()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("defaults: invalid value: integer `-1`, expected u64"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "bad-out.toml"), DEFAULT_DOCUMENT);
}

}  // namespace
