// The desktop's default applications through GIO, in scratch XDG folders of the test's own: the
// driver sets them, and Debian's own tools (xdg-mime, gio) read what it wrote. GIO takes a desktop
// entry only when its program is on PATH: the entries here start true.
#include <gtest/gtest.h>

#include "testkit.hpp"

namespace {

// Scratch config and data folders stand in for the user's own, and the arkiv-tool driver's
// default-app command is run against them through the shell. Tests install desktop entries into
// the data folder, let the driver set or query a default, and judge by exit codes, by xdg-mime and
// gio, and by the mimeapps.list in the config folder. The same env() prefix goes before the driver
// and the desktop's tools, so both look at the same folders.
constexpr const char* ENTRY =
    "[Desktop Entry]\nType=Application\nName=Zarnik\nExec=true %f\n"
    "MimeType=application/x-7z-compressed;application/zip;\n";

class DefaultApps : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir.path() / "data/applications"); }

    void install(const std::string& name, const std::string& text) {
        testkit::write_file(dir.path() / "data/applications" / name, text);
    }
    // XDG_DATA_DIRS names a folder that is never made. Left unset, it would fall back to the
    // system's share folders, and applications installed there could answer for a type.
    std::string env() const {
        return "env XDG_CONFIG_HOME=" + testkit::sh_quote((dir.path() / "config").string()) +
               " XDG_DATA_HOME=" + testkit::sh_quote((dir.path() / "data").string()) +
               " XDG_DATA_DIRS=" + testkit::sh_quote((dir.path() / "none").string()) + " ";
    }
    testkit::RunResult tool(const std::string& args) {
        return testkit::run(env() + testkit::sh_quote(testkit::built("arkiv-tool").string()) + " default-app " + args);
    }
    std::string desktop(const std::string& command) { return testkit::run(env() + command).out; }
    std::filesystem::path mimeapps() const { return dir.path() / "config/mimeapps.list"; }

    testkit::TempDir dir;
};

TEST_F(DefaultApps, SetMakesTheProgramTheDefaultOthersRead) {
    install("com.velmora.zarnik.desktop", ENTRY);
    // Being installed and listing the type is not enough: is-ours exits with 2 until set has run.
    EXPECT_EQ(tool("is-ours application/x-7z-compressed").exit_code, 2);
    auto set = tool("set application/x-7z-compressed");
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(tool("set application/zip").exit_code, 0);
    EXPECT_EQ(tool("is-ours application/x-7z-compressed").exit_code, 0);
    // ENTRY does not list this type and nobody set it, so the two calls above must not have
    // claimed it.
    EXPECT_EQ(tool("is-ours application/x-rpm").exit_code, 2);
    EXPECT_EQ(desktop("xdg-mime query default application/zip"), "com.velmora.zarnik.desktop\n");
    EXPECT_NE(desktop("gio mime application/x-7z-compressed").find("com.velmora.zarnik.desktop"), std::string::npos);
}

TEST_F(DefaultApps, AnotherApplicationsDefaultIsNotOurs) {
    install("com.velmora.zarnik.desktop", ENTRY);
    install("other.desktop",
            "[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\n"
            "MimeType=application/zip;\n");
    // Written by hand, so the other program is the explicit default before the driver runs; set
    // must then replace it.
    testkit::write_file(mimeapps(), "[Default Applications]\napplication/zip=other.desktop\n");
    EXPECT_EQ(tool("is-ours application/zip").exit_code, 2);
    EXPECT_EQ(tool("set application/zip").exit_code, 0);
    EXPECT_EQ(tool("is-ours application/zip").exit_code, 0);
}

TEST_F(DefaultApps, WithoutTheDesktopEntryNothingIsWritten) {
    auto set = tool("set application/x-7z-compressed");
    EXPECT_EQ(set.exit_code, 1);
    EXPECT_EQ(set.err, "com.velmora.zarnik.desktop is not installed\n");
    EXPECT_FALSE(std::filesystem::exists(mimeapps()));
    EXPECT_EQ(tool("is-ours application/x-7z-compressed").exit_code, 2);
}

}  // namespace
