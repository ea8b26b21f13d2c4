// Opening and revealing through a stand-in xdg-open found first on PATH, which logs its arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include "testkit.hpp"

namespace {

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::write_file(dir / "bin/xdg-open",
                            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$LOG\"\n"
                            "echo >> \"$LOG\"\nexit \"${XDG_EXIT:-0}\"\n");
        std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
    }

    // Runs the driver without a session bus, so that revealing cannot reach a file manager.
    testkit::RunResult tool(const std::string& args, const std::string& extra_env = "") {
        return testkit::run("env -u DBUS_SESSION_BUS_ADDRESS PATH=" + testkit::sh_quote((dir / "bin").string()) +
                            ":/usr/bin:/bin LOG=" + testkit::sh_quote(log().string()) + " " + extra_env + " " +
                            testkit::sh_quote(testkit::built("arkiv-tool").string()) + " " + args);
    }

    std::filesystem::path log() const { return dir / "log"; }
    std::string logged() {
        auto bytes = testkit::read_file(log());
        return std::string(bytes.begin(), bytes.end());
    }

    testkit::TempDir dir;
};

TEST_F(Desktop, OpenHandsOverAbsolutePathsAndUrlsAlone) {
    EXPECT_EQ(tool("open " + testkit::sh_quote("/tmp/-a b.txt")).exit_code, 0);
    EXPECT_EQ(tool("open https://example.org/x?y=1").exit_code, 0);
    // A relative path could be taken for an option: it is refused before anything starts.
    auto relative = tool("open -x.txt");
    EXPECT_EQ(relative.exit_code, 1);
    EXPECT_NE(relative.err.find("not an absolute path or a URL"), std::string::npos) << relative.err;
    auto failing = tool("open /tmp/gone.txt", "XDG_EXIT=4");
    EXPECT_EQ(failing.exit_code, 1);
    EXPECT_EQ(logged(), "[/tmp/-a b.txt]\n[https://example.org/x?y=1]\n[/tmp/gone.txt]\n");
}

TEST_F(Desktop, RevealWithoutAFileManagerOpensTheParentFolder) {
    auto r = tool("reveal /srv/data/archive.zip");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Not waited for: the stand-in writes when it gets to it.
    for (int i = 0; i < 100 && !std::filesystem::exists(log()); ++i) usleep(20000);
    usleep(50000);
    EXPECT_EQ(logged(), "[/srv/data]\n");
}

}  // namespace
